#pragma once
// How a picture's colour scale is chosen for a quantity: a fixed range as given, else the
// whole range or the robust one (1 - 99 % of the Fluid cells, so lone cells at walls and
// corners do not set it; symmetric about zero for signed quantities), each flagged where the
// data goes beyond it. The one rule of every front end's pictures.

#include <functional>
#include <optional>

#include "hydrova/catalogue/Names.hpp"
#include <hydrova/core/ColourScale.hpp>

namespace Hydrova::Catalogue {

/// What a person chose of a scale.
struct ColourChoice {
  std::optional<LB::MC::ColourMap> map;
  std::optional<LB::MC::ValueRange> fixed;  ///< --range MIN,MAX
  bool full = false;                        ///< --range full: the whole range, as the library reports it
};

/// The range of the quantity's Fluid cells under a policy (none for a flat or empty field).
using RangeOf = std::function<std::optional<LB::MC::ValueRange>(const LB::MC::RangePolicy&)>;

/// The scale of quantity `q` whose values give `rangeOf`; none for a uniform quantity.
std::optional<LB::MC::ColourScale> shownScale(Quantity q, const RangeOf& rangeOf, const ColourChoice& choice);

}  // namespace Hydrova::Catalogue
