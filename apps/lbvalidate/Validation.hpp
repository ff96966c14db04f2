#pragma once
// The validation cases of lbvalidate: standard flows with known answers, each run on the
// library as a user would run it, each giving rows of measured value, reference value and
// error. A row with a limit fails when its error exceeds it.

#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace Hydrova::Validate {

struct Row {
  std::string flow;      ///< "Poiseuille, BGK, tau 0.8"
  std::string quantity;  ///< "profile error (L2)"
  double measured = 0.0;
  double reference = std::numeric_limits<double>::quiet_NaN();  ///< NaN: the measured value is itself an error
  double limit = std::numeric_limits<double>::quiet_NaN();      ///< on the error; NaN: reported only
  std::string note;

  /// |measured - reference| / |reference|, or the measured value when there is no reference.
  double error() const;
  bool passes() const;
};

/// Quick: the cases and resolutions that CI runs in a minute or two; full: everything.
enum class Mode { Quick, Full };

struct Context {
  Mode mode = Mode::Quick;
  int threads = 0;  ///< 0: one per core, up to `cores`
  int cores = 0;    ///< the cores a run may take; 0: every core the process may use
  /// Progress for a person: one line per run.
  std::function<void(const std::string&)> progress = [](const std::string&) {};
};

std::vector<Row> poiseuille(const Context& c);
std::vector<Row> shearWave(const Context& c);
std::vector<Row> taylorGreen(const Context& c);       ///< periodic in x and y: decay and convergence
std::vector<Row> forcedPoiseuille(const Context& c);  ///< periodic in x, driven by a body force
std::vector<Row> schaeferTurekSteady(const Context& c);    ///< 2D-1, Re 20
std::vector<Row> schaeferTurekPeriodic(const Context& c);  ///< 2D-2, Re 100
/// 2D-1 (and, in full, 2D-2) with the cylinder's wall interpolated to where the circle lies.
std::vector<Row> schaeferTurekInterpolated(const Context& c);
std::vector<Row> cavityStability(const Context& c);
std::vector<Row> couette(const Context& c);      ///< plane Couette flow under a moving wall
std::vector<Row> cavityGhia(const Context& c);   ///< the moving-lid cavity at Re 100 against Ghia et al.
/// The echo of a pressure pulse from an open outflow edge, over that from density cells.
std::vector<Row> pulseReflection(const Context& c);
/// The cylinder between free-slip sides with an open outflow edge, against the unconfined St.
std::vector<Row> openCylinder(const Context& c);
/// Natural convection in a square cavity heated from the side (Pr 0.71, Ra 1e3 to 1e6)
/// against de Vahl Davis: the hot wall's Nusselt number, the centre lines' largest
/// velocities, and the heat balance of the closed box.
std::vector<Row> heatedCavity(const Context& c);

struct Case {
  const char* name;
  std::vector<Row> (*run)(const Context&);
};
/// Every case, in the order of the table.
const std::vector<Case>& cases();

}  // namespace Hydrova::Validate
