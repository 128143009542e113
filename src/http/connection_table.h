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

// What the connection cap needs of a connection's state: whether, and in which turn, the connection
// makes room for a new one. A connection maps each of its states to one of these.
enum class CapStanding {
    Fresh,    // accepted, no byte of a request yet: second to make room, once past its grace
    Heading,  // reading a request head: the first to make room
    Idle,     // between requests: the last to make room
    Busy,     // past a request head until the reply is out: never makes room
};

// The HTTP server's open connections and the cap on them. At the cap one connection makes room for
// a new one: the one longest in an unfinished request head, or else the oldest fresh one past its
// grace, or else the one longest idle. Of a connection the table keeps only what its queues need:
// the queue its standing puts it in, and whether it is closing. It only marks the one that makes
// room as closing; its owner closes it. `Connection` gives `weak_from_this()` and `accepted()`.
// Every member may be called from any thread.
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
        requeueLocked(connection, entries_[&connection], &fresh_);
        ++open_;
        return true;
    }

    // The connection's new standing, told from the one place its state changes. False when it is
    // closing already (it made room meanwhile), or when it would wait for a request after `close`.
    bool enter(Connection& connection, CapStanding standing) EXCLUDES(mutex_) {
        MutexLock lock(mutex_);
        auto found = entries_.find(&connection);
        if (found == entries_.end() || found->second.closing) return false;
        bool waitsForRequest = standing == CapStanding::Fresh || standing == CapStanding::Idle;
        if (waitsForRequest && closed_) return false;
        requeueLocked(connection, found->second, queueLocked(standing));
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
    using Queue = std::list<Connection*>;

    struct Entry {
        Queue* queue = nullptr;  // the one it waits in to make room; none when busy or closing
        typename Queue::iterator place;
        bool closing = false;  // made room, taken at `close`, or closed by its owner
    };

    Queue* queueLocked(CapStanding standing) REQUIRES(mutex_) {
        switch (standing) {
            case CapStanding::Fresh:
                return &fresh_;
            case CapStanding::Heading:
                return &heading_;
            case CapStanding::Idle:
                return &idle_;
            case CapStanding::Busy:
                break;
        }
        return nullptr;
    }

    // Staying in its queue, a connection keeps its turn.
    void requeueLocked(Connection& connection, Entry& entry, Queue* queue) REQUIRES(mutex_) {
        if (queue == entry.queue) return;
        if (entry.queue) entry.queue->erase(entry.place);
        entry.queue = queue;
        if (queue) entry.place = queue->insert(queue->end(), &connection);
    }

    void setClosingLocked(Connection& connection) REQUIRES(mutex_) {
        Entry& entry = entries_.at(&connection);
        if (entry.closing) return;
        requeueLocked(connection, entry, nullptr);
        entry.closing = true;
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
    // The connections that may make room, by standing, the longest in it first.
    Queue fresh_ GUARDED_BY(mutex_);
    Queue heading_ GUARDED_BY(mutex_);
    Queue idle_ GUARDED_BY(mutex_);
    std::size_t open_ GUARDED_BY(mutex_) = 0;  // admitted and not closing
};

}  // namespace tamrik
