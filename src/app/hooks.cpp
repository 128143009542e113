#include "app/hooks.h"

namespace tamrik {

PicoCredentialHook picoCredentialHook;
PicoConversationHook picoConversationHook;

}  // namespace tamrik
