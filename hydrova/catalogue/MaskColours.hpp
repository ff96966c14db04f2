#pragma once
// The colour code of mask images: which colour is which kind of cell, for every program that
// reads or writes a mask (from a file, or from a web page's canvas), and how a pixel off the
// code (an anti-aliased edge, a photo of a drawing) is read.

#include <array>
#include <cstdint>
#include <optional>

namespace Hydrova::Catalogue {

enum class MaskCell { Fluid, Wall, Inlet, Outlet, Inactive };

struct MaskColour {
  MaskCell cell;
  std::uint8_t r, g, b;
};
/// White fluid, black wall, red inlet, blue outlet, gray #808080 inactive.
inline constexpr std::array maskColourTable{
    MaskColour{MaskCell::Fluid, 255, 255, 255}, MaskColour{MaskCell::Wall, 0, 0, 0},
    MaskColour{MaskCell::Inlet, 255, 0, 0}, MaskColour{MaskCell::Outlet, 0, 0, 255},
    MaskColour{MaskCell::Inactive, 128, 128, 128}};
/// The code in a person's words, for refusals.
inline constexpr const char* maskCodeText =
    "white fluid, black wall, red inlet, blue outlet, gray #808080 inactive";

/// How far (in RGB, Euclidean) a pixel may lie from a colour of the code, or from a blend
/// of two, and still be read as one.
inline constexpr double maskSnapDistance = 48.0;

/// The colour a cell type is saved in: the code has one colour for walls, so moving and slip
/// walls are saved as walls; an unknown code as fluid.
MaskColour maskColourOf(double cellType);

/// The kind of cell a pixel's colour codes: its own where it is a code colour; else the code
/// colour it is near, or of the two whose blend it is near the one it has more of, within
/// maskSnapDistance (`snapped` is then set); none beyond.
std::optional<MaskCell> maskCellOf(int r, int g, int b, bool& snapped);

}  // namespace Hydrova::Catalogue
