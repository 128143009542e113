#include "chat/cloud_conversation.h"

namespace tamrik {

Expected<void> cloudConversation(const Context&, const std::filesystem::path&, ChatSession&, const std::string&,
                                 const std::string&) {
    return fail("此版本尚未提供Tamrik云直连");
}

}  // namespace tamrik
