// lbvalidate: runs the standard validation flows on the library and prints a table of
// measured value, reference value and error. Exit status 1 when a check fails its limit.

#include <QCoreApplication>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <optional>
#include <iostream>
#include <string>

#include "apps/lbvalidate/Validation.hpp"
#include <hydrova/catalogue/Limits.hpp>
#ifdef HYDROVA_DISTRIBUTED
#include <hydrova/distributed/Session.hpp>
#endif

namespace {

std::string number(double v) {
  // A NaN marks a value that a row does not have, so it prints as a dash. Others keep six
  // significant digits: 0.0123456789 gives 0.0123457.
  if (std::isnan(v)) return "-";
  char text[32];
  std::snprintf(text, sizeof text, "%.6g", v);
  return text;
}

// Serves both the help and the error paths: the caller picks the stream and the exit status, which
// comes back so that main can return it directly. The names are read from cases(), so a new case
// is listed without a change here.
int usage(std::ostream& out, int status) {
  out << "usage: lbvalidate [--quick] [--threads N] [--only CASE]\n"
         "Runs plane Poiseuille flow, a decaying shear wave, the Taylor-Green vortex, force-driven\n"
         "Poiseuille flow, the cylinder benchmarks 2D-1 and 2D-2 of Schaefer and Turek (staircase and\n"
         "interpolated walls), a pulse leaving through an open outflow edge, the stability limits in a\n"
         "lid-driven cavity, plane Couette flow under a moving wall, the cavity with a moving lid\n"
         "against Ghia et al., a cylinder in an open domain and a square cavity heated from the side\n"
         "against de Vahl Davis, and prints a table of\n"
         "measured value, reference value and error (relative to the reference; the value itself\n"
         "where it is an error). --quick runs the smaller resolutions in a minute or two (as CI\n"
         "does); the full set takes some minutes on all cores. Cases:";
  for (const auto& c : Hydrova::Validate::cases()) out << ' ' << c.name;
  out << ".\nExit status 1 when a row exceeds its limit, 2 for bad arguments.\n";
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  int processes = 1, cores = 0;
#ifdef HYDROVA_DISTRIBUTED
  // Under mpirun the first process validates; the others only step their bands of its runs.
  Hydrova::Distributed::Session session;
  // The other processes leave with the status of serve() and get no further: the arguments are
  // parsed and the table is printed by the first process alone.
  if (!session.first()) return session.serve();
  session.distributeRuns();
  processes = session.size();
  cores = session.coresPerProcess();  // each process's share: every band steps on as many threads
#endif
  QCoreApplication app(argc, argv);
  using namespace Hydrova::Validate;
  Context context;
  context.mode = Mode::Full;
  context.cores = cores;
  std::string only;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--quick") {
      context.mode = Mode::Quick;
    } else if (a == "--threads" && i + 1 < argc) {
      // A --threads or --only at the end of the line has no value, so it misses its branch on i +
      // 1 < argc and is reported below as an unknown argument, with status 2.
      const std::optional<std::int64_t> t = Hydrova::Catalogue::parseWhole(argv[++i]);
      if (!t || !Hydrova::Catalogue::threadsLimit.admits(*t)) return usage(std::cerr, 2);
      context.threads = static_cast<int>(*t);
    } else if (a == "--only" && i + 1 < argc) {
      only = argv[++i];
    } else if (a == "-h" || a == "--help") {
      return usage(std::cout, 0);
    } else {
      std::cerr << "lbvalidate: unknown argument '" << a << "'\n";
      return usage(std::cerr, 2);
    }
  }
  const auto start = std::chrono::steady_clock::now();
  context.progress = [start](const std::string& line) {
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Progress goes to stderr, so that a redirected stdout holds the table alone.
    std::fprintf(stderr, "[%6.1f s] %s\n", s, line.c_str());
  };

  std::vector<Row> rows;
  bool found = only.empty();
  for (const Case& c : cases()) {
    if (!only.empty() && only != c.name) continue;
    found = true;
    // A case that throws loses its own rows only; the cases after it still run.
    try {
      for (Row& r : c.run(context)) rows.push_back(std::move(r));
    } catch (const std::exception& e) {
      // The limit of 0 makes this a checked row and the NaN measured value makes it a failed one,
      // so the exception also reaches the exit status.
      rows.push_back({c.name, "run", std::nan(""), std::nan(""), 0.0, std::string("failed: ") + e.what()});
    }
  }
  // No case has run when this is true, so the usage text follows no half-printed table.
  if (!found) {
    std::cerr << "lbvalidate: no case '" << only << "'\n";
    return usage(std::cerr, 2);
  }

  int failed = 0;
  std::cout << "| flow | quantity | measured | reference | error | limit | |\n|---|---|---|---|---|---|---|\n";
  for (const Row& r : rows) {
    // A measured NaN fails here whatever passes() answers for it.
    const bool ok = r.passes() && !std::isnan(r.measured);
    const bool checked = !std::isnan(r.limit);
    if (checked && !ok) ++failed;
    // A row with neither reference nor limit gets a dash as its error; with a limit but no
    // reference the measured value is itself the error and is shown again.
    std::cout << "| " << r.flow << " | " << r.quantity << " | " << number(r.measured) << " | " << number(r.reference)
              << " | " << (std::isnan(r.reference) && !checked ? std::string("-") : number(r.error())) << " | "
              << number(r.limit) << " | "
              << (checked ? (ok ? "ok" : "FAILED") : "") << (r.note.empty() ? "" : " " + r.note) << " |\n";
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::cout << '\n'
            << rows.size() << " rows, " << failed << " failed, in " << number(std::round(seconds)) << " s ("
            << (context.mode == Mode::Quick ? "quick" : "full")
            << (processes > 1 ? ", on " + std::to_string(processes) + " processes" : std::string()) << ")\n";
  // Rows without a limit are not counted in failed, so they cannot change the status.
  return failed == 0 ? 0 : 1;
}
