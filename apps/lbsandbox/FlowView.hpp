#pragma once
// The live flow of one simulation in a widget: painted through the visualisation
// object's paint operations whenever the worker reports a batch of steps, and edited
// with the mouse (left paints Wall cells, right erases them back to Fluid).

#include <QPointF>
#include <QTimer>
#include <QWidget>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "apps/common/Options.hpp"
#include "apps/common/Picture.hpp"
#include "apps/common/Setup.hpp"
#include <hydrova/visualisation/PanelTransform.hpp>
#include <hydrova/contracts/GeoMatrix.hpp>
#include <hydrova/contracts/GeoTransformMatrix.hpp>
#include <hydrova/simulation/LBComputationMCNative.hpp>
#include <hydrova/visualisation/LBVisComputationMCNative.hpp>

namespace Hydrova::Sandbox {

/// What the view shows; every change repaints.
struct ViewOptions {
  Flow::Quantity quantity = Flow::Quantity::Speed;
  bool arrows = false;
  bool isolines = false;
  Flow::ColourChoice colours;
};

class FlowView : public QWidget {
  Q_OBJECT
public:
  /// Time steps per notification: small, so that the picture follows the flow closely.
  static constexpr std::int32_t stepsPerNotification = 20;
  /// Radius of the mouse brush in cells.
  static constexpr double brushRadius = 1.5;

  explicit FlowView(QWidget* parent = nullptr);
  /// Ends the run (waits for the worker) before the widget goes.
  ~FlowView() override;

  /// Replaces the flow by `setup` and starts it at rest with `collision`. Throws what the
  /// simulation's constructor throws (a viscosity out of range); the current run then goes on.
  void load(const Flow::FlowSetup& setup, Flow::Collision collision);
  /// Threads for each time step of the runs started from now on (0: one per core).
  void setThreads(int threads) { threads_ = threads; }
  /// Ends the run and releases the simulation; the view then shows nothing.
  void shutdown();

  void setViewOptions(const ViewOptions& options);
  const ViewOptions& viewOptions() const { return options_; }
  /// Restarts the run with the other collision on the current flow, keeping the pause state.
  void setCollision(Flow::Collision collision);
  Flow::Collision collision() const { return collision_; }
  void setPaused(bool paused);
  bool paused() const { return sim_ && sim_->Paused(); }
  /// The flow back at rest; the step count starts again from 0.
  void reset();

  /// Whether a run is in progress: a simulation exists and its worker has not ended.
  bool running() const { return sim_ && sim_->Running() && !sim_->Ended(); }
  const LB::MC::LBComputationMCNative* simulation() const { return sim_.get(); }
  const Geometries::GeoMatrix& geometry() const { return setup_.geo; }
  const Flow::FlowSetup& setup() const { return setup_; }
  const Flow::Physics& physics() const { return physics_; }
  std::int64_t steps() const { return steps_.load(std::memory_order_relaxed); }
  /// The range of the last field plot; none before one or for a uniform field.
  const std::optional<LB::MC::ColourScale>& scale() const { return scale_; }
  /// Its texts; empty without a range.
  std::string minText() const { return scale_ ? Flow::barLabels(*scale_).first : std::string(); }
  std::string maxText() const { return scale_ ? Flow::barLabels(*scale_).second : std::string(); }
  int paintCount() const { return paintCount_; }

  /// Widget position of the centre of cell (x, y) in the current layout.
  QPointF cellCentre(int x, int y) const;

signals:
  /// A notification from the worker has reached the GUI thread (coalesced).
  void notified();
  /// The flow was painted.
  void painted();

protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  QSize sizeHint() const override;

private:
  struct Layout {
    LB::MC::PanelPlacement panel;  // where the grid lands in the widget
    QRect field;
    QRect bar;
  };
  Layout layout() const;
  // Grid coordinates (cell centres at whole numbers) of a widget position.
  QPointF gridPoint(const QPointF& p) const;
  void stroke(const QPointF& from, const QPointF& to);
  void onTimeStepsCalculated();
  void takeNotification();
  void start(LB::MC::RunStart how = LB::MC::RunStart::Running);

  Flow::FlowSetup setup_;
  Flow::Physics physics_;
  Flow::Collision collision_ = Flow::Collision::BGK;
  int threads_ = 0;
  ViewOptions options_;
  std::unique_ptr<LB::MC::LBComputationMCNative> sim_;
  std::unique_ptr<LB::MC::LBVisComputationMCNative> vis_;
  std::atomic<std::int64_t> steps_{0};
  std::atomic<bool> notificationPending_{false};
  QTimer notificationTimer_;
  std::optional<Qt::MouseButton> strokeButton_;
  QPointF lastMouse_;
  std::optional<LB::MC::ColourScale> scale_;
  int paintCount_ = 0;
};

}  // namespace Hydrova::Sandbox
