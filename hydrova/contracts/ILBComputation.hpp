#pragma once
#include "hydrova/contracts/GeoMatrix.hpp"
#include "hydrova/host/Events.hpp"

namespace Hydrova::LB::Core {

/// Handlers of TimeStepsCalculated take (sender, empty arguments).
using TimeStepsCalculatedHandler = Host::EventHandler<Host::EventArgs>;

/// A simulation that runs in the background and notifies after every batch of time steps.
class ILBComputation {
public:
  virtual ~ILBComputation() = default;

  virtual void RunLBGK() = 0;
  virtual void RunMRT() = 0;
  virtual void Stop() = 0;
  virtual void Pause() = 0;
  virtual void Resume() = 0;
  virtual void UpdateMatrices(const Geometries::GeoMatrix& geoMatrix,
                              const Geometries::GeoMatrix& geoMatrixOld) = 0;

  virtual double Nups() const = 0;
  virtual bool Running() const = 0;
  virtual bool Paused() const = 0;

  virtual void add_TimeStepsCalculated(TimeStepsCalculatedHandler eh) = 0;
  virtual void remove_TimeStepsCalculated(const TimeStepsCalculatedHandler& eh) = 0;
};

}  // namespace Hydrova::LB::Core
