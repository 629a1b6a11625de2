#pragma once
// Work handed to another thread through Qt (its event queue, its thread pools, its futures) is
// ordered by Qt's own locks, which a ThreadSanitizer build does not see while Qt itself is not
// built with it. These tell it of such a hand-over: `handedOver(key)` on the sending side before
// the work goes, `takenOver(key)` on the receiving side before it is used. Nothing otherwise.
#if defined(__SANITIZE_THREAD__)
#define KESTRUNE_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KESTRUNE_TSAN 1
#endif
#endif

#ifdef KESTRUNE_TSAN
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);
#endif

namespace kestrune::threads {

// The key of work started on a thread pool: the task itself cannot be read for a key of its own
// before it is known to be handed over.
inline const char poolStart = 0;

inline void handedOver([[maybe_unused]] const void* key) {
#ifdef KESTRUNE_TSAN
    __tsan_release(const_cast<void*>(key));
#endif
}

inline void takenOver([[maybe_unused]] const void* key) {
#ifdef KESTRUNE_TSAN
    __tsan_acquire(const_cast<void*>(key));
#endif
}

}  // namespace kestrune::threads
