#pragma once
// Internal to the distributed run. One process's band of the grid: its own columns and its
// ghost columns, with the cell types, prescribed values, additions and a stepper of its own.

#include <cstddef>

#include "hydrova/core/CollisionOperator.hpp"
#include "hydrova/core/FlowState.hpp"
#include "hydrova/core/detail/TimeStepper.hpp"
#include "hydrova/distributed/ColumnBands.hpp"
#include "hydrova/lattice/Fields.hpp"

namespace Hydrova::Distributed::detail {

/// What every band of a run shares, as the first process sends it (plain values).
struct RunShape {
  int nx = 0, ny = 0;
  int periodicX = 0, periodicY = 0;
  int forced = 0;
  int wallScheme = 0;
  int walls = 0;  // links in the whole grid
  int outflowEdges = 0;
  int outflowEdge[4] = {0, 0, 0, 0};
  double outflowSpeed[4] = {0.0, 0.0, 0.0, 0.0};
  int threads = 1;
  int bands = 1;  // of the split, which every process makes alike from it
};

class BandFlow {
public:
  BandFlow(const ColumnBand& band, const RunShape& shape);

  const ColumnBand& band() const { return band_; }
  int ny() const { return ny_; }
  /// The storage, for the first process's copy and the messages: columns after columns.
  LB::DistributionField f;
  LB::ScalarField rho, ux, uy, geomat, forceX, forceY;
  LB::InterpolatedWalls walls;
  LB::OutflowEdges outflow;

  /// The run's links, in grid columns: the band keeps those it holds both ends of.
  void takeWalls(const LB::InterpolatedWalls& grid);
  /// After the storage was filled: the next step takes it.
  void filled() { stepper_.typesChanged(); }
  void step(LB::CollisionOperator op, double tau) { stepper_.step(refs(), op, tau, false); }
  /// `count` steps, in sweeps of as many as the ghosts carry (at most ghostColumns).
  void steps(LB::CollisionOperator op, double tau, int count) { stepper_.steps(refs(), op, tau, count, false); }
  void makeCanonical() { stepper_.makeCanonical(refs()); }
  int threads() const { return stepper_.threads(); }

  /// Doubles per column of the distributions and of a scalar field.
  std::size_t fColumn() const { return static_cast<std::size_t>(ny_) * LB::Q; }
  std::size_t scalarColumn() const { return static_cast<std::size_t>(ny_); }
  /// A stored column's distributions (stored column c, 0 is the first left ghost).
  double* fAt(int storedColumn) { return f.data() + static_cast<std::size_t>(storedColumn) * fColumn(); }

private:
  LB::FieldRefs refs();

  ColumnBand band_;
  int ny_;
  LB::Periodicity periodic_;
  bool forced_;
  int gridWidth_ = 0;
  LB::detail::TimeStepper stepper_;
};

}  // namespace Hydrova::Distributed::detail
