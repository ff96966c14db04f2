#pragma once
// The process's part in a run on several processes (hydrova.session): joined when the module
// is imported (a process that mpirun did not start is a session of one and never touches
// MPI), ended at the interpreter's exit after the runs have ended and before mpi4py, if it
// initialised MPI, finalises it. A build without MPI has the same names, a session of one.

namespace Hydrova::Python {

class ProcessSession {
public:
  int rank() const { return rank_; }
  int size() const { return size_; }
  bool first() const { return rank_ == 0; }
  bool distributed() const { return size_ > 1; }

  /// On the first process: every run started from now on steps on all processes. GIL held.
  void distributeRuns();
  /// On the others: takes part in the first one's runs until it ends, without the GIL.
  /// Returns the exit status (0); at once on the first process. GIL held on entry and return.
  int serve();

private:
  friend ProcessSession& processSession();
  friend void endProcessSession(bool failed);
  ProcessSession();
  void end(bool failed);

  int rank_ = 0;
  int size_ = 1;
  bool served_ = false;       // serve was called; under the GIL
  bool servedToEnd_ = false;  // and returned: the first process has ended the session
  bool ended_ = false;
};

/// The one session of the process, joined at the first call (the module's import). Never
/// destroyed: its end is endProcessSession's.
ProcessSession& processSession();
/// Ends the session (on the first process, the others' serve): at the interpreter's exit, once
/// no run steps any more. On another process of a job of several that has not served to the
/// end, a script that `failed` (an exception ended it) ends the whole job instead: the first
/// process would wait for it for ever. GIL held.
void endProcessSession(bool failed);

}  // namespace Hydrova::Python
