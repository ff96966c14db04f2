#pragma once
// What Python sees of the module, one subsystem per file: each function adds its names to
// the module `_hydrova`, in the order module.cpp calls them (a later one may add methods to
// a class an earlier one made). The work is in the files one folder up.

#include <pybind11/pybind11.h>

#include <hydrova/contracts/GeoMatrix.hpp>

namespace Hydrova::Python {

namespace py = pybind11;

class Simulation;

/// hydrova.cell, the cell-type codes, and hydrova.Geometry: cell types and prescribed values
/// as arrays [x, y].
py::class_<Geometries::GeoMatrix> exportArrays(py::module_& m);
/// hydrova.Simulation with its run control, fields, geometry updates and measurements;
/// hydrova.Snapshot and hydrova.FlowHealth.
py::class_<Simulation> exportSimulation(py::module_& m);
/// hydrova.thermal, the thermal condition codes, hydrova.HeatSetting and hydrova.HeatedBody;
/// the heat methods of Simulation and its measurements.
void exportHeat(py::module_& m, py::class_<Simulation>& simulation);
/// Simulation.paint and Simulation.field_range.
void exportPictures(py::class_<Simulation>& simulation);
/// hydrova.CheckpointError, Simulation.save and .load, hydrova.load and checkpoint_info.
void exportCheckpoints(py::module_& m, py::class_<Simulation>& simulation);
/// The catalogue's presets and refusals: hydrova.preset, hydrova.Preset and hydrova.InputError.
void exportPresets(py::module_& m);
/// hydrova.Session and hydrova.session, this process's part in a job of several (joined here).
void exportSession(py::module_& m);
/// Geometry.from_png, the programs' mask reader: only where they are built (HYDROVA_PY_APPS).
void exportMaskReader(py::class_<Geometries::GeoMatrix>& geometry);

}  // namespace Hydrova::Python
