// The JavaScript face of the web sandbox: the class Sandbox of the module, each method the
// session's own. Pictures and point lists are views of the session's memory, valid until the
// next call that may grow it: the page copies them at once.

#include <emscripten/bind.h>
#include <emscripten/val.h>

#include <algorithm>
#include <cmath>
#include <thread>
#include <vector>

#include "apps/lbweb/WebSandbox.hpp"

namespace {

using Hydrova::Web::WebSandbox;
using emscripten::val;

template <class T>
val view(const std::vector<T>& v) {
  return val(emscripten::typed_memory_view(v.size(), v.data()));
}

val picture(WebSandbox& s) { return view(s.picture()); }
val maskPicture(WebSandbox& s) { return view(s.maskPicture()); }
val arrows(WebSandbox& s, int spacing) { return view(s.arrows(spacing)); }
val tracers(WebSandbox& s) { return view(s.tracers()); }

std::string loadMask(WebSandbox& s, const val& rgba, int width, int height) {
  const std::size_t n = rgba["length"].as<std::size_t>();
  if (width <= 0 || height <= 0 || n != static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4)
    return "the mask's pixels do not fit its size of " + std::to_string(width) + "x" + std::to_string(height);
  std::vector<std::uint8_t> pixels(n);
  val(emscripten::typed_memory_view(n, pixels.data())).call<void>("set", rgba);
  return s.loadMask(pixels.data(), width, height);
}

// A count of steps from JavaScript, whose numbers may be fractions, huge or not numbers at all:
// none for those, at most a billion at once.
std::int64_t stepCount(double n) { return std::isfinite(n) && n >= 1.0 ? static_cast<std::int64_t>(std::min(n, 1e9)) : 0; }

double steps(const WebSandbox& s) { return static_cast<double>(s.steps()); }
double step(WebSandbox& s, double n) { return static_cast<double>(s.step(stepCount(n))); }
std::string benchmark(WebSandbox& s, double n) { return s.benchmark(stepCount(n)); }

// The cores the page may use: the browser's count where the module has threads.
int maxThreads() {
#if defined(__EMSCRIPTEN_PTHREADS__)
  return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
#else
  return 1;
#endif
}

// The same as methods of a session, as the page calls them.
int maxThreadsOf(WebSandbox&) { return maxThreads(); }
std::string operatorsOf(WebSandbox&) { return WebSandbox::operators(); }
std::string colourMapsOf(WebSandbox&) { return WebSandbox::colourMaps(); }

}  // namespace

EMSCRIPTEN_BINDINGS(hydrova_web) {
  using emscripten::class_;
  using emscripten::function;
  class_<WebSandbox>("Sandbox")
      .constructor<>()
      .class_function("presets", &WebSandbox::presets)
      .class_function("operators", &WebSandbox::operators)
      .class_function("colourMaps", &WebSandbox::colourMaps)
      .class_function("maxThreads", &maxThreads)
      .function("load", &WebSandbox::load)
      .function("loadMask", &loadMask)
      .function("preset", &WebSandbox::preset)
      .function("width", &WebSandbox::width)
      .function("height", &WebSandbox::height)
      .function("steps", &steps)
      .function("step", &step)
      .function("setThreads", &WebSandbox::setThreads)
      .function("threads", &WebSandbox::threads)
      .function("maxThreads", &maxThreadsOf)
      .function("operators", &operatorsOf)
      .function("setOperator", &WebSandbox::setOperator)
      .function("operator", &WebSandbox::operatorName)
      .function("quantities", &WebSandbox::quantities)
      .function("setQuantity", &WebSandbox::setQuantity)
      .function("quantity", &WebSandbox::quantityName)
      .function("colourMaps", &colourMapsOf)
      .function("setColourMap", &WebSandbox::setColourMap)
      .function("render", &WebSandbox::render)
      .function("picture", &picture)
      .function("colourBar", &WebSandbox::colourBar)
      .function("arrows", &arrows)
      .function("arrowScale", &WebSandbox::arrowScale)
      .function("setTracing", &WebSandbox::setTracing)
      .function("tracers", &tracers)
      .function("beginStroke", &WebSandbox::beginStroke)
      .function("strokeSegment", &WebSandbox::strokeSegment)
      .function("endStroke", &WebSandbox::endStroke)
      .function("undo", &WebSandbox::undo)
      .function("redo", &WebSandbox::redo)
      .function("canUndo", &WebSandbox::canUndo)
      .function("canRedo", &WebSandbox::canRedo)
      .function("clearWalls", &WebSandbox::clearWalls)
      .function("wallCells", &WebSandbox::wallCells)
      .function("setFlow", &WebSandbox::setFlow)
      .function("reynolds", &WebSandbox::reynolds)
      .function("speed", &WebSandbox::speed)
      .function("reset", &WebSandbox::reset)
      .function("regrid", &WebSandbox::regrid)
      .function("forces", &WebSandbox::forces)
      .function("status", &WebSandbox::status)
      .function("recover", &WebSandbox::recover)
      .function("setHeat", &WebSandbox::setHeat)
      .function("clearHeat", &WebSandbox::clearHeat)
      .function("heated", &WebSandbox::heated)
      .function("rayleigh", &WebSandbox::rayleigh)
      .function("maskPicture", &maskPicture)
      .function("checksum", &WebSandbox::checksum)
      .function("benchmark", &benchmark);
}
