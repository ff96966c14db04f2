#pragma once
// The event sink between a solver worker and the simulation object: the worker calls
// FireEvent after every batch, and the sink raises TimeStepsCalculated to its
// subscribers on the calling thread.

#include "hydrova/host/Events.hpp"

namespace Hydrova::LB::MC {

class MCQtEventWrapper : public Host::Object {
public:
  using Handler = Host::EventHandler<Host::EventArgs>;

  MCQtEventWrapper() = default;
  MCQtEventWrapper(const MCQtEventWrapper&) = delete;
  MCQtEventWrapper& operator=(const MCQtEventWrapper&) = delete;

  /// With at least one subscriber, raises TimeStepsCalculated with this sink as sender and
  /// a new empty arguments object; returns when the last handler has returned. A failure
  /// raised by a handler passes to the caller.
  // Inline so that the solver, which calls it, needs no link to this library.
  void FireEvent() {
    if (TimeStepsCalculated.empty()) return;
    const Host::EventArgs e;
    raise_TimeStepsCalculated(*this, e);
  }

  void add_TimeStepsCalculated(Handler eh) { TimeStepsCalculated.add(std::move(eh)); }
  void remove_TimeStepsCalculated(const Handler& eh) { TimeStepsCalculated.remove(eh); }

protected:
  void raise_TimeStepsCalculated(Host::Object& i1, const Host::EventArgs& i2) {
    TimeStepsCalculated.raise(i1, i2);
  }

private:
  Host::Event<Host::EventArgs> TimeStepsCalculated;
};

}  // namespace Hydrova::LB::MC
