#pragma once
// A temperature carried by the flow, from Python: its setting with the thermal conditions
// of the cells as arrays [x, y], the temperature and the heat into the fluid as copies of
// one moment, and the measurements of heated bodies. The library's refusals
// (std::invalid_argument) reach Python as ValueError with its text; the module checks only
// what the library would take silently (a condition that is no code).

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <optional>
#include <utility>
#include <vector>

#include <hydrova/analysis/Heat.hpp>
#include <hydrova/core/Heat.hpp>

#include "Simulation.hpp"

namespace Hydrova::Python {

/// A heat setting as Python reads it back: its per-cell fields as arrays of the grid's shape.
struct HeatView {
  LB::HeatSetting setting;
  int nx = 0, ny = 0;
};

/// The fields of a heat setting, each an array of the grid's shape or None (empty).
struct HeatFields {
  py::object condition, value, initialTemperature;
};

void setHeat(Simulation& sim, double diffusivity, std::pair<double, double> buoyancy, double referenceTemperature,
             const HeatFields& fields);
void clearHeat(Simulation& sim);
/// The setting of the flow's heat, none without.
std::optional<HeatView> heatOf(Simulation& sim);
/// New conditions and values of the cells (None: adiabatic, zeros), the temperature kept.
void setThermalConditions(Simulation& sim, const py::object& condition, const py::object& value);
/// Every Fluid cell's temperature set anew from an array of the grid's shape.
void setTemperature(Simulation& sim, const py::object& temperature);
/// Copies of one moment, [x, y]; ValueError without heat.
py::array_t<double> temperature(Simulation& sim);
py::array_t<double> heatIntoFluid(Simulation& sim);

/// The heated bodies of the geometry under the setting's conditions.
std::vector<LB::Analysis::HeatedBody> heatedBodies(Simulation& sim);
/// The Nusselt numbers of `body` in the last step: local along its surface, mean, the heat.
py::dict nusselt(Simulation& sim, const LB::Analysis::HeatedBody& body, double length, double temperatureDifference);
/// The heat into and out of the fluid in the last step, and their imbalance.
py::dict heatBalance(Simulation& sim);

}  // namespace Hydrova::Python
