#include "chat/agent_hook.h"

namespace tamrik {

PicoConversationHook picoConversationHook;
std::function<bool()> picoUsableHook;

}  // namespace tamrik
