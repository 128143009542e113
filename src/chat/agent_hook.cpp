#include "chat/agent_hook.h"

namespace tamrik {

PicoConversationHook picoConversationHook;

}  // namespace tamrik
