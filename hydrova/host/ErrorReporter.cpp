#include "hydrova/host/ErrorReporter.hpp"

#include <cstdio>
#include <mutex>

namespace Hydrova::Host {

namespace {
std::mutex& reporterMutex() {
  static std::mutex m;
  return m;
}
ErrorReporter::Reporter& current() {
  static ErrorReporter::Reporter r;
  return r;
}
}  // namespace

void ErrorReporter::Show(const std::string& text, const std::string& caption) {
  Reporter r;
  {
    std::lock_guard lock(reporterMutex());
    r = current();
  }
  // Called outside the lock: a reporter may take as long as the user needs.
  if (r)
    r(text, caption);
  else
    writeToStandardError(text, caption);
}

ErrorReporter::Reporter ErrorReporter::install(Reporter reporter) {
  std::lock_guard lock(reporterMutex());
  Reporter previous = std::move(current());
  current() = std::move(reporter);
  return previous;
}

void ErrorReporter::writeToStandardError(const std::string& text, const std::string& caption) {
  std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
  std::fflush(stderr);
}

}  // namespace Hydrova::Host
