#pragma once
// A flow that no process holds whole, for grids beyond one process's memory: every process
// of a Session makes the same BandedFlow together, builds only its band's cells (from a
// geometry it is asked for column by column) and steps it, with the bits of the whole grid
// stepped by one process. Measurements and pictures take what they need from the bands
// (gatherFields for the density and velocity of the whole grid on the first process, or a
// band's own fields where each process writes its part).
//
// Every call below is collective: each process of the session makes it, in the same order.
// A process that fails (its band does not fit) ends the job with a message naming it.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "hydrova/contracts/GeoMatrix.hpp"
#include "hydrova/core/CollisionOperator.hpp"
#include "hydrova/core/FlowAdditions.hpp"
#include "hydrova/core/FlowSolver.hpp"
#include "hydrova/distributed/ColumnBands.hpp"
#include "hydrova/distributed/Session.hpp"
#include "hydrova/lattice/OutflowEdges.hpp"
#include "hydrova/lattice/WallLinks.hpp"

namespace Hydrova::Distributed {

/// The cells of the grid's columns [x0, x1) (0 <= x0 < x1 <= nx), as a matrix of x1 - x0
/// columns and the grid's rows: column 0 of it is grid column x0.
using ColumnGeometry = std::function<Geometries::GeoMatrix(int x0, int x1)>;

/// What the whole run has beside its cells; the same on every process.
struct BandedRunSetting {
  int nx = 0, ny = 0;
  double originX = 0.0, originY = 0.0, spacing = 1.0;  // the geometry's world placement
  double nue = 0.1;
  LB::CollisionOperator collision = LB::CollisionOperator::BGK;
  int threads = 1;  // each process's
  LB::Periodicity periodic{};
  double forceX = 0.0, forceY = 0.0;  // a uniform body force, (0, 0) none
  LB::InterpolatedWalls walls;         // links in grid columns
  LB::OutflowEdges outflow;
};

class BandedFlow {
public:
  /// Splits the grid among the session's processes (ColumnBands.hpp) and builds this one's
  /// band from `geometry`: a FlowSolver of the band's columns and its ghosts, at rest.
  /// std::invalid_argument on every process for a setting the flow refuses (its tau rule).
  BandedFlow(const Session& session, const BandedRunSetting& setting, const ColumnGeometry& geometry);
  ~BandedFlow();
  BandedFlow(const BandedFlow&) = delete;
  BandedFlow& operator=(const BandedFlow&) = delete;

  /// Resumes a checkpoint (of any run: one process's or a BandedFlow's on any count), each
  /// process reading its band's columns. LB::CheckpointError on every process when the file
  /// is not a whole checkpoint for one of them, or holds a body force per cell (a banded run
  /// takes a uniform one).
  static std::unique_ptr<BandedFlow> resume(const Session& session, const std::string& path, int threads);
  /// Writes the whole flow as one checkpoint, the file one process's flow of the same state
  /// would write (LB::SaveFlowCheckpoint), from the first process, each band sending its
  /// columns in turn; `timeSteps` and `record` as there. LB::CheckpointError on every process
  /// when it cannot be written (nothing at `path` changed).
  void save(const std::string& path, std::int32_t timeSteps, const std::string& record = {}) const;

  /// Runs `steps` time steps on every band.
  void advance(std::int64_t steps);
  std::int64_t steps() const { return steps_; }

  /// This process's band (none for a process beyond the split: then band() is empty) and
  /// its flow, whose column c is grid column band().firstStoredColumn() + c.
  bool hasBand() const { return flow_ != nullptr; }
  const ColumnBand& band() const { return band_; }
  const LB::FlowSolver& bandFlow() const { return *flow_; }
  /// The density and velocity of the whole grid, on the first process (left empty on the
  /// others), as one process's flow would hold them.
  void gatherFields(LB::ScalarField& rho, LB::ScalarField& ux, LB::ScalarField& uy) const;

private:
  struct Band;
  BandedRunSetting setting_;
  ColumnGeometry geometry_;
  ColumnBand band_;
  int bands_ = 1;
  int nx_ = 0, ny_ = 0;
  std::int64_t steps_ = 0;
  std::unique_ptr<LB::FlowSolver> flow_;
  std::unique_ptr<Band> stepping_;
};

}  // namespace Hydrova::Distributed
