#pragma once
// The command line of lbflow: typed, range-checked options parsed with Qt's
// QCommandLineParser. Parsing only reads; presets, files and the run come later.

#include <QStringList>

#include <string>

#include "apps/common/Options.hpp"

namespace Hydrova::Flow {

struct ParseResult {
  enum class Kind { Run, Help, Version, Error };
  Kind kind = Kind::Run;
  Options options;
  std::string text;  ///< the help or version text, or the one-line error
};

/// Parses the arguments (the first one is the program name). Never exits the process.
ParseResult parseOptions(const QStringList& arguments);

}  // namespace Hydrova::Flow
