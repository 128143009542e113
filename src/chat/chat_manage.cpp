/*
 * Walks, renames, deletes and searches the stored conversations of a drive. visitNewestChats loads
 * them one at a time, and searchChats runs on it with a callback that collects rows and ends the
 * walk once a bound is reached. Renaming and deleting work on a session the caller passes in and
 * go through saveChat and removeChat, which take the file's own lock themselves.
 */
#include "chat/chat_manage.h"

#include "core/text.h"
#include "core/title.h"
#include "drive/portable_path.h"
#include "platform/directory_listing.h"
#include "platform/file_system.h"

namespace tamrik {
namespace {

constexpr std::size_t kQueryBytes = 200;
// Characters of a message shown before and after the place a search found.
constexpr std::size_t kSnippetBefore = 16, kSnippetAfter = 48;

// The part of `text` around `at` (a byte offset of a match `length` bytes long), cut between
// characters, with "…" where it was cut.
std::string snippetAround(const std::string& text, std::size_t at, std::size_t length) {
    // UTF-8 continuation bytes have the top bits 10, so stepping back over them ends on a
    // character's first byte.
    auto startOfCharacter = [&](std::size_t offset) {
        while (offset > 0 && offset < text.size() && (static_cast<unsigned char>(text[offset]) & 0xC0) == 0x80) --offset;
        return offset;
    };
    std::size_t begin = at, end = at + length;
    // In text of three-byte characters a match at byte 60 moves back 16 characters, to byte 12.
    for (std::size_t i = 0; i < kSnippetBefore && begin > 0; ++i) begin = startOfCharacter(begin - 1);
    for (std::size_t i = 0; i < kSnippetAfter && end < text.size(); ++i) {
        ++end;
        while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
    }
    // `length` counts bytes, never fewer than the match's characters, so the limit leaves room for
    // the whole match and both sides.
    std::string part = shortTitle(text.substr(begin, end - begin), kSnippetBefore + kSnippetAfter + length);
    return (begin > 0 ? "…" : "") + part + (end < text.size() && !part.ends_with("…") ? "…" : "");
}

}  // namespace

Expected<void> visitNewestChats(Drive& drive, const std::function<bool(const ChatSession&)>& visit) {
    auto folder = writablePath(drive.root(), {"data", "chat"});
    if (!folder) return passOn(folder);
    auto kind = platform::lookupNoFollow(*folder);
    if (!kind) return passOn(kind);
    if (*kind == platform::EntryKind::Missing) return {};
    auto entries = platform::sortedEntries(*folder);
    if (!entries) return passOn(entries);
    // Ids begin with their creation time, so the greatest names are the newest conversations.
    for (auto entry = entries->rbegin(); entry != entries->rend(); ++entry) {
        if (!entry->name.ends_with(".json")) continue;
        // An entry whose kind cannot be told is skipped, so one bad entry does not end the walk.
        auto entryKind = platform::lookupNoFollow(entry->path);
        if (!entryKind || *entryKind == platform::EntryKind::Directory || *entryKind == platform::EntryKind::Link)
            continue;
        auto session = loadChat(drive, entry->name.substr(0, entry->name.size() - 5));
        // A stop asked for by `visit` is still a success.
        if (session && !visit(*session)) break;
    }
    return {};
}

Json chatRow(const ChatSession& session) {
    return Json{{"id", session.id},
                {"title", session.title},
                {"title_id", session.titleID},
                {"updated_at", session.updatedAt},
                {"version", session.version}};
}

Expected<Json> renameChat(Drive& drive, ChatSession& session, const Json& input) {
    std::string title = shortTitle(trimSpace(inputText(input, "title")), kRenamedTitleCharacters);
    if (title.empty()) return fail(ErrorKind::InvalidInput, "error.chat.title_empty", "请输入对话名称");
    session.title = std::move(title);
    // With no title id the title counts as the user's own, which also lets searchChats match it.
    session.titleID.clear();
    // On failure saveChat restores the version and time, but the new title stays in `session`.
    if (auto saved = saveChat(drive, session); !saved) return passOn(saved);
    return toJson(session);
}

Expected<Json> deleteChat(Drive& drive, const ChatSession& session) {
    auto backup = removeChat(drive, session);
    if (!backup) return passOn(backup);
    return Json{{"id", session.id}, {"backup", "data/backups/" + *backup}};
}

Expected<Json> searchChats(Drive& drive, const Json& input) {
    const std::string query = lowerAscii(trimSpace(inputText(input, "query")));
    // An empty query would be found at offset 0 of every text.
    if (query.empty() || query.size() > kQueryBytes)
        return fail(ErrorKind::InvalidInput, "error.chat.query_size", "请输入要查找的文字（最多 200 字节）");
    Json rows = Json::array();
    std::size_t searched = 0;
    auto visited = visitNewestChats(drive, [&](const ChatSession& session) {
        Json row;
        // A title the program gave is not searched.
        if (session.titleID.empty() && lowerAscii(session.title).find(query) != std::string::npos) {
            row = chatRow(session);
            row["snippet"] = "";
        }
        for (const ChatMessage& message : session.messages) {
            if (!row.is_null()) break;
            // The offset found in the lowered copy is used in the original, so lowerAscii must
            // keep byte positions.
            auto at = lowerAscii(message.text).find(query);
            if (at == std::string::npos) continue;
            row = chatRow(session);
            row["snippet"] = snippetAround(message.text, at, query.size());
        }
        if (!row.is_null()) rows.push_back(std::move(row));
        // Counts this conversation first; a 30th row at the 45th conversation ends the walk there.
        return ++searched < kSearchedChats && rows.size() < kFoundChats;
    });
    if (!visited) return passOn(visited);
    return rows;
}

}  // namespace tamrik
