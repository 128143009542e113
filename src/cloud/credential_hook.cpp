#include "cloud/credential_hook.h"

namespace tamrik {

PicoCredentialHook picoCredentialHook;

}  // namespace tamrik
