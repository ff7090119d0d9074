// Clang's thread-safety attributes, so that the compiler checks which lock
// guards what (-Wthread-safety); empty for other compilers. The comments
// beside them stay the readable form of the same rule.
#pragma once

#if defined(__clang__)
#define BW_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define BW_THREAD_ANNOTATION(x)
#endif

// A type that is a lock.
#define CAPABILITY(x) BW_THREAD_ANNOTATION(capability(x))
// A guard that holds a lock for its lifetime.
#define SCOPED_CAPABILITY BW_THREAD_ANNOTATION(scoped_lockable)
// A member read or written only with the lock held.
#define GUARDED_BY(x) BW_THREAD_ANNOTATION(guarded_by(x))
// The caller holds the lock.
#define REQUIRES(...) BW_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
// The caller does not hold the lock (the function takes it).
#define EXCLUDES(...) BW_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
// The function takes / gives back the lock.
#define ACQUIRE(...) BW_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) BW_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
// Left out of the analysis: say why where it is used.
#define NO_THREAD_SAFETY_ANALYSIS BW_THREAD_ANNOTATION(no_thread_safety_analysis)
