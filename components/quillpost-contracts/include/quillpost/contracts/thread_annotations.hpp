#pragma once

// Lock annotations that clang's -Wthread-safety checks. The analysis needs a lock type that is itself annotated as
// a capability: libc++ annotates std::mutex when _LIBCPP_ENABLE_THREAD_SAFETY_ANNOTATIONS is defined, libstdc++
// does not. So the marks expand to clang's attributes under clang with that libc++ setting, and to nothing
// elsewhere (g++, or clang on libstdc++, where they would only draw attribute warnings).
// Mark every member a mutex protects with QUILLPOST_GUARDED_BY(that_mutex), and a member function that must be
// called with the mutex held with QUILLPOST_REQUIRES(that_mutex).

#if defined(__clang__) && defined(_LIBCPP_ENABLE_THREAD_SAFETY_ANNOTATIONS)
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
// The function takes `...` itself, so it must not be called with it held.
#define QUILLPOST_EXCLUDES(...) QUILLPOST_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
