#pragma once

#include <string>
#include <string_view>

#include "chat/chat_session.h"
#include "core/error.h"

namespace tamrik {

inline constexpr Message kProposalGone{ErrorKind::NotFound, "error.chat.proposal_gone",
                                       "此操作已经完成或不属于当前对话"};
inline constexpr Message kProposalRefused{ErrorKind::Refused, "error.chat.proposal_refused",
                                          "你已拒绝此操作，它不会再执行"};

// Whether a typed message is only a refusal ("不要", "取消", "no, cancel that"), perhaps with
// politeness ("不要了，谢谢", "no thanks, not now"), with case, full-width forms, spaces and
// punctuation aside. A message that asks for anything else goes to the engine as usual.
bool isRefusal(std::string_view message);

// The user declines a pending proposal: it leaves the pending list, its card is marked refused and
// an answer says that nothing ran. Kinds: NotFound when no such proposal waits, Refused when its card
// was refused already.
Expected<void> refuseProposal(ChatSession& session, std::string proposalID);

// Whether the card of `proposalID` was refused: such a proposal can never be confirmed.
bool proposalRefused(const ChatSession& session, const std::string& proposalID);

}  // namespace tamrik
