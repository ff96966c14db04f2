#pragma once
// What a run of lbflow is before it starts, and the steps that make it: the plan of its
// options and set-up (prepare), the state of the checkpoint it continues (resume), what it
// says before it starts (announce) and its simulation. Each refuses what cannot run with a
// Catalogue::InputError, which lbflow reports with exit status 2.

#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "apps/common/Options.hpp"
#include "apps/lbflow/CommandLine.hpp"
#include "apps/lbflow/RunRecord.hpp"
#include <hydrova/analysis/Units.hpp>
#include <hydrova/catalogue/Names.hpp>
#include <hydrova/catalogue/Presets.hpp>
#include <hydrova/catalogue/Viscosity.hpp>
#include <hydrova/simulation/LBComputationMCNative.hpp>

namespace Hydrova::Flow {

/// What a run is, fixed before it starts.
struct RunPlan {
  Options options;  ///< with the notification interval (options.every) resolved
  Catalogue::FlowSetup setup;
  Catalogue::Physics physics;
  std::optional<LB::Analysis::Units> units;  ///< --units, --physical: the files and colour bars in SI units
  std::vector<Catalogue::Quantity> plots;    ///< the pictures, each quantity once
  double scale = 1.0;                        ///< pixels per cell
  std::int64_t steps = 0;                    ///< as asked for
  std::int64_t target = 0;                   ///< steps rounded up to a multiple of the interval
  int threads = 0;                           ///< asked for
  int stepsPerSweep = 0;                     ///< time steps a sweep over memory; 0: chosen
  int processes = 1;                         ///< the processes of the job (mpirun -n K)
  int frameEvery = 0;                        ///< notifications between two frames; 0: none
  bool measuringForces = false;
  RunRecord record;                          ///< as the run starts
};

/// The options given, their set-up and what follows from them (the pictures, the target
/// step, the threads (`defaultThreads` where --threads does not say, every core when 0), the
/// frames, the record of the start).
RunPlan prepare(const Options& given, int defaultThreads = 0);

/// The simulation a run starts from, and the step it is at: a checkpoint's, or none yet.
struct Start {
  std::unique_ptr<LB::MC::LBComputationMCNative> sim;
  std::int64_t steps = 0;
};

/// With --resume, the checkpoint's state: refused when it does not continue the plan's flow
/// (its options, grid or steps), else its geometry goes into the plan and its start into the
/// record; its warning (an older checkpoint taken) goes to `err`. Without, no state.
Start resume(RunPlan& plan, const ParseResult& parsed, std::ostream& err);

/// The options' warnings on `err`, then what the run is on `out` (unless quiet) and the
/// warnings of its numbers; a run whose frames would be far more than it was likely meant
/// to write is refused before it says anything more.
void announce(const RunPlan& plan, std::int64_t startSteps, const std::vector<std::string>& warnings,
              std::ostream& out, std::ostream& err);

/// The plan's simulation: the resumed one, or a new one at rest; with its threads.
std::unique_ptr<LB::MC::LBComputationMCNative> simulationFor(const RunPlan& plan, Start&& start);

/// A number in lbflow's messages and titles: `significant` digits.
std::string printed(double v, int significant = 4);

}  // namespace Hydrova::Flow
