#pragma once
#include <cstdint>

#include "hydrova/contracts/GeoMatrix.hpp"
#include "hydrova/contracts/GeoTransformMatrix.hpp"
#include "hydrova/contracts/SimTypeFlags.hpp"
#include "hydrova/contracts/ValuesChangedEventArgs.hpp"
#include "hydrova/host/DrawingSurface.hpp"

namespace Hydrova::LB::Core {

/// Draws a simulation's live flow onto a drawing surface.
class ILBVisComputation {
public:
  virtual ~ILBVisComputation() = default;

  virtual void PaintVectors(std::int32_t minX, std::int32_t maxX, std::int32_t minY, std::int32_t maxY,
                            std::int32_t scaling, const Geometries::GeoMatrix& geoMatrix,
                            Host::DrawingSurface& g, const Geometries::GeoTransformMatrix& worldToPanel) = 0;
  virtual void PaintColVectors(std::int32_t minX, std::int32_t maxX, std::int32_t minY, std::int32_t maxY,
                               std::int32_t scaling, const Geometries::GeoMatrix& geoMatrix,
                               Host::DrawingSurface& g, const Geometries::GeoTransformMatrix& worldToPanel) = 0;
  virtual void PaintField(std::int32_t minX, std::int32_t maxX, std::int32_t minY, std::int32_t maxY,
                          SimTypeFlags typeFlags, const Geometries::GeoMatrix& geoMatrix,
                          Host::DrawingSurface& g, const Geometries::GeoTransformMatrix& worldToPanel) = 0;
  virtual void PaintIsolines(std::int32_t minX, std::int32_t maxX, std::int32_t minY, std::int32_t maxY,
                             std::int32_t numbIsos, SimTypeFlags typeFlags,
                             const Geometries::GeoMatrix& geoMatrix, Host::DrawingSurface& g,
                             const Geometries::GeoTransformMatrix& worldToPanel) = 0;

  virtual void add_ValuesChanged(ValuesChangedEventHandler eh) = 0;
  virtual void remove_ValuesChanged(const ValuesChangedEventHandler& eh) = 0;
};

}  // namespace Hydrova::LB::Core
