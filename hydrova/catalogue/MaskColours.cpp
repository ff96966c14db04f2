#include "hydrova/catalogue/MaskColours.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "hydrova/lattice/CellType.hpp"

namespace Hydrova::Catalogue {

MaskColour maskColourOf(double t) {
  const MaskCell cell = LB::isWallCode(t)                     ? MaskCell::Wall
                        : t == LB::CellType::VelocityBoundary ? MaskCell::Inlet
                        : t == LB::CellType::DensityBoundary  ? MaskCell::Outlet
                        : t == LB::CellType::Inactive         ? MaskCell::Inactive
                                                              : MaskCell::Fluid;
  for (const MaskColour& c : maskColourTable)
    if (c.cell == cell) return c;
  return maskColourTable[0];
}

std::optional<MaskCell> maskCellOf(int red, int green, int blue, bool& snapped) {
  snapped = false;
  for (const MaskColour& c : maskColourTable)
    if (red == c.r && green == c.g && blue == c.b) return c.cell;
  snapped = true;
  const double r = red, g = green, b = blue;
  // Gray itself first: it also lies half-way between black and white.
  if (std::abs(r - 128) <= 8 && std::abs(g - 128) <= 8 && std::abs(b - 128) <= 8) return MaskCell::Inactive;
  std::optional<MaskCell> best;
  double bestDistance = maskSnapDistance;
  const std::size_t codes = maskColourTable.size();
  for (std::size_t i = 0; i < codes; ++i)
    for (std::size_t j = i; j < codes; ++j) {
      const MaskColour &ci = maskColourTable[i], &cj = maskColourTable[j];
      // The blend t * ci + (1 - t) * cj nearest to the pixel.
      const double dr = double(ci.r) - cj.r, dg = double(ci.g) - cj.g, db = double(ci.b) - cj.b;
      const double len2 = dr * dr + dg * dg + db * db;
      const double t =
          len2 > 0 ? std::clamp(((r - cj.r) * dr + (g - cj.g) * dg + (b - cj.b) * db) / len2, 0.0, 1.0) : 1.0;
      const double er = cj.r + t * dr - r, eg = cj.g + t * dg - g, eb = cj.b + t * db - b;
      const double distance = std::sqrt(er * er + eg * eg + eb * eb);
      if (distance < bestDistance) {
        bestDistance = distance;
        best = t >= 0.5 ? ci.cell : cj.cell;
      }
    }
  if (!best) snapped = false;
  return best;
}

}  // namespace Hydrova::Catalogue
