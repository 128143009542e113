#include "chat/answering.h"

#include <set>
#include <utility>

#include "core/mutex.h"

namespace tamrik {
namespace {

// The drive's conversations being answered, by id.
class AnsweredChats {
public:
    bool claim(const std::string& id) {
        MutexLock lock(mutex_);
        return ids_.insert(id).second;
    }
    void release(const std::string& id) {
        MutexLock lock(mutex_);
        ids_.erase(id);
    }
    bool contains(const std::string& id) {
        MutexLock lock(mutex_);
        return ids_.contains(id);
    }

private:
    Mutex mutex_;
    std::set<std::string> ids_ GUARDED_BY(mutex_);
};

}  // namespace

std::optional<AnswerClaim> AnswerClaim::take(Drive& drive, const std::string& sessionID) {
    if (!drive.state<AnsweredChats>().claim(sessionID)) return std::nullopt;
    return AnswerClaim(drive, sessionID);
}

AnswerClaim::AnswerClaim(AnswerClaim&& other) noexcept
    : drive_(std::exchange(other.drive_, nullptr)), sessionID_(std::move(other.sessionID_)) {}

AnswerClaim::~AnswerClaim() {
    if (drive_) drive_->state<AnsweredChats>().release(sessionID_);
}

bool answering(Drive& drive, const std::string& sessionID) { return drive.state<AnsweredChats>().contains(sessionID); }

}  // namespace tamrik
