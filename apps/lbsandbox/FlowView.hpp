#pragma once
// The live flow of the sandbox's model in a widget: painted through the visualisation
// object's paint operations whenever the worker reports a batch of steps, and edited with
// the mouse (left paints Wall cells, plain, hot or cold, right erases them back to Fluid);
// hot and cold walls are filled in red and blue. The view owns the
// model, takes its notifications on a timer of the GUI thread and shows them; what a flow
// is and does lives in the model.

#include <QPointF>
#include <QTimer>
#include <QWidget>

#include <optional>
#include <string>

#include "apps/common/Options.hpp"
#include "apps/common/Picture.hpp"
#include "apps/lbsandbox/FlowModel.hpp"
#include <hydrova/visualisation/PanelTransform.hpp>

namespace Hydrova::Sandbox {

/// What the view shows; every change repaints.
struct ViewOptions {
  Catalogue::Quantity quantity = Catalogue::Quantity::Speed;
  bool arrows = false;
  bool isolines = false;
  bool tracers = false;  ///< particles carried by the flow, fed in at the inlets
  double brushRadius = 1.5;  ///< of the mouse brush, in cells
  FlowModel::Brush brush = FlowModel::Brush::Wall;  ///< of the left button; the right one erases
  Flow::ColourChoice colours;
};

class FlowView : public QWidget {
  Q_OBJECT
public:
  /// Radius of the mouse brush in cells, by default.
  static constexpr double defaultBrushRadius = 1.5;

  explicit FlowView(QWidget* parent = nullptr);

  FlowModel& model() { return model_; }
  const FlowModel& model() const { return model_; }

  void setViewOptions(const ViewOptions& options);
  const ViewOptions& viewOptions() const { return options_; }
  /// The model changed other than through the view (a load, a re-grid, an edit, a new
  /// parameter): repainted, and laid out again for a grid of another size.
  void showChange();

  /// The range of the last field plot; none before one or for a uniform field.
  const std::optional<LB::MC::ColourScale>& scale() const { return scale_; }
  /// Its texts; empty without a range.
  std::string minText() const { return scale_ ? Flow::barLabels(*scale_).first : std::string(); }
  std::string maxText() const { return scale_ ? Flow::barLabels(*scale_).second : std::string(); }
  int paintCount() const { return paintCount_; }

  /// Widget position of the centre of cell (x, y) in the current layout.
  QPointF cellCentre(int x, int y) const;

signals:
  /// The flow has diverged and the run was paused; the model's divergenceHealth() says what
  /// was found.
  void flowDiverged();
  /// A notification from the worker has reached the GUI thread (coalesced).
  void notified();
  /// The flow was painted.
  void painted();
  /// A stroke of the mouse changed the walls.
  void edited();
  /// A stroke could not be drawn: a hot or cold one on a flow that takes no heat, and why.
  void refused(const QString& why);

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
  GridPoint gridPoint(const QPointF& p) const;
  void stroke(const QPointF& from, const QPointF& to);
  void paintThermalWalls(QPainter& painter, const LB::MC::PanelPlacement& panel) const;
  void takeNotification();

  FlowModel model_;
  ViewOptions options_;
  QTimer notificationTimer_;
  std::optional<Qt::MouseButton> strokeButton_;
  QPointF lastMouse_;
  std::optional<LB::MC::ColourScale> scale_;
  int paintCount_ = 0;
};

}  // namespace Hydrova::Sandbox
