#pragma once
// Hints for ThreadSanitizer at the synchronisation points it cannot see.
//
// The distribution's Qt is not built with the sanitizer. QMutex annotates its own lock
// and unlock in Qt's headers, so those are seen; but QWaitCondition::wait releases and
// retakes the mutex inside Qt, and QThread::wait joins under Qt's private mutex. Unseen,
// the first makes the sanitizer believe the mutex stays held across the wait; the second
// hides that everything the worker did happens before the join returns. The hints below
// state exactly those facts; everywhere else the sanitizer checks our code in full. (Qt's
// own end of the thread, after run has returned, is covered by a suppression the build
// links into our programs: cmake/TsanQtSuppressions.cpp.)
// Internal to the library's sources: not installed, compiled away outside the TSan build.

#include <QMutex>
#include <QWaitCondition>

#if defined(HYDROVA_TSAN)
#include <sanitizer/tsan_interface.h>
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
