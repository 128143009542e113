#pragma once

#include <mutex>
#include <shared_mutex>

// Clang checks these: a member marked GUARDED_BY(m) is touched only with m held, a function marked
// REQUIRES(m) is called only with m held. Other compilers ignore them.
#if defined(__clang__)
#define TAMRIK_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define TAMRIK_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) TAMRIK_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY TAMRIK_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) TAMRIK_THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) TAMRIK_THREAD_ANNOTATION(pt_guarded_by(x))
#define REQUIRES(...) TAMRIK_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define ACQUIRE(...) TAMRIK_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define ACQUIRE_SHARED(...) TAMRIK_THREAD_ANNOTATION(acquire_shared_capability(__VA_ARGS__))
#define RELEASE(...) TAMRIK_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define RELEASE_SHARED(...) TAMRIK_THREAD_ANNOTATION(release_shared_capability(__VA_ARGS__))
#define RELEASE_GENERIC(...) TAMRIK_THREAD_ANNOTATION(release_generic_capability(__VA_ARGS__))
#define EXCLUDES(...) TAMRIK_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define RETURN_CAPABILITY(x) TAMRIK_THREAD_ANNOTATION(lock_returned(x))
#define ACQUIRED_BEFORE(...) TAMRIK_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define ACQUIRED_AFTER(...) TAMRIK_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))

namespace tamrik {

// std::mutex with the annotations the analysis needs.
class CAPABILITY("mutex") Mutex {
public:
    void lock() ACQUIRE() { mutex_.lock(); }
    void unlock() RELEASE() { mutex_.unlock(); }

private:
    std::mutex mutex_;
};

// std::shared_mutex likewise: many readers or one writer.
class CAPABILITY("shared mutex") SharedMutex {
public:
    void lock() ACQUIRE() { mutex_.lock(); }
    void unlock() RELEASE() { mutex_.unlock(); }
    void lock_shared() ACQUIRE_SHARED() { mutex_.lock_shared(); }
    void unlock_shared() RELEASE_SHARED() { mutex_.unlock_shared(); }

private:
    std::shared_mutex mutex_;
};

// Holds a Mutex for its scope; may let go and take it again in between.
class SCOPED_CAPABILITY MutexLock {
public:
    explicit MutexLock(Mutex& mutex) ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
    ~MutexLock() RELEASE() {
        if (held_) mutex_.unlock();
    }
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

    void lock() ACQUIRE() {
        mutex_.lock();
        held_ = true;
    }
    void unlock() RELEASE() {
        mutex_.unlock();
        held_ = false;
    }

private:
    Mutex& mutex_;
    bool held_ = true;
};

class SCOPED_CAPABILITY ReaderLock {
public:
    explicit ReaderLock(SharedMutex& mutex) ACQUIRE_SHARED(mutex) : mutex_(mutex) { mutex_.lock_shared(); }
    ~ReaderLock() RELEASE_GENERIC() { mutex_.unlock_shared(); }
    ReaderLock(const ReaderLock&) = delete;
    ReaderLock& operator=(const ReaderLock&) = delete;

private:
    SharedMutex& mutex_;
};

class SCOPED_CAPABILITY WriterLock {
public:
    explicit WriterLock(SharedMutex& mutex) ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
    ~WriterLock() RELEASE() { mutex_.unlock(); }
    WriterLock(const WriterLock&) = delete;
    WriterLock& operator=(const WriterLock&) = delete;

private:
    SharedMutex& mutex_;
};

// Condition variables are std::condition_variable_any waiting on a MutexLock. Waits are loops over
// the guarded condition, not predicates, so that the analysis sees each read under the lock:
// `while (!done_) changed_.wait(lock);`.

}  // namespace tamrik
