// Linked into our programs and tests in ThreadSanitizer builds only.
//
// The distribution's Qt is not built with the sanitizer. A QThread ends by waking a
// condition of its own after run() has returned; QThread::wait orders that before the
// thread object's destruction with a Qt-internal mutex the sanitizer cannot see, so the
// destruction of Qt's condition looks like a race with the wake-up. Our code joins every
// worker before destroying it (and says so to the sanitizer); this hides only that
// Qt-internal pair. A host that builds with ThreadSanitizer against an uninstrumented Qt
// needs the same line in its suppressions.
extern "C" const char* __tsan_default_suppressions() { return "race:QWaitCondition::~QWaitCondition\n"; }
