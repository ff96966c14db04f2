#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstring>
#include <optional>
#include <utility>

#include <hydrova/lattice/ThermalCondition.hpp>

#include "../Heat.hpp"
#include "../Simulation.hpp"
#include "Exports.hpp"

namespace Hydrova::Python {

using LB::ThermalCondition;
using LB::Analysis::HeatedBody;

namespace {

// A per-cell field of a setting read back: an array of the grid's shape, None when empty.
py::object heatArray(const std::vector<double>& v, int nx, int ny) {
  if (v.empty()) return py::none();
  py::array_t<double> a({nx, ny});
  std::memcpy(a.mutable_data(), v.data(), sizeof(double) * v.size());
  return a;
}

void exportHeatTypes(py::module_& m) {
  py::module_ thermal = m.def_submodule("thermal", "Thermal condition codes of a heat setting's condition array.");
  thermal.attr("ADIABATIC") = ThermalCondition::Adiabatic;
  thermal.attr("FIXED_TEMPERATURE") = ThermalCondition::FixedTemperature;
  thermal.attr("FIXED_FLUX") = ThermalCondition::FixedFlux;

  py::class_<HeatView>(m, "HeatSetting", "A flow's heat as set: its per-cell fields arrays [x, y], or None.")
      .def_property_readonly("diffusivity", [](const HeatView& h) { return h.setting.diffusivity; },
                             "cells² per step")
      .def_property_readonly("buoyancy",
                             [](const HeatView& h) { return std::pair{h.setting.buoyancyX, h.setting.buoyancyY}; },
                             "(bx, by): the force per unit of temperature above the reference")
      .def_property_readonly("reference_temperature", [](const HeatView& h) { return h.setting.referenceTemperature; })
      .def_property_readonly("condition", [](const HeatView& h) { return heatArray(h.setting.condition, h.nx, h.ny); })
      .def_property_readonly("value", [](const HeatView& h) { return heatArray(h.setting.value, h.nx, h.ny); })
      .def_property_readonly("initial_temperature",
                             [](const HeatView& h) { return heatArray(h.setting.initialTemperature, h.nx, h.ny); });

  py::class_<HeatedBody>(m, "HeatedBody",
                         "Connected cells of one fixed temperature or flux and value: a heated (or cooled) wall or "
                         "body.")
      .def_readonly("condition", &HeatedBody::condition, "its hydrova.thermal code")
      .def_readonly("value", &HeatedBody::value, "its temperature, or the heat each link gives per step")
      .def_property_readonly(
          "surface",
          [](const HeatedBody& b) {
            py::array_t<int> a({static_cast<py::ssize_t>(b.surface.size()), py::ssize_t(2)});
            auto rows = a.mutable_unchecked<2>();
            for (std::size_t k = 0; k < b.surface.size(); ++k) {
              rows(k, 0) = b.surface[k].first;
              rows(k, 1) = b.surface[k].second;
            }
            return a;
          },
          "Its cells that touch the fluid through a side, shape (k, 2) of (x, y), x outer and y inner.")
      .def("__repr__", [](const HeatedBody& b) {
        return "<hydrova.HeatedBody: condition " + std::to_string(static_cast<int>(b.condition)) + ", value " +
               std::to_string(b.value) + ", " + std::to_string(b.surface.size()) + " surface cells>";
      });
}

}  // namespace

void exportHeat(py::module_& m, py::class_<Simulation>& simulation) {
  exportHeatTypes(m);
  simulation
      .def(
          "set_heat",
          [](Simulation& sim, double diffusivity, std::pair<double, double> buoyancy, double reference,
             const py::object& condition, const py::object& value, const py::object& initial) {
            setHeat(sim, diffusivity, buoyancy, reference, {condition, value, initial});
          },
          py::arg("diffusivity"), py::arg("buoyancy") = std::pair{0.0, 0.0}, py::arg("reference_temperature") = 0.0,
          py::arg("condition") = py::none(), py::arg("value") = py::none(),
          py::arg("initial_temperature") = py::none(),
          "Carries a temperature with the flow from the next step on: diffusivity in (0, 0.5] cells² per step; "
          "buoyancy (bx, by) the force per unit of temperature above the reference, added to a uniform body "
          "force; condition (hydrova.thermal codes of the cells that are not Fluid; None: adiabatic), value (the "
          "fixed temperature, or the heat each link gives per step; None: zeros) and initial_temperature (None: "
          "the reference) arrays of the grid's shape. Steps with heat take one step a sweep.")
      .def("clear_heat", &clearHeat, "The flow without heat from the next step on.")
      .def_property_readonly("heat", &heatOf, "The heat setting (a HeatSetting), None without heat.")
      .def("set_thermal_conditions", &setThermalConditions, py::arg("condition"), py::arg("value") = py::none(),
           "New conditions and values of the cells from the next step on; the temperature stays.")
      .def("set_temperature", &setTemperature, py::arg("temperature"),
           "Every Fluid cell's temperature set anew, at the equilibrium of its velocity.")
      .def("temperature", &temperature,
           "A copy of the temperature [x, y] of one moment: Fluid cells theirs, fixed-temperature cells their "
           "value, others the reference.")
      .def("heat_into_fluid", &heatIntoFluid,
           "A copy [x, y] of one moment: per cell that is not Fluid the heat its links gave the fluid in the last "
           "step (negative: took), per Fluid cell on an open edge what came in across it; 0 elsewhere.")
      .def("heated_bodies", &heatedBodies,
           "The heated bodies of the geometry under the heat setting's conditions, in the order of their first "
           "cell, x outer and y inner.")
      .def("nusselt", &nusselt, py::arg("body"), py::arg("length"), py::arg("temperature_difference"),
           "The Nusselt numbers of a HeatedBody in the last step: 'local' along its surface (each cell's heat "
           "times length over diffusivity * temperature_difference), 'mean', and 'heat', what it gave the fluid.")
      .def("heat_balance", &heatBalance,
           "The heat that came into the fluid in the last step ('in' >= 0) and left it ('out' <= 0), and "
           "'imbalance', their sum over the larger of the two.");
}

}  // namespace Hydrova::Python
