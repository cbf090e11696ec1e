// Clang's thread-safety annotations and a mutex that carries them, so that
// what a header says in words ("guarded by m_Mutex") the compiler checks as
// well: a field marked RN_GUARDED_BY(m_Mutex) read or written without the
// lock fails the build with -Wthread-safety -Werror=thread-safety (the clang
// build of the test command's sanitizer stage). Other compilers see nothing.
//
// CMutex is a std::mutex with the capability attribute; CMutexLock holds it
// for a scope (as std::lock_guard) and can wait on a condition variable.
// Both cost what std::mutex and std::unique_lock cost.
#pragma once

#include <condition_variable>
#include <mutex>

#if defined(__clang__)
#define RN_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define RN_THREAD_ANNOTATION(x)
#endif

#define RN_CAPABILITY(x) RN_THREAD_ANNOTATION(capability(x))
#define RN_SCOPED_CAPABILITY RN_THREAD_ANNOTATION(scoped_lockable)
#define RN_GUARDED_BY(x) RN_THREAD_ANNOTATION(guarded_by(x))
#define RN_PT_GUARDED_BY(x) RN_THREAD_ANNOTATION(pt_guarded_by(x))
#define RN_REQUIRES(...) RN_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define RN_ACQUIRE(...) RN_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RN_RELEASE(...) RN_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define RN_EXCLUDES(...) RN_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define RN_NO_THREAD_SAFETY_ANALYSIS RN_THREAD_ANNOTATION(no_thread_safety_analysis)

namespace rn {

class RN_CAPABILITY("mutex") CMutex {
public:
    CMutex() = default;
    CMutex(const CMutex&) = delete;
    CMutex& operator=(const CMutex&) = delete;

    void lock() RN_ACQUIRE() { m_Mutex.lock(); }
    void unlock() RN_RELEASE() { m_Mutex.unlock(); }
    bool try_lock() RN_THREAD_ANNOTATION(try_acquire_capability(true)) { return m_Mutex.try_lock(); }

private:
    friend class CMutexLock;
    std::mutex m_Mutex;
};

// Holds a CMutex from construction to destruction; Wait* release it while
// waiting on a condition variable and hold it again when they return.
class RN_SCOPED_CAPABILITY CMutexLock {
public:
    explicit CMutexLock(CMutex& mutex) RN_ACQUIRE(mutex) : m_Lock(mutex.m_Mutex) {}
    ~CMutexLock() RN_RELEASE() = default;
    CMutexLock(const CMutexLock&) = delete;
    CMutexLock& operator=(const CMutexLock&) = delete;

    void Wait(std::condition_variable& changed) { changed.wait(m_Lock); }
    template <typename Predicate>
    void Wait(std::condition_variable& changed, Predicate ready) {
        changed.wait(m_Lock, ready);
    }
    // Without a predicate: the caller checks its condition in a loop (the
    // analysis cannot see that a predicate runs under the lock).
    template <typename Clock, typename Duration>
    std::cv_status WaitUntil(std::condition_variable& changed,
                             const std::chrono::time_point<Clock, Duration>& deadline) {
        return changed.wait_until(m_Lock, deadline);
    }
    template <typename Clock, typename Duration, typename Predicate>
    bool WaitUntil(std::condition_variable& changed, const std::chrono::time_point<Clock, Duration>& deadline,
                   Predicate ready) {
        return changed.wait_until(m_Lock, deadline, ready);
    }
    template <typename Rep, typename Period, typename Predicate>
    bool WaitFor(std::condition_variable& changed, const std::chrono::duration<Rep, Period>& time, Predicate ready) {
        return changed.wait_for(m_Lock, time, ready);
    }
    // Lets go of the mutex before the end of the scope, and takes it again.
    void Unlock() RN_RELEASE() { m_Lock.unlock(); }
    void Lock() RN_ACQUIRE() { m_Lock.lock(); }

private:
    std::unique_lock<std::mutex> m_Lock;
};

}  // namespace rn
