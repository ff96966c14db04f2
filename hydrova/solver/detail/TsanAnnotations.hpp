#pragma once
// Hints for ThreadSanitizer at the synchronisation points it cannot see.
//
// The distribution's Qt is not built with the sanitizer. QMutex annotates its own lock
// and unlock in Qt's headers, so those are seen; but QWaitCondition::wait releases and
// retakes the mutex inside Qt, and QThread::wait joins under Qt's private mutex. Unseen,
// the first makes the sanitizer believe the mutex stays held across the wait; the second
// hides that everything the worker did happens before the join returns, and that Qt's
// own end of the thread (it signals a condition after run has returned) happens before
// QThread's destructor. The hints below state exactly those facts; everywhere else the
// sanitizer checks our code in full.
// Internal to the library's sources: not installed, compiled away outside the TSan build.

#include <QMutex>
#include <QWaitCondition>

#if defined(HYDROVA_TSAN)
#include <sanitizer/tsan_interface.h>
// Exported by the sanitizer runtime, not declared in its interface header.
extern "C" void __tsan_ignore_thread_begin();
extern "C" void __tsan_ignore_thread_end();
#endif

namespace Hydrova::LB::detail {

// Everything this thread did so far happens before a later happensAfter(token).
inline void happensBefore([[maybe_unused]] const void* token) {
#if defined(HYDROVA_TSAN)
  __tsan_release(const_cast<void*>(token));
#endif
}

// Everything done before a happensBefore(token) happens before what follows here.
inline void happensAfter([[maybe_unused]] const void* token) {
#if defined(HYDROVA_TSAN)
  __tsan_acquire(const_cast<void*>(token));
#endif
}

// Stops checking this thread's memory accesses until sanitizerIgnoreEnd; true when it
// did (TSan builds). Only around Qt's teardown of a joined thread object.
inline bool sanitizerIgnoreBegin() {
#if defined(HYDROVA_TSAN)
  __tsan_ignore_thread_begin();
  return true;
#else
  return false;
#endif
}
inline void sanitizerIgnoreEnd() {
#if defined(HYDROVA_TSAN)
  __tsan_ignore_thread_end();
#endif
}

// condition.wait(&mutex) on a mutex the caller holds, with the release of the mutex for
// the wait and its retaking afterwards made visible.
inline void waitOn(QWaitCondition& condition, QMutex& mutex) {
#if defined(HYDROVA_TSAN)
  __tsan_mutex_pre_unlock(&mutex, 0);
  __tsan_mutex_post_unlock(&mutex, 0);
#endif
  condition.wait(&mutex);
#if defined(HYDROVA_TSAN)
  __tsan_mutex_pre_lock(&mutex, 0);
  __tsan_mutex_post_lock(&mutex, 0, 0);
#endif
}

}  // namespace Hydrova::LB::detail
