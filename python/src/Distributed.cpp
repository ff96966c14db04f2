#include "Distributed.hpp"

#include <pybind11/pybind11.h>

#include <memory>
#include <stdexcept>

#include "Interpreter.hpp"

#ifdef HYDROVA_PY_DISTRIBUTED
#include <hydrova/distributed/Session.hpp>
#endif

namespace Hydrova::Python {

namespace {

#ifdef HYDROVA_PY_DISTRIBUTED
using Session = Distributed::Session;
#else
// A build without MPI: a session of one, as a process that mpirun did not start.
struct Session {
  int rank() const { return 0; }
  int size() const { return 1; }
  void distributeRuns() {}
  int serve() { return 0; }
};
#endif

// Destroyed only by end(): at static destruction MPI may be finalised already.
std::unique_ptr<Session>& joined() {
  static auto* const s = new std::unique_ptr<Session>;
  return *s;
}

}  // namespace

ProcessSession::ProcessSession() {
  joined() = std::make_unique<Session>();
  rank_ = joined()->rank();
  size_ = joined()->size();
}

void ProcessSession::distributeRuns() {
  if (ended_) throw std::runtime_error("the session has ended: the interpreter is exiting");
  joined()->distributeRuns();
}

int ProcessSession::serve() {
  if (first() || !distributed()) return 0;
  if (served_ || ended_)
    throw std::runtime_error("serve() was called on this process already: it serves until the first process ends "
                             "the session, once");
  served_ = true;
  Session& session = *joined();
  int status = 0;
  {
    const WithoutGil released;
    status = session.serve();
  }
  servedToEnd_ = true;
  return status;
}

void ProcessSession::end(bool failed) {
  if (ended_) return;
#ifdef HYDROVA_PY_DISTRIBUTED
  if (failed && distributed() && !first() && !servedToEnd_)
    Session::abort("the script ended with the exception above before this process's serve() returned: ending the "
                   "job");
#else
  (void)failed;
#endif
  ended_ = true;
  joined().reset();
}

ProcessSession& processSession() {
  static ProcessSession* const s = new ProcessSession;
  return *s;
}

void endProcessSession(bool failed) { processSession().end(failed); }

}  // namespace Hydrova::Python
