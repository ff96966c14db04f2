#pragma once
// How a distributed run splits its grid: bands of whole columns, one a process, each with
// copies of its neighbours' nearest columns (ghost columns) that are refreshed after every
// step. No MPI here: the rule is the same for every transport and is tested on its own.

#include <vector>

#include "hydrova/core/FlowState.hpp"

namespace Hydrova::Distributed {

/// Ghost columns on each side of a band. One step reaches two columns: a quadratic wall link
/// reads its cell's neighbour's streamed value, which came from one further; the outflow
/// edges read within their column. So a band's own columns are exact after a step when its
/// two ghost columns were before it.
inline constexpr int ghostColumns = 2;
/// The narrowest band: ghosts then come from the next band alone, and no column of the grid
/// appears twice in one band, also where the grid wraps around with two bands.
inline constexpr int narrowestBand = 2 * ghostColumns;

/// The columns [x0, x1) of the grid that a band owns and the ghost columns it holds beside
/// them (0 at an edge of the grid that does not wrap).
struct ColumnBand {
  int x0 = 0, x1 = 0;
  int leftGhosts = 0, rightGhosts = 0;
  int width() const { return x1 - x0; }
  /// The band's storage: its ghosts and its own columns.
  int storedColumns() const { return leftGhosts + width() + rightGhosts; }
  /// The grid column of stored column 0 (negative where the left ghosts wrap around).
  int firstStoredColumn() const { return x0 - leftGhosts; }
};

/// Splits a grid of nx columns into at most `processes` bands as even as possible (the first
/// nx % bands one column wider), each at least narrowestBand wide; a single band, holding
/// the whole grid without ghosts, where it cannot be split or `periodic` cannot be split
/// exactly (an outflow edge on an edge that wraps: the grid's edge columns then differ from
/// a band's).
std::vector<ColumnBand> splitColumns(int nx, int processes, const LB::FieldRefs& s);
std::vector<ColumnBand> splitColumns(int nx, int processes, bool wrapsInX);

}  // namespace Hydrova::Distributed
