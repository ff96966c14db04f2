#pragma once
// Internal to the core. The temperature's part of a time step, after the flow's: each Fluid
// cell collides its five populations with the velocity the flow's step gave it and sends them
// to its neighbours, then the links to cells that are not Fluid, to the grid's edges and
// across the edges that wrap return what the walls, inlets and outlets give. The one home of
// those rules; heatStepPlain states them cell by cell, as the reference of the fast pass.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "hydrova/core/FlowState.hpp"
#include "hydrova/core/Heat.hpp"

namespace Hydrova::LB::detail {

class HeatPass {
public:
  /// Takes the cell types, conditions and edges of the storage for `threads` threads.
  void prepare(const FieldRefs& s, int threads);
  /// Whether prepare must run again: other storage, other edges that wrap, other threads.
  bool stale(const FieldRefs& s, int threads) const {
    return s.heat != heat_ || s.nx != nx_ || s.ny != ny_ || s.periodic != periodic_ || threads != threads_;
  }
  /// Phase one on thread t of `threads`: the sweep over its columns.
  void sweep(const FieldRefs& s, int t, int threads) const;
  /// Phase two, after every thread's sweep: the links and the wrapped edges. The caller
  /// flips the placement once every thread is done.
  void boundaries(const FieldRefs& s, int t, int threads) const;

  enum class Rule : std::uint8_t { Bounce, HoldTemperature, GiveFlux, InletTemperature, ZeroGradient };
  struct Link {
    // For a step from each placement (even, odd): where what the Fluid cell sent over the
    // link lies, where what it sent the opposite way lies (for ZeroGradient), and where the
    // returned population goes.
    struct Slots {
      std::size_t arrive = 0, sent = 0, own = 0;
    };
    Slots at[2];
    std::size_t owner = 0;    // the cell the link's heat is counted to (x * ny + y)
    std::size_t velocity = 0; // for InletTemperature: the inlet cell (x * ny + y)
    int returned = 0;         // the direction of the returned population
    Rule rule = Rule::Bounce;
    double value = 0.0;
  };

private:
  std::vector<std::uint8_t> fluid_;         // nx * ny: 1 where the cell is Fluid
  std::vector<Link> links_;                 // by owner, in cell order, then by direction
  std::vector<std::size_t> linkSplit_;      // threads + 1 bounds in links_, at owner changes
  std::vector<std::pair<std::size_t, std::size_t>> wraps_[2];  // (from, to) after an even, an odd step
  const HeatState* heat_ = nullptr;  // what prepare took
  int nx_ = 0, ny_ = 0, threads_ = 0;
  Periodicity periodic_{};
};

/// Every population that arrives, by the rules of HeatPass, and the heat and force they
/// leave: cell by cell on the calling thread, for the plain path of the worker and as the
/// fast pass's reference. The storage's heat must be set.
void heatStepPlain(const FieldRefs& s);

/// What arrives at a Fluid cell over one link by `rule`: `sent` is what the cell sent over it,
/// `own` what it sent the opposite way, `geq` the inlet's equilibrium population for it.
inline double heatReturned(HeatPass::Rule rule, double value, double sent, double own, double geq) {
  switch (rule) {
    case HeatPass::Rule::Bounce: return sent;
    case HeatPass::Rule::HoldTemperature: return value * LBCONSTANTS::OneOverThree - sent;
    case HeatPass::Rule::GiveFlux: return sent + value;
    case HeatPass::Rule::InletTemperature: return geq;
    case HeatPass::Rule::ZeroGradient: return own;
  }
  return sent;
}

/// The rule a link from a Fluid cell to a cell of type `type` with `condition` follows.
HeatPass::Rule heatRule(double type, double condition);

/// The buoyancy force of temperature t (x or y part): base + buoyancy * (t - reference).
inline double heatForce(double base, double buoyancy, double t, double reference) {
  return base + buoyancy * (t - reference);
}

}  // namespace Hydrova::LB::detail
