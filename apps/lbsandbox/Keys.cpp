#include "apps/lbsandbox/Keys.hpp"

#include <algorithm>
#include <stdexcept>

namespace Hydrova::Sandbox {

namespace {

constexpr KeyBinding bindings[] = {
    {Command::ShowPressure, {"1", nullptr}, "show the pressure"},
    {Command::ShowSpeed, {"2", nullptr}, "show the speed"},
    {Command::ShowUx, {"3", nullptr}, "show the velocity along x"},
    {Command::ShowUy, {"4", nullptr}, "show the velocity along y"},
    {Command::ShowVorticity, {"5", nullptr}, "show the vorticity"},
    {Command::ShowTemperature, {"6", nullptr}, "show the temperature (of a flow with heat)"},
    {Command::Arrows, {"A", nullptr}, "velocity arrows on or off"},
    {Command::Isolines, {"I", nullptr}, "isolines of the quantity shown on or off"},
    {Command::Tracers, {"T", nullptr}, "tracers, particles carried by the flow from the inlets, on or off"},
    {Command::NextCollision, {"M", nullptr}, "the next collision operator (BGK, MRT, high-Re MRT), continuing the flow"},
    {Command::Pause, {"Space", nullptr}, "pause or resume the run"},
    {Command::Reset, {"R", nullptr}, "the flow back at rest on this grid, with its walls, Re and U"},
    {Command::Finer, {"+", "="}, "finer: 1.5 times as many cells along each side, the flow carried over"},
    {Command::Coarser, {"-", nullptr}, "coarser: two thirds as many cells along each side, the flow carried over"},
    {Command::Undo, {"Ctrl+Z", nullptr}, "undo the last stroke"},
    {Command::Redo, {"Ctrl+Shift+Z", "Ctrl+Y"}, "redo it"},
    {Command::ClearWalls, {"C", nullptr}, "remove every wall drawn (undo brings them back)"},
    {Command::Heat, {"H", nullptr},
     "heat on or off: a temperature carried by the flow, Pr 0.71, buoyancy up at the Ra of its box"},
    {Command::NextBrush, {"B", nullptr}, "the next brush: wall, hot wall (T = 1), cold wall (T = 0)"},
    {Command::SavePicture, {"Ctrl+S", nullptr}, "save the picture of the quantity shown (PNG)"},
    {Command::SaveFields, {"Ctrl+E", nullptr}, "save the fields (VTK image data)"},
    {Command::SaveAnimation, {"Ctrl+G", nullptr}, "save the last seconds as an animation (GIF)"},
    {Command::SaveMask, {"Ctrl+M", nullptr}, "save the geometry as a mask (PNG)"},
    {Command::LoadMask, {"Ctrl+O", nullptr}, "load a mask (PNG)"},
    {Command::Quit, {"Ctrl+Q", nullptr}, "quit"},
};

}  // namespace

std::span<const KeyBinding> keyBindings() { return bindings; }

const KeyBinding& keyBinding(Command command) {
  const auto* b = std::find_if(std::begin(bindings), std::end(bindings),
                               [&](const KeyBinding& k) { return k.command == command; });
  if (b == std::end(bindings)) throw std::logic_error("a command without a key binding");
  return *b;
}

std::string keysText(Command command) {
  const KeyBinding& b = keyBinding(command);
  std::string text = b.keys[0];
  if (b.keys[1]) text += std::string(" or ") + b.keys[1];
  return text;
}

std::string keyHelp() {
  std::string help = "Keys in the window:\n";
  for (const KeyBinding& b : bindings) {
    std::string keys = keysText(b.command);
    keys.resize(std::max<std::size_t>(keys.size() + 2, 24), ' ');
    help += "  " + keys + b.does + "\n";
  }
  help += "Left mouse drag paints walls with the brush chosen (hot and cold ones turn the heat on), right drag "
          "erases them. Escape or Enter in a box of the toolbar, or a "
          "click on the flow, gives the keys back to the view.";
  return help;
}

}  // namespace Hydrova::Sandbox
