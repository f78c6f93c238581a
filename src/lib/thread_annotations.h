// Attributes for clang's thread-safety analysis (-Wthread-safety): they say
// which lock protects a field, which functions take or release a lock and
// which must be called with one held, so a forgotten lock fails the build.
// On a compiler without the analysis (g++) every macro expands to nothing.
#pragma once

#if defined(__clang__) && defined(__has_attribute)
#if __has_attribute(capability)
#define TRV_THREAD_ANNOTATION(x) __attribute__((x))
#endif
#endif
#ifndef TRV_THREAD_ANNOTATION
#define TRV_THREAD_ANNOTATION(x)
#endif

// On a lock type.
#define CAPABILITY(name) TRV_THREAD_ANNOTATION(capability(name))
// On a guard type that holds a lock for its scope.
#define SCOPED_CAPABILITY TRV_THREAD_ANNOTATION(scoped_lockable)

// On fields and variables: the lock that must be held to use it, or, for a
// pointer, to use what it points to.
#define GUARDED_BY(x) TRV_THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) TRV_THREAD_ANNOTATION(pt_guarded_by(x))

// On functions: the caller must hold the locks, shared or exclusively.
#define REQUIRES(...) TRV_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define REQUIRES_SHARED(...) TRV_THREAD_ANNOTATION(requires_shared_capability(__VA_ARGS__))
// The function takes the locks, and keeps them when it returns.
#define ACQUIRE(...) TRV_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
// The function releases locks the caller held.
#define RELEASE(...) TRV_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
// The function takes the locks when it returns the given value.
#define TRY_ACQUIRE(...) TRV_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
// The caller must not hold the locks (the function takes them itself).
#define EXCLUDES(...) TRV_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
// The function checks at run time that the lock is held, and from its
// return on the analysis treats it as held.
#define ASSERT_CAPABILITY(x) TRV_THREAD_ANNOTATION(assert_capability(x))
// The function returns (a reference to) the given lock.
#define RETURN_CAPABILITY(x) TRV_THREAD_ANNOTATION(lock_returned(x))

// Turns the analysis off for one function whose locking it cannot follow;
// each use says why the function is nevertheless safe.
#define NO_THREAD_SAFETY_ANALYSIS TRV_THREAD_ANNOTATION(no_thread_safety_analysis)
