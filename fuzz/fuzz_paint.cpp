// The paint operations with any view (negative, huge, inverted ranges), scaling, level
// count, quantity flags and transform (NaN, infinities, huge entries), over any field
// values, onto the recording surface and onto a Qt surface on a small image. The live
// fields are the simulation's right after construction, which copies the matrix's Rho, Ux
// and Uy layers into every cell, so the matrix decides them.
//
// Expected outcomes: std::out_of_range from the vector plots for a view outside the grid;
// reports through the ErrorReporter from the colour plots. Anything else that leaves a
// paint operation, a crash, a sanitizer report or a hang is a finding.
//
// Input: the matrix (FuzzInput::matrix, at most 16 x 16); a byte whose bit 0 paints with a
// plain matrix of other sizes (the two sizes follow) instead of the simulation's; the
// number of paints (1 + byte % 4); per paint a byte (bits 0-1: PaintVectors,
// PaintColVectors, PaintField, PaintIsolines; bit 2: onto the Qt surface), minX, maxX,
// minY, maxY (FuzzInput::coordinate), the scaling (coordinate), the level count (a
// byte below 0xf0: -2 .. 237; above it any four bytes), the quantity flags (a byte
// below 0xf0: its low six bits; above it any four bytes) and the transform.

#include <QImage>

#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>

#include <hydrova/contracts/SimTypeFlags.hpp>
#include "fuzz/FuzzInput.hpp"
#include <hydrova/host/ErrorReporter.hpp>
#include <hydrova/host/RecordingSurface.hpp>
#include <hydrova/simulation/LBComputationMCNative.hpp>
#include <hydrova/visualisation/LBVisComputationMCNative.hpp>
#include <hydrova/visualisation/qt/QtSurface.hpp>

using namespace Hydrova;
using Fuzz::check;
using Geometries::GeoMatrix;
using Host::RecordedCall;

namespace {

enum class Paint { Vectors, ColVectors, Field, Isolines };

// A level count of isolines: draws about one segment per level and triangle it crosses,
// so it is kept to a few hundred unless the raw bytes ask for more; a huge count over a
// wide range is work in proportion to what it draws, not a finding.
std::int32_t levelCount(Fuzz::FuzzInput& in) {
  const std::uint8_t b = in.byte();
  if (b < 0xf0) return static_cast<std::int32_t>(b) - 2;
  const auto raw = static_cast<std::int32_t>(in.bits32());
  return raw > 4096 ? 4096 : raw;
}

std::int32_t flags(Fuzz::FuzzInput& in) {
  const std::uint8_t b = in.byte();
  return b < 0xf0 ? (b & 0x3f) : static_cast<std::int32_t>(in.bits32());
}

bool inside(std::int32_t lo, std::int32_t hi, int n) { return lo >= 0 && hi <= n; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Fuzz::FuzzInput in(data, size);
  const GeoMatrix geo = in.matrix(16);
  std::optional<GeoMatrix> other;
  if (in.byte() & 1) {
    const int sx = in.size(16), sy = in.size(16);
    other.emplace(sx, sy);
  }
  const GeoMatrix& painted = other ? *other : geo;

  int reports = 0, ranges = 0;
  Host::ScopedErrorReporter reporter([&reports](const std::string&, const std::string&) { ++reports; });
  LB::MC::LBComputationMCNative sim(geo, 1.0 / 6.0, 1);
  LB::MC::LBVisComputationMCNative vis(sim);
  vis.add_ValuesChanged([&ranges](Host::Object&, const LB::Core::ValuesChangedEventArgs&) { ++ranges; });
  const bool fieldsFit = painted.SizeX() == sim.nx() && painted.SizeY() == sim.ny();

  QImage image(16, 16, QImage::Format_RGB32);
  image.fill(0);
  Host::QtSurface qt(image);

  const int paints = 1 + in.byte() % 4;
  for (int k = 0; k < paints; ++k) {
    const std::uint8_t what = in.byte();
    const auto op = static_cast<Paint>(what & 3);
    const int nx = painted.SizeX(), ny = painted.SizeY();
    const std::int32_t minX = in.coordinate(nx), maxX = in.coordinate(nx);
    const std::int32_t minY = in.coordinate(ny), maxY = in.coordinate(ny);
    const std::int32_t scaling = in.coordinate(64);
    const std::int32_t numbIsos = levelCount(in);
    const auto typeFlags = static_cast<LB::Core::SimTypeFlags>(flags(in));
    const Geometries::GeoTransformMatrix worldToPanel = in.transform();

    Host::RecordingSurface recording;
    Host::DrawingSurface& g = (what & 4) ? static_cast<Host::DrawingSurface&>(qt) : recording;
    const bool viewInside = inside(minX, maxX, nx) && inside(minY, maxY, ny);
    const int reportsBefore = reports, rangesBefore = ranges;
    Host::RecordedCall::Kind kind = RecordedCall::Kind::IntLine;
    switch (op) {
      case Paint::Vectors:
      case Paint::ColVectors:
        try {
          if (op == Paint::Vectors)
            vis.PaintVectors(minX, maxX, minY, maxY, scaling, painted, g, worldToPanel);
          else
            vis.PaintColVectors(minX, maxX, minY, maxY, scaling, painted, g, worldToPanel);
        } catch (const std::out_of_range&) {
          check(!viewInside, "a vector plot refused a view inside the grid");
        }
        check(reports == reportsBefore, "a vector plot reported through the ErrorReporter");
        check(ranges == rangesBefore + (op == Paint::ColVectors && fieldsFit ? 1 : 0),
              "PaintColVectors did not report its range exactly once, or PaintVectors reported one");
        check(recording.calls.size() % 3 == 0, "an arrow without its three lines");
        break;
      case Paint::Field:
        vis.PaintField(minX, maxX, minY, maxY, typeFlags, painted, g, worldToPanel);
        // Measuring the squares reads cells (minX, minY) and (minX + 1, minY), which lie
        // outside for a view that starts in the last column or beyond the last row.
        if (viewInside && (minX == maxX || (std::int64_t{minX} + 1 < nx && minY < ny)))
          check(reports == reportsBefore, "PaintField failed on a view inside the grid");
        kind = RecordedCall::Kind::Fill;
        break;
      case Paint::Isolines:
        vis.PaintIsolines(minX, maxX, minY, maxY, numbIsos, typeFlags, painted, g, worldToPanel);
        if (viewInside) check(reports == reportsBefore, "PaintIsolines failed on a view inside the grid");
        kind = RecordedCall::Kind::FloatLine;
        break;
    }
    check(reports <= reportsBefore + 1 && ranges <= rangesBefore + 1, "more than one report or range per paint");
    for (const RecordedCall& c : recording.calls) check(c.kind == kind, "a paint drew with another kind of call");
    if (!fieldsFit) check(recording.calls.empty() && ranges == rangesBefore, "painted fields of another size");
  }
  return 0;
}
