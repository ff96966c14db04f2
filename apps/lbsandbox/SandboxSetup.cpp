#include "apps/lbsandbox/SandboxSetup.hpp"

#include <algorithm>

namespace Hydrova::Sandbox {

namespace {

struct Size {
  const char* name;
  int w, h;
};

// About a quarter of lbflow's cells each, so that a single core keeps the picture moving;
// the cylinder still sheds vortices at Re 100 at this size.
constexpr Size sizes[] = {{"cylinder", 280, 66}, {"cavity", 96, 96}, {"channel", 160, 34}, {"step", 240, 50}};

}  // namespace

const std::vector<std::string>& presetNames() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> n;
    for (const Size& s : sizes) n.emplace_back(s.name);
    return n;
  }();
  return names;
}

Flow::FlowSetup sandboxSetup(const SandboxOptions& options) {
  Flow::Options o;
  o.preset = options.preset;
  o.re = options.re;
  const Size* s = std::find_if(std::begin(sizes), std::end(sizes),
                               [&](const Size& e) { return options.preset == e.name; });
  if (s != std::end(sizes)) {
    o.width = options.width.value_or(s->w);
    o.height = options.height.value_or(s->h);
  }
  return Flow::buildSetup(o);  // reports an unknown preset
}

}  // namespace Hydrova::Sandbox
