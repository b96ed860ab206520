#pragma once
// Mutexes that clang's thread-safety analysis can follow: the standard ones with the capability annotations that
// libstdc++ does not carry. A mutex that guards members (QUILLPOST_GUARDED_BY) is one of these, held through the
// scoped locks below; the analysis then proves every guarded access happens with it held.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <shared_mutex>

#include "quillpost/contracts/thread_annotations.hpp"

namespace quillpost::contracts {

class QUILLPOST_CAPABILITY("mutex") Mutex {
  public:
    Mutex() = default;
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    void lock() QUILLPOST_ACQUIRE() { mutex_.lock(); }
    void unlock() QUILLPOST_RELEASE() { mutex_.unlock(); }
    [[nodiscard]] bool try_lock() QUILLPOST_TRY_ACQUIRE(true) { return mutex_.try_lock(); }

  private:
    friend class MutexLock;
    std::mutex mutex_;
};

// Holds a Mutex for its lifetime, unless unlocked early. Waits on a condition variable through it: the wait
// releases the mutex meanwhile and holds it again on return, so the caller re-checks its condition in a loop.
class QUILLPOST_SCOPED_CAPABILITY MutexLock {
  public:
    explicit MutexLock(Mutex& mutex) QUILLPOST_ACQUIRE(mutex) : lock_(mutex.mutex_) {}
    ~MutexLock() QUILLPOST_RELEASE() {}
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

    void unlock() QUILLPOST_RELEASE() { lock_.unlock(); }
    void lock() QUILLPOST_ACQUIRE() { lock_.lock(); }

    void wait(std::condition_variable& cv) { cv.wait(lock_); }
    template <class Clock, class Duration>
    std::cv_status wait_until(std::condition_variable& cv, const std::chrono::time_point<Clock, Duration>& deadline) {
        return cv.wait_until(lock_, deadline);
    }
    template <class Rep, class Period>
    std::cv_status wait_for(std::condition_variable& cv, const std::chrono::duration<Rep, Period>& timeout) {
        return cv.wait_for(lock_, timeout);
    }

  private:
    std::unique_lock<std::mutex> lock_;
};

// A Mutex whose waiting can give up after a while, so that a waiter can look at its cancellation meanwhile.
class QUILLPOST_CAPABILITY("mutex") TimedMutex {
  public:
    TimedMutex() = default;
    TimedMutex(const TimedMutex&) = delete;
    TimedMutex& operator=(const TimedMutex&) = delete;

    void lock() QUILLPOST_ACQUIRE() { mutex_.lock(); }
    void unlock() QUILLPOST_RELEASE() { mutex_.unlock(); }
    [[nodiscard]] bool try_lock() QUILLPOST_TRY_ACQUIRE(true) { return mutex_.try_lock(); }
    template <class Rep, class Period>
    [[nodiscard]] bool try_lock_for(const std::chrono::duration<Rep, Period>& timeout) QUILLPOST_TRY_ACQUIRE(true) {
        return mutex_.try_lock_for(timeout);
    }

  private:
    std::timed_mutex mutex_;
};

// Many readers or one writer.
class QUILLPOST_CAPABILITY("shared mutex") SharedMutex {
  public:
    SharedMutex() = default;
    SharedMutex(const SharedMutex&) = delete;
    SharedMutex& operator=(const SharedMutex&) = delete;

    void lock() QUILLPOST_ACQUIRE() { mutex_.lock(); }
    void unlock() QUILLPOST_RELEASE() { mutex_.unlock(); }
    void lock_shared() QUILLPOST_ACQUIRE_SHARED() { mutex_.lock_shared(); }
    void unlock_shared() QUILLPOST_RELEASE_SHARED() { mutex_.unlock_shared(); }

  private:
    std::shared_mutex mutex_;
};

// Holds a SharedMutex alone for its lifetime.
class QUILLPOST_SCOPED_CAPABILITY WriterLock {
  public:
    explicit WriterLock(SharedMutex& mutex) QUILLPOST_ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
    ~WriterLock() QUILLPOST_RELEASE() { mutex_.unlock(); }
    WriterLock(const WriterLock&) = delete;
    WriterLock& operator=(const WriterLock&) = delete;

  private:
    SharedMutex& mutex_;
};

// Holds a SharedMutex for reading, beside other readers, for its lifetime.
class QUILLPOST_SCOPED_CAPABILITY ReaderLock {
  public:
    explicit ReaderLock(SharedMutex& mutex) QUILLPOST_ACQUIRE_SHARED(mutex) : mutex_(mutex) { mutex_.lock_shared(); }
    ~ReaderLock() QUILLPOST_RELEASE() { mutex_.unlock_shared(); }
    ReaderLock(const ReaderLock&) = delete;
    ReaderLock& operator=(const ReaderLock&) = delete;

  private:
    SharedMutex& mutex_;
};

}  // namespace quillpost::contracts
