#pragma once
// The host's error reporter: shows a modal message (text, caption, an OK button and an
// error icon) and returns when it has been closed. Programs with a window install a
// reporter that shows a dialog; the default writes the message to standard error.

#include <functional>
#include <string>

namespace Hydrova::Host {

class ErrorReporter {
public:
  using Reporter = std::function<void(const std::string& text, const std::string& caption)>;

  /// Shows the message and returns when it is dismissed. Safe to call from any thread.
  static void Show(const std::string& text, const std::string& caption);

  /// Replaces the reporter; returns the previous one. An empty reporter restores the default.
  static Reporter install(Reporter reporter);

  /// The default: "caption: text" on standard error.
  static void writeToStandardError(const std::string& text, const std::string& caption);
};

/// Installs a reporter for the lifetime of this object, then puts the previous one back.
class ScopedErrorReporter {
public:
  explicit ScopedErrorReporter(ErrorReporter::Reporter r) : previous_(ErrorReporter::install(std::move(r))) {}
  ~ScopedErrorReporter() { ErrorReporter::install(std::move(previous_)); }
  ScopedErrorReporter(const ScopedErrorReporter&) = delete;
  ScopedErrorReporter& operator=(const ScopedErrorReporter&) = delete;

private:
  ErrorReporter::Reporter previous_;
};

}  // namespace Hydrova::Host
