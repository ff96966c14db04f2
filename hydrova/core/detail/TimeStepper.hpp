#pragma once
// Internal to the core. Time steps of the one-pass stepper on borrowed storage, as a run
// takes them: the storage stays in cell groups between two steps that nobody can see, and
// is canonical after a step that someone can (the worker's batch end, the end of
// FlowSolver::advance). The one home of that rule for the worker and for advance.

#include <cstdint>
#include <memory>

#include "hydrova/core/CollisionOperator.hpp"
#include "hydrova/core/DistributedStepping.hpp"
#include "hydrova/core/FlowState.hpp"
#include "hydrova/core/detail/HeatPass.hpp"
#include "hydrova/core/detail/OnePassStep.hpp"
#include "hydrova/core/detail/OutflowPass.hpp"
#include "hydrova/core/detail/WallLinkPass.hpp"

namespace Hydrova::LB::detail {

/// Where a run's steps are taken: on this process alone, or, for a run's own stepper (the
/// worker's, FlowSolver::advance's), on the processes of an installed DistributedStepping.
enum class Stepping { Local, AsInstalled };

class TimeStepper {
public:
  /// Makes the pool: up to `threads` threads for each step, fewer when the system cannot
  /// make them all (threads() tells).
  explicit TimeStepper(int threads, Stepping where = Stepping::Local);

  int threads() const { return distributed_ ? distributed_->threads() : stepper_.threads(); }
  /// The cell types, the grid, the interpolated walls or the outflow edges of the storage
  /// changed, or its distributions were set anew: the next step takes them again.
  void typesChanged() { typesChanged_ = true; }
  /// The edges that wrap, the body force or the distributions were changed by their owner.
  /// Local steps read them at every step; distributed ones take the storage again.
  void stateChanged() {
    if (distributed_) typesChanged_ = true;
  }
  bool distributed() const { return distributed_ != nullptr; }
  /// With `on`, the density and velocity are stored only by the steps that are seen; in
  /// between they keep those of the last seen step (the distributions' bits are the same).
  /// Off by default: every step stores them. Distributed steps store them every step.
  void setFieldsWhenSeenOnly(bool on) { fieldsWhenSeenOnly_ = on; }
  bool fieldsWhenSeenOnly() const { return fieldsWhenSeenOnly_; }
  /// Whether the density and velocity are those of the last step: false after an unseen
  /// step with setFieldsWhenSeenOnly. makeCanonical does not change it (the fields of a
  /// step are computed by the step alone): a host that looks after an unseen step takes
  /// one more step as seen.
  bool fieldsCurrent() const { return fieldsCurrent_; }
  /// How many time steps one sweep over the storage may take (temporal blocking): 1, today's
  /// one step a sweep, by default; 0 chooses from the caches and the grid (cachedBlockLevels).
  /// The bits are the same for every count. Steps with interpolated walls or outflow edges,
  /// and distributed ones, take one step a sweep.
  void setStepsPerSweep(int steps) { stepsPerSweep_ = steps; }
  int stepsPerSweep() const { return stepsPerSweep_; }
  /// One time step; `seen`: someone may look at the storage afterwards, so it is left
  /// canonical. An empty grid is not stepped. A storage with heat steps its temperature after
  /// the flow, one step a sweep, storing the fields every step, on this process.
  void step(const FieldRefs& s, CollisionOperator op, double tau, bool seen);
  /// `count` time steps, in sweeps of up to stepsPerSweep: the bits of as many calls of step,
  /// the last one `seen` as there, the others not.
  void steps(const FieldRefs& s, CollisionOperator op, double tau, std::int64_t count, bool seen);
  /// Leaves the storage canonical, as everyone sees it.
  void makeCanonical(const FieldRefs& s);
  bool canonical() const { return layout_ == Layout::Canonical && !unstored_; }

private:
  // The passes after the streaming, each shared by the step's threads.
  static void afterStreaming(void* stepper, int thread);
  // The temperature's step after the flow's, on the step's threads.
  static void heatPhases(void* stepper, int thread);
  void heatStep(const FieldRefs& s);
  // Takes the types and the passes' links again where they changed (local steps).
  void prepare(const FieldRefs& s);
  // `count` steps on the processes, at most `most` between two exchanges; the storage is
  // taken again after a change and written back when `seen`.
  void distributedSteps(const FieldRefs& s, CollisionOperator op, double tau, std::int64_t count, int most, bool seen);

  std::unique_ptr<DistributedStepper> distributed_;  // before the pool it sizes
  OnePassStepper stepper_;                          // one thread when distributed: never used
  WallLinkPass walls_;
  OutflowPass outflow_;
  HeatPass heat_;
  const FieldRefs* refs_ = nullptr;  // the storage of the heat pass under way
  Layout layout_ = Layout::Canonical;
  bool typesChanged_ = true;
  double* f_ = nullptr;  // the storage of the pass under way
  bool unstored_ = false;  // distributed steps since the storage was last written back
  bool fieldsWhenSeenOnly_ = false;
  bool fieldsCurrent_ = true;
  int stepsPerSweep_ = 1;
};

/// The steps a sweep takes when left to choose: as many as keep a thread's columns of every
/// step in flight (about two columns a step) in its share of the caches, up to 8; 1 where the
/// whole grid stays in the caches anyway.
int cachedBlockLevels(int nx, int ny, int threads);

}  // namespace Hydrova::LB::detail
