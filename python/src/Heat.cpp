#include "Heat.hpp"

#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>

#include <hydrova/contracts/GeoMatrix.hpp>
#include <hydrova/lattice/ThermalCondition.hpp>

#include "Arguments.hpp"
#include "Arrays.hpp"

namespace Hydrova::Python {

using Geometries::GeoLayer;
using LB::HeatSetting;
using LB::ScalarField;
using LB::ThermalCondition;
namespace Analysis = LB::Analysis;

namespace {

// A per-cell field of the setting, x-major as the library keeps it; None: empty.
std::vector<double> heatField(const py::object& values, const char* name, int nx, int ny) {
  if (values.is_none()) return {};
  const DoubleArray a = asField(values, name, nx, ny);
  return {a.data(), a.data() + a.size()};
}

// The library takes any other code as adiabatic; here it is more likely a mistake.
void checkConditionCodes(const std::vector<double>& condition, int ny) {
  for (std::size_t k = 0; k < condition.size(); ++k) {
    const double c = condition[k];
    if (c != ThermalCondition::Adiabatic && c != ThermalCondition::FixedTemperature && c != ThermalCondition::FixedFlux)
      throw py::value_error("condition: cell (" + std::to_string(k / static_cast<std::size_t>(ny)) + ", " +
                            std::to_string(k % static_cast<std::size_t>(ny)) + ") holds " + std::to_string(c) +
                            ", not a thermal condition (0 adiabatic, 1 fixed temperature, 2 fixed flux)");
  }
}

py::array_t<double> heatCopy(const ScalarField& f, const char* what) {
  if (f.empty()) throw py::value_error(std::string(what) + ": the flow carries no temperature (set_heat first)");
  return toArray(f);
}

ScalarField typesOf(const Geometries::GeoMatrix& geo) {
  ScalarField types(geo.SizeX(), geo.SizeY());
  for (int x = 0; x < geo.SizeX(); ++x)
    for (int y = 0; y < geo.SizeY(); ++y) types[x][y] = geo.Matrix(x, y, GeoLayer::Type);
  return types;
}

HeatSetting settingOf(Simulation& sim, const char* what) {
  std::optional<HeatSetting> h = sim.blocking([&] { return sim.library().Heat(); });
  if (!h) throw py::value_error(std::string(what) + ": the flow carries no temperature (set_heat first)");
  return std::move(*h);
}

ScalarField intoFluidOf(Simulation& sim) {
  return sim.blocking([&] { return sim.library().HeatIntoFluid(); });
}

}  // namespace

void setHeat(Simulation& sim, double diffusivity, std::pair<double, double> buoyancy, double referenceTemperature,
             const HeatFields& fields) {
  const int nx = sim.library().nx(), ny = sim.library().ny();
  HeatSetting h;
  h.diffusivity = diffusivity;
  h.buoyancyX = buoyancy.first;
  h.buoyancyY = buoyancy.second;
  h.referenceTemperature = referenceTemperature;
  h.condition = heatField(fields.condition, "condition", nx, ny);
  h.value = heatField(fields.value, "value", nx, ny);
  h.initialTemperature = heatField(fields.initialTemperature, "initial_temperature", nx, ny);
  checkConditionCodes(h.condition, ny);
  sim.blocking([&] { sim.library().SetHeat(std::move(h)); });
}

void clearHeat(Simulation& sim) {
  sim.blocking([&] { sim.library().ClearHeat(); });
}

std::optional<HeatView> heatOf(Simulation& sim) {
  std::optional<HeatView> view;
  sim.blocking([&] {
    if (std::optional<HeatSetting> h = sim.library().Heat())
      view = HeatView{std::move(*h), sim.library().nx(), sim.library().ny()};
  });
  return view;
}

void setThermalConditions(Simulation& sim, const py::object& condition, const py::object& value) {
  const int nx = sim.library().nx(), ny = sim.library().ny();
  std::vector<double> c = heatField(condition, "condition", nx, ny), v = heatField(value, "value", nx, ny);
  checkConditionCodes(c, ny);
  sim.blocking([&] { sim.library().SetThermalConditions(std::move(c), std::move(v)); });
}

void setTemperature(Simulation& sim, const py::object& temperature) {
  const int nx = sim.library().nx(), ny = sim.library().ny();
  const DoubleArray a = asField(temperature, "temperature", nx, ny);
  ScalarField t(nx, ny);
  if (t.size() > 0) std::memcpy(t.data(), a.data(), sizeof(double) * t.size());
  sim.blocking([&] { sim.library().SetTemperature(t); });
}

py::array_t<double> temperature(Simulation& sim) {
  return heatCopy(sim.blocking([&] { return sim.library().Temperature(); }), "temperature");
}

py::array_t<double> heatIntoFluid(Simulation& sim) { return heatCopy(intoFluidOf(sim), "heat_into_fluid"); }

std::vector<Analysis::HeatedBody> heatedBodies(Simulation& sim) {
  const HeatSetting h = settingOf(sim, "heated_bodies");
  const auto geo = sim.currentGeometry();
  const WithoutGil released;
  return Analysis::heatedBodies(typesOf(*geo), h.condition, h.value);
}

py::dict nusselt(Simulation& sim, const Analysis::HeatedBody& body, double length, double temperatureDifference) {
  checkPositive(length, "length");
  if (!std::isfinite(temperatureDifference) || temperatureDifference == 0.0)
    throw py::value_error("temperature_difference " + std::to_string(temperatureDifference) +
                          ": a finite number other than 0");
  const double diffusivity = settingOf(sim, "nusselt").diffusivity;
  const Analysis::Nusselt n =
      Analysis::nusseltOf(body, intoFluidOf(sim), length, diffusivity, temperatureDifference);
  py::array_t<double> local(static_cast<py::ssize_t>(n.local.size()));
  if (!n.local.empty()) std::memcpy(local.mutable_data(), n.local.data(), sizeof(double) * n.local.size());
  py::dict d;
  d["local"] = local;
  d["mean"] = n.mean;
  d["heat"] = n.heat;
  return d;
}

py::dict heatBalance(Simulation& sim) {
  const ScalarField into = intoFluidOf(sim);
  if (into.empty()) throw py::value_error("heat_balance: the flow carries no temperature (set_heat first)");
  const Analysis::HeatBalance b = Analysis::heatBalance(into);
  py::dict d;
  d["in"] = b.in;
  d["out"] = b.out;
  d["imbalance"] = b.imbalance();
  return d;
}

}  // namespace Hydrova::Python
