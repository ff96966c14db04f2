#pragma once
// The host-facing visualisation object: draws the live flow of one simulation onto the
// host's drawing surface as arrows, coloured cells or isolines, and reports the value
// range of every colour plot through ValuesChanged.

#include <cstdint>
#include <optional>

#include "hydrova/contracts/GeoMatrix.hpp"
#include "hydrova/contracts/GeoTransformMatrix.hpp"
#include "hydrova/contracts/ILBVisComputation.hpp"
#include "hydrova/contracts/SimTypeFlags.hpp"
#include "hydrova/contracts/ValuesChangedEventArgs.hpp"
#include "hydrova/host/DrawingSurface.hpp"
#include "hydrova/host/Events.hpp"
#include "hydrova/lattice/Fields.hpp"
#include "hydrova/simulation/LBComputationMCNative.hpp"
#include "hydrova/core/ColourScale.hpp"

namespace Hydrova::LB::MC {

/// Paints the live fields of one simulation. The painters take no lock: while a worker
/// runs they read values of different time steps (each one whole), so a value may lie
/// outside the range reported for the same picture; it is then drawn at the nearer end
/// of the colour scale, or skipped where it would not give a drawable position.
///
/// Every paint operation draws nothing, reads nothing and reports nothing when the
/// simulation holds no field storage of the matrix's size (after a failed geometry
/// update, or when handed another simulation's matrix).
class LBVisComputationMCNative : public Host::Object, public Core::ILBVisComputation {
public:
  /// Binds to `lbComp` for life; `lbComp` must outlive this object.
  explicit LBVisComputationMCNative(const LBComputationMCNative& lbComp);

  /// Gray arrows over cells minX <= x < maxX, minY <= y < maxY, centred on each cell's
  /// panel point, twice the velocity times `scaling` long; Inactive cells and cells at
  /// rest get none. An arrow whose panel coordinates are not finite or do not fit a
  /// 32-bit integer (a diverged flow) is skipped. Failures pass to the caller.
  void PaintVectors(std::int32_t minX, std::int32_t maxX, std::int32_t minY, std::int32_t maxY,
                    std::int32_t scaling, const Geometries::GeoMatrix& geoMatrix, Host::DrawingSurface& g,
                    const Geometries::GeoTransformMatrix& worldToPanel) override;
  /// As PaintVectors, each arrow coloured by its speed relative to the largest speed of
  /// the whole grid, which is reported first as the range 0 .. largest speed.
  void PaintColVectors(std::int32_t minX, std::int32_t maxX, std::int32_t minY, std::int32_t maxY,
                       std::int32_t scaling, const Geometries::GeoMatrix& geoMatrix, Host::DrawingSurface& g,
                       const Geometries::GeoTransformMatrix& worldToPanel) override;
  /// Fills the cells strictly inside the view (its first and last column and row are left
  /// out) with the colour of the selected quantity, walls of every kind and Inactive cells excepted. The
  /// range over the Fluid cells of the whole grid is reported first; a flat range paints
  /// and reports nothing. `typeFlags` without any of the five quantity bits selects
  /// nothing: nothing is drawn or reported. Failures inside are reported through the
  /// ErrorReporter, and the call returns normally.
  void PaintField(std::int32_t minX, std::int32_t maxX, std::int32_t minY, std::int32_t maxY,
                  Core::SimTypeFlags typeFlags, const Geometries::GeoMatrix& geoMatrix, Host::DrawingSurface& g,
                  const Geometries::GeoTransformMatrix& worldToPanel) override;
  /// Isolines of the selected quantity at `numbIsos` equally spaced levels from its
  /// minimum to its maximum, each in the colour of its level; the range is reported first,
  /// at every call. `numbIsos` below 2 gives no level spacing: the range is reported and
  /// no line is drawn. `typeFlags` without any of the five quantity bits selects nothing:
  /// nothing is drawn or reported. Failures inside are reported through the ErrorReporter,
  /// and the call returns normally.
  void PaintIsolines(std::int32_t minX, std::int32_t maxX, std::int32_t minY, std::int32_t maxY,
                     std::int32_t numbIsos, Core::SimTypeFlags typeFlags, const Geometries::GeoMatrix& geoMatrix,
                     Host::DrawingSurface& g, const Geometries::GeoTransformMatrix& worldToPanel) override;

  // ---- Our additions: colour scales chosen by the caller ----

  /// The range of the quantity PaintField would show, over the cells whose values make its
  /// range (Fluid; for vorticity the interior ones), under `policy`; none when nothing is
  /// selected, the storage does not fit the matrix, or the range is flat.
  std::optional<ValueRange> FieldRange(Core::SimTypeFlags typeFlags, const Geometries::GeoMatrix& geoMatrix,
                                       const RangePolicy& policy) const;
  /// PaintField's cells coloured on `scale` instead of the field's own range: values beyond
  /// it saturate. Reports nothing through ValuesChanged; failures pass to the caller.
  void PaintFieldScaled(std::int32_t minX, std::int32_t maxX, std::int32_t minY, std::int32_t maxY,
                        Core::SimTypeFlags typeFlags, const Geometries::GeoMatrix& geoMatrix, Host::DrawingSurface& g,
                        const Geometries::GeoTransformMatrix& worldToPanel, const ColourScale& scale);
  /// PaintIsolines with `numbIsos` levels equally spaced over the range of `scale`, each in
  /// its colour there; reports nothing; failures pass to the caller.
  void PaintIsolinesScaled(std::int32_t minX, std::int32_t maxX, std::int32_t minY, std::int32_t maxY,
                           std::int32_t numbIsos, Core::SimTypeFlags typeFlags, const Geometries::GeoMatrix& geoMatrix,
                           Host::DrawingSurface& g, const Geometries::GeoTransformMatrix& worldToPanel,
                           const ColourScale& scale);

  /// Subscribes `eh`; a handler added twice is called twice.
  void add_ValuesChanged(Core::ValuesChangedEventHandler eh) override { ValuesChanged.add(std::move(eh)); }
  /// Removes the most recently added subscription equal to `eh`, if any.
  void remove_ValuesChanged(const Core::ValuesChangedEventHandler& eh) override { ValuesChanged.remove(eh); }

  /// The colour scale of every coloured plot: blue at minVal through cyan, green and
  /// yellow to red at maxVal (a value above maxVal raises it to the value); black when
  /// maxVal is below 1e-08 or the position on the scale is not a number. Public so that
  /// a host can draw a legend that matches the plot.
  static Host::Color calcColor(double minVal, double maxVal, double val);

protected:
  /// Calls every subscriber with `sender` and `e`, in order of subscription, under the
  /// event's lock.
  void raise_ValuesChanged(Host::Object& sender, const Core::ValuesChangedEventArgs& e) {
    ValuesChanged.raise(sender, e);
  }
  /// Raises ValuesChanged with this object as sender, if anyone subscribed.
  void OnValuesChanged(const Core::ValuesChangedEventArgs& ve) {
    if (!ValuesChanged.empty()) raise_ValuesChanged(*this, ve);
  }

private:
  struct DisplayField;
  struct CellSquare {
    double size = 0.0, half = 0.0;
  };

  static CellSquare cellSquare(std::int32_t minX, std::int32_t maxX, std::int32_t minY,
                               const Geometries::GeoMatrix& geoMatrix,
                               const Geometries::GeoTransformMatrix& worldToPanel);
  template <class ColourFn>
  void fillCells(const DisplayField& d, const CellSquare& square, std::int32_t minX, std::int32_t maxX,
                 std::int32_t minY, std::int32_t maxY, const Geometries::GeoMatrix& geoMatrix, Host::DrawingSurface& g,
                 const Geometries::GeoTransformMatrix& worldToPanel, ColourFn colour) const;
  template <class ColourFn>
  void drawIsolines(const DisplayField& d, double minimum, double maximum, std::int32_t minX, std::int32_t maxX,
                    std::int32_t minY, std::int32_t maxY, std::int32_t numbIsos,
                    const Geometries::GeoMatrix& geoMatrix, Host::DrawingSurface& g,
                    const Geometries::GeoTransformMatrix& worldToPanel, bool clampLevels, ColourFn colour) const;
  // The temperature for a plot of it (a copy of one moment), empty for other quantities.
  ScalarField temperatureFor(Core::SimTypeFlags typeFlags) const;
  DisplayField calcDisplayField(Core::SimTypeFlags typeFlags, const Geometries::GeoMatrix& geoMatrix,
                                ScalarField temperature) const;
  bool holdsFieldsOf(const Geometries::GeoMatrix& geoMatrix) const;
  void paintArrows(std::int32_t minX, std::int32_t maxX, std::int32_t minY, std::int32_t maxY,
                   std::int32_t scaling, const Geometries::GeoMatrix& geoMatrix, Host::DrawingSurface& g,
                   const Geometries::GeoTransformMatrix& worldToPanel, const double* maxSpeed);

  Host::Event<Core::ValuesChangedEventArgs> ValuesChanged;
  const LBComputationMCNative& lbComputation;
};

}  // namespace Hydrova::LB::MC
