#include <pybind11/pybind11.h>

#include <string>

#include "../Distributed.hpp"
#include "Exports.hpp"

namespace Hydrova::Python {

void exportSession(py::module_& m) {
  py::class_<ProcessSession> session(
      m, "Session",
      "This process's part in a job of several processes (mpirun -n K python script.py): hydrova.session, "
      "the only one. The first process runs the script; once it calls distribute_runs, every run it starts "
      "steps on all processes, each holding a band of the grid's columns, with the bits of one process. The "
      "others call serve, which takes part in those runs until the first process ends. Without mpirun (or "
      "in a build without MPI) a session of one: rank 0, size 1, and the same script runs alone.\n\n"
      "    session = hydrova.session\n"
      "    if not session.first:\n"
      "        raise SystemExit(session.serve())\n"
      "    session.distribute_runs()\n\n"
      "mpi4py may be imported before hydrova or after it (MPI is initialised once, by whichever comes first; "
      "hydrova's runs need the thread level 'serialized' or above, which mpi4py's default 'multiple' is; "
      "hydrova asks for 'multiple' itself, so a script may call MPI while a distributed run steps). "
      "At the interpreter's exit, also after an exception, the first process ends its runs and then the "
      "others' serve, before MPI is finalised: leave the finalisation to that exit. An exception that ends the "
      "script on another process before its serve has returned ends the whole job.");
  session.def_property_readonly("rank", &ProcessSession::rank, "This process's number in the job, 0 to size - 1.")
      .def_property_readonly("size", &ProcessSession::size, "The job's processes: 1 without mpirun.")
      .def_property_readonly("first", &ProcessSession::first,
                             "Whether this is the process that runs the script (rank 0).")
      .def_property_readonly("distributed", &ProcessSession::distributed, "Whether the job has more than one process.")
      .def("distribute_runs", &ProcessSession::distributeRuns,
           "On the first process: every run started from now on steps on all processes (one run at a time; a run "
           "started while another holds them steps here alone). Elsewhere and alone, nothing.")
      .def("serve", &ProcessSession::serve,
           "On every process but the first: takes part in its runs until it ends, then returns the exit status (0). "
           "The GIL is released meanwhile; Ctrl+C and SIGTERM are left to the first process. On the first, 0 at once.")
      .def("__repr__", [](const ProcessSession& s) {
        return "<hydrova.Session: process " + std::to_string(s.rank()) + " of " + std::to_string(s.size()) + ">";
      });
  m.attr("session") = py::cast(&processSession(), py::return_value_policy::reference);
#ifdef HYDROVA_PY_DISTRIBUTED
  m.attr("_built_with_mpi") = true;
#else
  m.attr("_built_with_mpi") = false;
#endif
}

}  // namespace Hydrova::Python
