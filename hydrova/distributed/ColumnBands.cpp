/*
 * Works out which columns each band owns and where it needs ghosts; an outflow edge on a wrapping
 * side forces a single band.
 */
#include "hydrova/distributed/ColumnBands.hpp"

#include <algorithm>

#include "hydrova/lattice/OutflowEdges.hpp"

namespace Hydrova::Distributed {

std::vector<ColumnBand> splitColumns(int nx, int processes, bool wrapsInX) {
  // With 11 columns and 4 processes, 11 / 4 allows two bands; the remainder of 1 widens the first,
  // giving [0, 6) and [6, 11).
  const int bands = std::max(1, std::min(processes, nx / narrowestBand));
  std::vector<ColumnBand> out;
  if (bands == 1) {
    out.push_back({0, std::max(nx, 0), 0, 0});
    return out;
  }
  const int base = nx / bands, wider = nx % bands;
  int x = 0;
  for (int b = 0; b < bands; ++b) {
    ColumnBand band;
    band.x0 = x;
    band.x1 = x + base + (b < wider ? 1 : 0);
    band.leftGhosts = (b > 0 || wrapsInX) ? ghostColumns : 0;
    band.rightGhosts = (b + 1 < bands || wrapsInX) ? ghostColumns : 0;
    x = band.x1;
    out.push_back(band);
  }
  return out;
}

std::vector<ColumnBand> splitColumns(int nx, int processes, const LB::FieldRefs& s) {
  if (s.periodic.x && s.outflow != nullptr)
    for (const LB::ConvectiveOutflow& e : s.outflow->edges)
      if (e.edge == LB::GridEdge::Left || e.edge == LB::GridEdge::Right) return splitColumns(nx, 1, true);
  return splitColumns(nx, processes, s.periodic.x);
}

}  // namespace Hydrova::Distributed
