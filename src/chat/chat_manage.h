#pragma once

#include <filesystem>
#include <functional>

#include "chat/chat_session.h"
#include "core/json.h"

namespace tamrik {

// Calls `visit` with each stored conversation, newest first, until it returns false. Files that do
// not read as a conversation, directories and links are passed over; no folder is no conversation.
Expected<void> visitNewestChats(Drive& drive,
                                const std::function<bool(const ChatSession&)>& visit);

// A conversation as the list shows it: id, title and its id, time of the last save and version.
Json chatRow(const ChatSession& session);

// The longest title a user gives; a longer one is cut with "…".
inline constexpr std::size_t kRenamedTitleCharacters = 40;

// chat.rename: `title`, trimmed and on one line. The caller holds the conversation's locks and has
// checked its version.
Expected<Json> renameChat(Drive& drive, ChatSession& session, const Json& input);

// chat.delete: removes the conversation's file, keeping it as a backup first. The caller holds the
// conversation's locks and has checked its version.
Expected<Json> deleteChat(Drive& drive, const ChatSession& session);

// chat.search: the conversations whose title or messages hold `query` (letters A-Z in either case),
// newest first, each with the words around the first place it was found. Bounded: the newest
// kSearchedChats files are read and kFoundChats rows returned at most.
inline constexpr std::size_t kSearchedChats = 200;
inline constexpr std::size_t kFoundChats = 30;
Expected<Json> searchChats(Drive& drive, const Json& input);

}  // namespace tamrik
