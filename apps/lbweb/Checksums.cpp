// lbweb-checksums: the bits of every preset of the web sandbox after a number of steps, as
// the native core steps them; the browser test compares the page's with these.
//   lbweb-checksums [--steps N] [--operator NAME] [--threads K]
// prints {"steps":N,"operator":NAME,"checksums":{"cylinder":"…",…}}.
//   lbweb-checksums --benchmark N [--preset NAME] [--threads K]
// prints the session's benchmark of N steps of the preset (cylinder), as the page's button does.

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "apps/lbweb/WebSandbox.hpp"
#include <hydrova/catalogue/Limits.hpp>
#include <hydrova/catalogue/Presets.hpp>

int main(int argc, char** argv) {
  using namespace Hydrova;
  std::int64_t steps = 1000;
  int threads = 1;
  std::string op, preset = "cylinder";
  std::int64_t benchmark = 0;
  try {
    for (int i = 1; i < argc; ++i) {
      const std::string a = argv[i];
      auto value = [&]() -> std::string {
        if (i + 1 >= argc) throw Catalogue::InputError(a + " needs a value");
        return argv[++i];
      };
      if (a == "--steps")
        steps = Catalogue::readWhole(value(), {0, 10'000'000, "0 to 10000000"}, "--steps");
      else if (a == "--threads")
        threads = int(Catalogue::readWhole(value(), Catalogue::threadsLimit, "--threads"));
      else if (a == "--operator")
        op = value();
      else if (a == "--benchmark")
        benchmark = Catalogue::readWhole(value(), {1, 10'000'000, "1 to 10000000"}, "--benchmark");
      else if (a == "--preset")
        preset = value();
      else
        throw Catalogue::InputError("unknown option '" + a + "'; usage: lbweb-checksums [--steps N] [--operator NAME] "
                                    "[--threads K] [--benchmark N [--preset NAME]]");
    }
  } catch (const Catalogue::InputError& e) {
    std::cerr << "lbweb-checksums: " << e.what() << "\n";
    return 2;
  }
  if (benchmark > 0) {
    Web::WebSandbox s;
    s.setThreads(threads);
    std::string refusal = s.load(preset);
    if (refusal.empty() && !op.empty()) refusal = s.setOperator(op);
    if (!refusal.empty()) {
      std::cerr << "lbweb-checksums: " << refusal << "\n";
      return 1;
    }
    s.step(Web::WebSandbox::stepsPerLook);  // the threads made and the caches warm
    std::cout << s.benchmark(benchmark) << "\n";
    return 0;
  }
  std::string out = "{\"steps\":" + std::to_string(steps) + ",\"operator\":\"" + op + "\",\"checksums\":{";
  bool first = true;
  for (const Catalogue::Preset& p : Catalogue::presets()) {
    Web::WebSandbox s;
    s.setThreads(threads);
    std::string refusal = s.load(p.name);
    if (refusal.empty() && !op.empty()) refusal = s.setOperator(op);
    if (!refusal.empty()) {
      std::cerr << "lbweb-checksums: " << p.name << ": " << refusal << "\n";
      return 1;
    }
    s.step(steps);
    out += std::string(first ? "" : ",") + "\"" + p.name + "\":\"" + s.checksum() + "\"";
    first = false;
  }
  std::cout << out << "}}\n";
  return 0;
}
