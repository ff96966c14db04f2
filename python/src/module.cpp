// The Python module `_hydrova`, which hydrova/__init__.py re-exports: geometry and fields as
// NumPy arrays indexed [x, y] (the library's x-major order, y growing upwards), the
// simulation object with its run control, pictures as RGB arrays, checkpoints. Each
// subsystem's names are in a file of export/, the work in the files beside this one; here
// the module itself: the order of the exports, the analysis of signals, the cores, the exit.

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <string>
#include <vector>

#include <hydrova/analysis/Periodic.hpp>
#include <hydrova/contracts/GeoMatrix.hpp>
#include <hydrova/host/Cores.hpp>

#include "Distributed.hpp"
#include "Interpreter.hpp"
#include "Simulation.hpp"
#include "SimulationCore.hpp"
#include "export/Exports.hpp"

namespace py = pybind11;
using namespace Hydrova::Python;
namespace Analysis = Hydrova::LB::Analysis;

PYBIND11_MODULE(_hydrova, m) {
  m.doc() = "Two-dimensional lattice Boltzmann flow; arrays indexed [x, y], y upwards.";
  recordMainThread(py::module_::import("threading").attr("main_thread")().attr("ident").cast<unsigned long>());

  exportPresets(m);  // hydrova.InputError first: the refusals of every later name
  [[maybe_unused]] py::class_<Hydrova::Geometries::GeoMatrix> geometry = exportArrays(m);
  py::class_<Simulation> simulation = exportSimulation(m);
  exportHeat(m, simulation);
  exportPictures(simulation);
  exportCheckpoints(m, simulation);
  exportSession(m);
#ifdef HYDROVA_PY_APPS
  exportMaskReader(geometry);
#endif

  m.def(
      "find_periods",
      [](const std::vector<double>& t, const std::vector<double>& signal, int maxPeriods) {
        if (maxPeriods < 1) throw py::value_error("max_periods " + std::to_string(maxPeriods) + ": 1 or more");
        const Analysis::PeriodicSummary p = Analysis::findPeriods(t, signal, maxPeriods);
        py::dict d;
        d["periodic"] = p.periodic;
        d["periods"] = p.periods;
        d["frequency"] = p.frequency;
        d["from"] = p.from;
        d["to"] = p.to;
        return d;
      },
      py::arg("t"), py::arg("signal"), py::arg("max_periods") = 10,
      "The last whole periods of a signal: periodic, periods, frequency (per unit of t), from, to.");
  m.def(
      "mean_and_amplitude",
      [](const std::vector<double>& t, const std::vector<double>& signal, double from, double to) {
        const Analysis::MeanAndAmplitude r = Analysis::overSpan(t, signal, from, to);
        return py::make_tuple(r.mean, r.amplitude);
      },
      py::arg("t"), py::arg("signal"), py::arg("from_"), py::arg("to"));

  m.def("available_cores", &Hydrova::Host::availableCores,
        "The cores this process may use (affinity mask and CPU quota): what threads=0 takes.");
  // At the interpreter's exit (hydrova/__init__.py registers it): the runs first, whose
  // steps may go to the other processes, then the session that ends those.
  m.def(
      "_shutdown",
      [](bool failed) {
        shutdownAll();
        endProcessSession(failed);
      },
      py::arg("failed") = false);
}
