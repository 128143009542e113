#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <list>
#include <memory>
#include <unordered_map>
#include <vector>

#include "core/mutex.h"

namespace tamrik {

// Where a connection is, as the connection cap sees it.
enum class ConnectionPhase {
    Fresh,    // accepted, no byte of a request yet: second to make room, once past its grace
    Heading,  // reading a request head: the first to make room
    Idle,     // between requests: the last to make room
    Busy,     // reading a body, running the handler or writing the reply
    Closing,
};

// The HTTP server's open connections and the cap on them. At the cap one connection makes room for
// a new one: the one longest in an unfinished request head, or else the oldest fresh one past its
// grace, or else the one longest idle. The table only marks the one that makes room as closing;
// its owner closes it. `Connection` gives `weak_from_this()` and `accepted()`. Every member may be
// called from any thread.
template <class Connection>
class ConnectionTable {
public:
    using Clock = std::chrono::steady_clock;

    ConnectionTable(std::size_t cap, Clock::duration grace) : cap_(cap), grace_(grace) {}

    // Takes `connection` in as fresh. At the cap another one makes room and is returned in
    // `evicted`, for the caller to close. False when none can make room or the table is closed.
    bool admit(Connection& connection, std::shared_ptr<Connection>& evicted) EXCLUDES(mutex_) {
        MutexLock lock(mutex_);
        if (closed_) return false;
        if (open_ >= cap_) {
            Connection* roomMaker = roomMakerLocked();
            if (!roomMaker) return false;
            evicted = roomMaker->weak_from_this().lock();
            setClosingLocked(*roomMaker);
        }
        Entry& entry = entries_[&connection];
        entry.place = fresh_.insert(fresh_.end(), &connection);
        ++open_;
        return true;
    }

    // Moves a connection into `next`. False when it is closing already (it made room meanwhile),
    // or when it would wait for a request after `close`. Waiting for its first request, a new
    // connection stays fresh.
    bool enter(Connection& connection, ConnectionPhase next) EXCLUDES(mutex_) {
        MutexLock lock(mutex_);
        auto found = entries_.find(&connection);
        if (found == entries_.end() || found->second.phase == ConnectionPhase::Closing) return false;
        if (next == ConnectionPhase::Idle) {
            if (closed_) return false;
            if (found->second.phase == ConnectionPhase::Fresh) return true;
        }
        moveLocked(connection, found->second, next);
        return true;
    }

    void markClosing(Connection& connection) EXCLUDES(mutex_) {
        MutexLock lock(mutex_);
        if (entries_.contains(&connection)) setClosingLocked(connection);
    }

    // From the connection's destructor.
    void forget(Connection& connection) EXCLUDES(mutex_) {
        MutexLock lock(mutex_);
        if (!entries_.contains(&connection)) return;
        setClosingLocked(connection);
        entries_.erase(&connection);
        emptied_.notify_all();
    }

    // Admits and lets wait no more; returns the connections waiting for a request, marked closing.
    std::vector<std::shared_ptr<Connection>> close() EXCLUDES(mutex_) {
        MutexLock lock(mutex_);
        closed_ = true;
        std::vector<std::shared_ptr<Connection>> taken;
        for (std::list<Connection*>* queue : {&fresh_, &idle_}) {
            while (!queue->empty()) {
                Connection& connection = *queue->front();
                if (auto live = connection.weak_from_this().lock()) taken.push_back(std::move(live));
                setClosingLocked(connection);
            }
        }
        return taken;
    }

    std::vector<std::shared_ptr<Connection>> all() EXCLUDES(mutex_) {
        MutexLock lock(mutex_);
        std::vector<std::shared_ptr<Connection>> live;
        for (const auto& [connection, entry] : entries_)
            if (auto kept = connection->weak_from_this().lock()) live.push_back(std::move(kept));
        return live;
    }

    // True once every connection is gone; false when `until` passes first.
    bool waitUntilEmpty(Clock::time_point until) EXCLUDES(mutex_) {
        MutexLock lock(mutex_);
        while (!entries_.empty())
            if (emptied_.wait_until(lock, until) == std::cv_status::timeout) return entries_.empty();
        return true;
    }

    void waitUntilEmpty() EXCLUDES(mutex_) {
        MutexLock lock(mutex_);
        while (!entries_.empty()) emptied_.wait(lock);
    }

private:
    struct Entry {
        ConnectionPhase phase = ConnectionPhase::Fresh;
        typename std::list<Connection*>::iterator place;  // in the phase's queue, if it has one
    };

    std::list<Connection*>* queueLocked(ConnectionPhase phase) REQUIRES(mutex_) {
        switch (phase) {
            case ConnectionPhase::Fresh:
                return &fresh_;
            case ConnectionPhase::Heading:
                return &heading_;
            case ConnectionPhase::Idle:
                return &idle_;
            case ConnectionPhase::Busy:
            case ConnectionPhase::Closing:
                break;
        }
        return nullptr;
    }

    void moveLocked(Connection& connection, Entry& entry, ConnectionPhase next) REQUIRES(mutex_) {
        if (auto* queue = queueLocked(entry.phase)) queue->erase(entry.place);
        entry.phase = next;
        if (auto* queue = queueLocked(next)) entry.place = queue->insert(queue->end(), &connection);
    }

    void setClosingLocked(Connection& connection) REQUIRES(mutex_) {
        Entry& entry = entries_.at(&connection);
        if (entry.phase == ConnectionPhase::Closing) return;
        moveLocked(connection, entry, ConnectionPhase::Closing);
        --open_;
    }

    Connection* roomMakerLocked() REQUIRES(mutex_) {
        if (!heading_.empty()) return heading_.front();
        if (!fresh_.empty() && Clock::now() - fresh_.front()->accepted() >= grace_) return fresh_.front();
        if (!idle_.empty()) return idle_.front();
        return nullptr;
    }

    const std::size_t cap_;
    const Clock::duration grace_;
    Mutex mutex_;
    std::condition_variable_any emptied_;
    bool closed_ GUARDED_BY(mutex_) = false;
    std::unordered_map<Connection*, Entry> entries_ GUARDED_BY(mutex_);
    // The connections that may make room, by phase, the longest in it first.
    std::list<Connection*> fresh_ GUARDED_BY(mutex_);
    std::list<Connection*> heading_ GUARDED_BY(mutex_);
    std::list<Connection*> idle_ GUARDED_BY(mutex_);
    std::size_t open_ GUARDED_BY(mutex_) = 0;  // admitted and not closing
};

}  // namespace tamrik
