#pragma once
// Time steps taken by several processes, each holding a band of the grid's columns. The core
// knows no transport: a host that runs on several processes (MPI's, in Hydrova::distributed)
// installs a factory here, and every run's stepper made from then on hands its steps to an
// object of that factory. The run's own storage is then the whole state as of the last step
// someone can see: it is taken whole before the first step and after every change, and
// written back at each step that is seen and on makeCanonical.

#include <functional>
#include <memory>

#include "hydrova/core/CollisionOperator.hpp"
#include "hydrova/core/FlowState.hpp"

namespace Hydrova::LB {

class DistributedStepper {
public:
  virtual ~DistributedStepper() = default;
  /// The threads each process steps its band with.
  virtual int threads() const = 0;
  /// Takes the whole state of the storage: the first step's and every one after a change of
  /// types, grid, walls, outflow edges, edges that wrap, body force or distributions.
  virtual void load(const FieldRefs& s) = 0;
  /// One time step of every band.
  virtual void step(CollisionOperator op, double tau) = 0;
  /// The most steps `steps` takes at once: as many as the columns each band holds of its
  /// neighbours reach, where no pass after the streaming reaches further.
  virtual int stepsBetweenExchanges() const { return 1; }
  /// `count` time steps (1 to stepsBetweenExchanges()) of every band, the bands' seams brought
  /// up to date once after them.
  virtual void steps(CollisionOperator op, double tau, int count) {
    for (int k = 0; k < count; ++k) step(op, tau);
  }
  /// Writes the state of the last step back into the storage.
  virtual void store(const FieldRefs& s) = 0;
};

/// Makes a stepper for a run of `threads` threads a process, or nullptr when the run steps
/// locally (another run holds the processes).
using DistributedStepperFactory = std::function<std::unique_ptr<DistributedStepper>(int threads)>;

/// Process-wide; an empty function goes back to local steps. Runs that have a stepper keep it.
void setDistributedStepping(DistributedStepperFactory factory);
/// A stepper of the installed factory, or nullptr.
std::unique_ptr<DistributedStepper> makeDistributedStepper(int threads);

}  // namespace Hydrova::LB
