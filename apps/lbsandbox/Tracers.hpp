#pragma once
// Particles carried by the flow, for the eye: fed in at the inlets (anywhere in the fluid
// where there is none), moved with the velocity at their places, and fed in again once they
// leave the flow. Every tracer lies where its nearest cell centre is a cell of the grid.

#include <cstdint>
#include <vector>

#include "apps/lbsandbox/GridPoint.hpp"
#include <hydrova/contracts/GeoMatrix.hpp>
#include <hydrova/lattice/Fields.hpp>

namespace Hydrova::Sandbox {

class Tracers {
public:
  /// Tracers kept at once.
  static constexpr std::size_t count = 2000;
  /// The most steps one move covers: after a long pause the tracers do not jump.
  static constexpr std::int64_t longestMove = 200;

  const std::vector<GridPoint>& points() const { return points_; }

  /// Feeds tracers in up to `count`, then moves each with the bilinear velocity at its place
  /// for the steps from the last move to `step` (none when the count went back, at most
  /// longestMove); one whose velocity is not finite, or that ends outside the grid or in a
  /// wall, is fed in again. The density, velocity and cell types are those of the flow that
  /// runs on `geometry`, read while no step writes them.
  void move(const LB::ScalarField& rho, const LB::ScalarField& ux, const LB::ScalarField& uy,
            const LB::ScalarField& types, const Geometries::GeoMatrix& geometry, std::int64_t step);
  /// Each tracer at its place on a grid of `ratio` old cells a new one (regridPoint).
  void regrid(double ratio);
  /// None left, to be fed in afresh at a new flow's inlets from its step 0.
  void clear();

private:
  // A random place in an inlet cell (velocity boundary), or in a fluid cell when there is none.
  GridPoint fedIn(const Geometries::GeoMatrix& geometry);
  int random(int n);

  std::vector<GridPoint> points_;
  std::int64_t step_ = 0;  // the step they were moved to
  std::uint32_t seed_ = 12345;
};

}  // namespace Hydrova::Sandbox
