#pragma once
// A program's part in a run on several processes over MPI (mpirun -n K program ...). The
// first process runs the program as it would alone; every run's stepper there hands its
// steps to all processes, each of which holds a band of the grid's columns (ColumnBands.hpp)
// and steps it on its own threads. The results are those of one process to the bit, for
// every process count, thread count and split: streaming only moves values, every cell's
// formula is the same, and the bands' ghost columns are refreshed after every step. The
// first process keeps the whole state as of the last step someone can see (gathered at each
// notification and pause), so measurements, pictures and checkpoints are those of one
// process; the others only step.
//
//   Hydrova::Distributed::Session session;
//   if (!session.first()) return session.serve();
//   session.distributeRuns();
//   ... the program ...
//
// A failure on any process (a band that cannot be allocated, a lost process) ends every
// process of the job with a message that names the process; none waits in a collective.

#include <cstdint>
#include <string>

namespace Hydrova::Distributed {

/// The bytes of one band's ghost columns that cross each seam per step, both directions:
/// the populations of ghostColumns columns of ny cells, each way.
std::int64_t seamBytesPerStep(int ny);

class Session {
public:
  /// Joins the MPI job the process was started in (mpirun sets the environment), initialising
  /// MPI unless someone did (mpi4py does); a process started without mpirun is a session of
  /// one that never touches MPI.
  Session();
  /// On the first process: ends the others' serve(). MPI is finalised if it was initialised here.
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  int rank() const { return rank_; }
  int size() const { return size_; }
  bool first() const { return rank_ == 0; }
  /// Whether MPI is in use (a job of more than one process).
  bool distributed() const { return size_ > 1; }
  /// The processes of the job on this machine.
  int processesHere() const { return processesHere_; }
  /// This process's share of the cores it may use: Host::availableCores() divided among the
  /// job's processes on this machine that share them (at least 1; all of them alone). For a
  /// run's default threads: mpirun binds each process to a core, or all to a socket.
  int coresPerProcess() const;

  /// On the first process of a job of several: every run's stepper made from now on steps on
  /// all processes (one run at a time; a second run at the same time steps here alone).
  void distributeRuns();
  /// On every other process: takes part in the first one's runs until it ends the session;
  /// returns the process's exit status (0). Ctrl+C and SIGTERM are left to the first process,
  /// which ends its run cleanly and then the others.
  int serve();
  /// Ends the whole job from any process, with the message on the standard error stream.
  [[noreturn]] static void abort(const std::string& message, int status = 1);

private:
  int rank_ = 0;
  int size_ = 1;
  int processesHere_ = 1;
  bool initialisedHere_ = false;
  bool ended_ = false;
};

}  // namespace Hydrova::Distributed
