#pragma once
// Three ways to hold a flow's storage: borrowed for stepping it, borrowed for looking at one
// moment of it, and copied.

#include "hydrova/core/FlowAdditions.hpp"
#include "hydrova/lattice/Fields.hpp"
#include "hydrova/lattice/OutflowEdges.hpp"
#include "hydrova/lattice/WallLinks.hpp"

namespace Hydrova::LB {

struct HeatState;

/// The storage one time step works on, borrowed from its owner: the five fields and the
/// sizes they have. The references stay valid until the owner replaces the storage (a
/// re-grid) or goes.
struct FieldRefs {
  DistributionField* f = nullptr;
  ScalarField* rho = nullptr;
  ScalarField* ux = nullptr;
  ScalarField* uy = nullptr;
  ScalarField* geomat = nullptr;
  int nx = 0;
  int ny = 0;
  /// Our additions, none by default: the edges that wrap, and a body force on the Fluid
  /// cells (both fields of the grid's size, or neither).
  Periodicity periodic{};
  const ScalarField* forceX = nullptr;
  const ScalarField* forceY = nullptr;
  /// The interpolated walls to apply after each streaming, or none (the staircase alone).
  const InterpolatedWalls* walls = nullptr;
  /// The open outflow edges to apply after that, or none.
  const OutflowEdges* outflow = nullptr;
  /// Where the storage is a band of a wider grid (a process's part of a distributed run): the
  /// grid column of its column 0 (negative for columns that wrap around from the grid's
  /// right) and the grid's width, for the wall links' test of which cells lie in the grid.
  /// 0 and 0: the storage is the whole grid.
  int gridColumn0 = 0;
  int gridWidth = 0;
  /// The temperature the steps carry, or none; with it, forceX and forceY are its fields.
  HeatState* heat = nullptr;
};

/// The whole state of one moment between two steps, borrowed for the length of a look: the
/// distributions after the step, the density and velocity of that step, the cell types. For
/// measurements (forces, probes) that need values of one moment.
struct FlowState {
  int nx = 0;
  int ny = 0;
  const DistributionField& f;
  const ScalarField& rho;
  const ScalarField& ux;
  const ScalarField& uy;
  const ScalarField& types;
  /// The temperature the flow carries, or none.
  const HeatState* heat = nullptr;
};

/// A copy of the density, velocity and cell-type fields of one moment between two steps.
struct FieldSnapshot {
  int nx = 0;
  int ny = 0;
  ScalarField rho, ux, uy, types;
};

}  // namespace Hydrova::LB
