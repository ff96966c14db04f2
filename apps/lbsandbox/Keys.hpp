#pragma once
// Every key of the sandbox's window and what it does, in one table: the window makes its
// shortcuts and their tooltips from it, lbsandbox --help its list of keys.

#include <array>
#include <span>
#include <string>

namespace Hydrova::Sandbox {

/// What a key asks the window to do.
enum class Command {
  ShowPressure,
  ShowSpeed,
  ShowUx,
  ShowUy,
  ShowVorticity,
  ShowTemperature,
  Arrows,
  Isolines,
  Tracers,
  NextCollision,
  Pause,
  Reset,
  Finer,
  Coarser,
  Undo,
  Redo,
  ClearWalls,
  Heat,
  NextBrush,
  SavePicture,
  SaveFields,
  SaveAnimation,
  SaveMask,
  LoadMask,
  Quit,
};

struct KeyBinding {
  Command command;
  /// Its keys in Qt's portable text ("Ctrl+Z"), the one a tooltip names first; a second
  /// one or none (nullptr).
  std::array<const char*, 2> keys;
  const char* does;  ///< for a person, after the keys: "show the pressure"
};

/// Every binding, in the order the help lists them.
std::span<const KeyBinding> keyBindings();
/// The binding of `command`.
const KeyBinding& keyBinding(Command command);
/// Its keys as a person reads them: "Ctrl+Shift+Z or Ctrl+Y".
std::string keysText(Command command);
/// The keys and the mouse for --help: a heading, then one line for each binding.
std::string keyHelp();

}  // namespace Hydrova::Sandbox
