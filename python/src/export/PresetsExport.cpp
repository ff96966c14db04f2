// The catalogue's presets, in every build of the module; the PNG reader only where the
// programs are built (MaskExport.cpp).

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include <hydrova/catalogue/Limits.hpp>
#include <hydrova/catalogue/Presets.hpp>
#include <hydrova/catalogue/Viscosity.hpp>

#include <cmath>

#include "../Arguments.hpp"
#include "../Arrays.hpp"
#include "Exports.hpp"

namespace Hydrova::Python {

namespace {

struct Preset {
  Catalogue::FlowSetup setup;
  Catalogue::Physics physics;
};

Preset preset(const std::string& name, std::optional<std::pair<std::int64_t, std::int64_t>> size,
              std::optional<double> re, std::optional<double> u, const std::string& lid, std::optional<double> ra,
              std::optional<double> pr) {
  const Catalogue::Preset* named = Catalogue::presetNamed(name);
  if (!named)
    throw Catalogue::InputError("preset '" + name + "': one of " + Catalogue::namesOf(Catalogue::presets(), "'"));
  checkPresetArguments(size, re, u);
  // The programs' rules for the numbers of heat: a buoyant preset's viscosity is its Ra's and Pr's.
  if (re && named->rayleigh > 0.0)
    throw Catalogue::InputError("re: the preset '" + name + "' takes its viscosity from ra and pr");
  if (ra && named->rayleigh <= 0.0) throw Catalogue::InputError("ra: the preset '" + name + "' has no buoyancy");
  if (pr && named->prandtl <= 0.0) throw Catalogue::InputError("pr: the preset '" + name + "' carries no heat");
  for (const auto& [number, what] : {std::pair{ra, "ra"}, std::pair{pr, "pr"}})
    if (number && !(*number > 0.0 && std::isfinite(*number)))
      throw Catalogue::InputError(std::string(what) + ": a finite number above 0");
  if (lid != "cells" && lid != "moving") throw Catalogue::InputError("lid '" + lid + "': one of 'cells', 'moving'");
  if (lid == "moving" && name != "cavity") throw Catalogue::InputError("lid: only for the cavity preset");
  const Catalogue::GridSize grid =
      size ? Catalogue::GridSize{static_cast<int>(size->first), static_cast<int>(size->second)} : named->size;
  Preset p{Catalogue::presetSetup(*named, grid, re.value_or(named->re), u.value_or(Catalogue::defaultSpeed(*named)),
                                    lid == "moving" ? Catalogue::Lid::MovingWall : Catalogue::Lid::VelocityCells,
                                    Catalogue::WallModel::Staircase, Catalogue::HeatNumbers{ra, pr}),
           {}};
  p.physics = Catalogue::physicsOf(p.setup.re, p.setup.u, p.setup.length);
  return p;
}

std::string presetDoc() {
  namespace C = Catalogue;
  return "A preset flow of the programs: " + C::namesOf(C::presets(), "'") + ", with size (nx, ny) " +
         C::gridSideLimit.allowed + " (default " + C::presetSizes(&C::Preset::size) + "), Reynolds number " +
         C::reynoldsLimit.allowed + " (default the preset's) and speed " + C::speedLimit.allowed + " (default " +
         C::shownNumber(C::presetSpeed) + "); lid 'moving' gives the cavity a moving wall for a lid instead of "
         "velocity cells ('cells'); ra and pr the Rayleigh and Prandtl numbers of a heat preset (the buoyant ones "
         "take their viscosity from them, not from re). Its periodic edges, body force, initial flow and heat are for "
         "the simulation to take.";
}

}  // namespace

void exportPresets(py::module_& m) {
  py::register_exception<Catalogue::InputError>(m, "InputError", PyExc_ValueError);
  py::class_<Preset>(m, "Preset", "A preset's flow: geometry, Reynolds number, speed, length, viscosity.")
      .def_property_readonly("name", [](const Preset& p) { return p.setup.name; })
      .def_property_readonly("description", [](const Preset& p) { return p.setup.description; })
      .def_property_readonly("geometry", [](const Preset& p) { return p.setup.geo; })
      .def_property_readonly("re", [](const Preset& p) { return p.setup.re; })
      .def_property_readonly("u", [](const Preset& p) { return p.setup.u; })
      .def_property_readonly("length", [](const Preset& p) { return p.setup.length; })
      .def_property_readonly("length_name", [](const Preset& p) { return p.setup.lengthName; })
      .def_property_readonly("default_steps", [](const Preset& p) { return p.setup.defaultSteps; })
      .def_property_readonly("periodic", [](const Preset& p) { return std::pair{p.setup.periodic.x, p.setup.periodic.y}; },
                             "The edges that wrap, (x, y): give them to Simulation.set_periodic.")
      .def_property_readonly("body_force", [](const Preset& p) { return std::pair{p.setup.forceX, p.setup.forceY}; },
                             "The uniform body force (fx, fy) per cell and step: for Simulation.set_body_force.")
      .def_property_readonly(
          "initial_flow",
          [](const Preset& p) -> py::object {
            if (!p.setup.vortexStart) return py::none();
            const int nx = p.setup.geo.SizeX(), ny = p.setup.geo.SizeY();
            LB::ScalarField rho(nx, ny), ux(nx, ny), uy(nx, ny);
            Catalogue::taylorGreenStart(p.setup.u, rho, ux, uy);
            return py::make_tuple(toArray(rho), toArray(ux), toArray(uy));
          },
          "The flow it starts from, (rho, ux, uy), for Simulation.initialise_flow; None: at rest.")
      .def_property_readonly(
          "heat",
          [](const Preset& p) -> py::object {
            if (!p.setup.heat) return py::none();
            const LB::HeatSetting& h = p.setup.heat->setting;
            const int nx = p.setup.geo.SizeX(), ny = p.setup.geo.SizeY();
            auto field = [&](const std::vector<double>& v) -> py::object {
              return v.empty() ? py::object(py::none()) : py::object(toArray(v.data(), nx, ny));
            };
            py::dict d;
            d["diffusivity"] = h.diffusivity;
            d["buoyancy"] = py::make_tuple(h.buoyancyX, h.buoyancyY);
            d["reference_temperature"] = h.referenceTemperature;
            d["condition"] = field(h.condition);
            d["value"] = field(h.value);
            d["initial_temperature"] = field(h.initialTemperature);
            return d;
          },
          "The temperature it carries, as the keyword arguments of Simulation.set_heat; None without heat.")
      .def_property_readonly("rayleigh", [](const Preset& p) { return p.setup.heat ? p.setup.heat->rayleigh : 0.0; })
      .def_property_readonly("prandtl", [](const Preset& p) { return p.setup.heat ? p.setup.heat->prandtl : 0.0; })
      .def_property_readonly("nue", [](const Preset& p) { return p.physics.nue; })
      .def_property_readonly("tau", [](const Preset& p) { return p.physics.tau; })
      .def_property_readonly("warnings", [](const Preset& p) { return p.physics.warnings; });
  m.def("preset", &preset, py::arg("name") = "cylinder", py::arg("size") = py::none(), py::arg("re") = py::none(),
        py::arg("u") = py::none(), py::arg("lid") = "cells", py::arg("ra") = py::none(), py::arg("pr") = py::none(),
        presetDoc().c_str());
}

}  // namespace Hydrova::Python
