#include "apps/lbsandbox/SandboxSetup.hpp"

#include <hydrova/catalogue/Presets.hpp>

namespace Hydrova::Sandbox {

Catalogue::FlowSetup sandboxSetup(const SandboxOptions& options) {
  Flow::Options o;
  o.preset = options.preset;
  o.re = options.re;
  o.u = options.u.value_or(Catalogue::interactiveSpeed);
  // The presets' round walls where they lie; drawn strokes stay Wall cells, and a link whose
  // wall a stroke erases is left out while it is gone.
  o.walls = Catalogue::WallModel::Interpolated;
  if (const Catalogue::Preset* preset = Catalogue::presetNamed(options.preset)) {
    o.width = options.width.value_or(preset->interactiveSize.width);
    o.height = options.height.value_or(preset->interactiveSize.height);
  }
  return Flow::buildSetup(o);  // reports an unknown preset
}

}  // namespace Hydrova::Sandbox
