#pragma once

// Lock annotations that clang's -Wthread-safety checks (the test suite runs that check, see
// scripts/checks/thread_safety.py). The analysis only knows locks whose types are annotated as capabilities, which
// the standard library's are not, so a mutex that guards members is a Mutex or SharedMutex (quillpost/contracts/
// mutex.hpp) and is held through MutexLock, ReaderLock or WriterLock. Under g++ the marks expand to nothing.
// Mark every member a mutex protects with QUILLPOST_GUARDED_BY(that_mutex), and a member function that must be
// called with the mutex held with QUILLPOST_REQUIRES(that_mutex).

#if defined(__clang__)
#define QUILLPOST_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define QUILLPOST_THREAD_ANNOTATION(x)
#endif

// The member is read and written only with `lock` held.
#define QUILLPOST_GUARDED_BY(lock) QUILLPOST_THREAD_ANNOTATION(guarded_by(lock))
// What the pointer member points to is read and written only with `lock` held (the pointer itself is not).
#define QUILLPOST_PT_GUARDED_BY(lock) QUILLPOST_THREAD_ANNOTATION(pt_guarded_by(lock))
// The function is called with `...` held, and returns with it still held.
#define QUILLPOST_REQUIRES(...) QUILLPOST_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
// The function is called with `...` held at least for reading.
#define QUILLPOST_REQUIRES_SHARED(...) QUILLPOST_THREAD_ANNOTATION(requires_shared_capability(__VA_ARGS__))
// The function takes `...` itself, so it must not be called with it held.
#define QUILLPOST_EXCLUDES(...) QUILLPOST_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))

// For the lock types themselves.
#define QUILLPOST_CAPABILITY(name) QUILLPOST_THREAD_ANNOTATION(capability(name))
#define QUILLPOST_SCOPED_CAPABILITY QUILLPOST_THREAD_ANNOTATION(scoped_lockable)
#define QUILLPOST_ACQUIRE(...) QUILLPOST_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define QUILLPOST_ACQUIRE_SHARED(...) QUILLPOST_THREAD_ANNOTATION(acquire_shared_capability(__VA_ARGS__))
#define QUILLPOST_RELEASE(...) QUILLPOST_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define QUILLPOST_RELEASE_SHARED(...) QUILLPOST_THREAD_ANNOTATION(release_shared_capability(__VA_ARGS__))
#define QUILLPOST_RELEASE_GENERIC(...) QUILLPOST_THREAD_ANNOTATION(release_generic_capability(__VA_ARGS__))
#define QUILLPOST_TRY_ACQUIRE(...) QUILLPOST_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define QUILLPOST_RETURN_CAPABILITY(x) QUILLPOST_THREAD_ANNOTATION(lock_returned(x))
// For the rare function whose locking the analysis cannot follow; say why beside it.
#define QUILLPOST_NO_THREAD_SAFETY_ANALYSIS QUILLPOST_THREAD_ANNOTATION(no_thread_safety_analysis)
