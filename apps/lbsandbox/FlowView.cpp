#include "apps/lbsandbox/FlowView.hpp"

#include <QMouseEvent>
#include <QPainter>
#include <QPen>

#include <algorithm>
#include <cmath>

#include <hydrova/lattice/CellType.hpp>
#include <hydrova/lattice/ThermalCondition.hpp>
#include <hydrova/visualisation/LBVisComputationMCNative.hpp>
#include <hydrova/visualisation/qt/QtSurface.hpp>

namespace Hydrova::Sandbox {

namespace {

constexpr int margin = 6;
constexpr int barArea = 36;  // colour bar and its labels below the field
constexpr int barHeight = 14;
constexpr int isolineLevels = 10;
constexpr double arrowSpacingPixels = 28.0;
// Walls that hold a temperature above the reference, or give heat; below it, or take heat.
const QColor hotWall(214, 47, 39), coldWall(38, 96, 204);

}  // namespace

FlowView::FlowView(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_OpaquePaintEvent);
  setMinimumSize(240, 120);
  setCursor(Qt::CrossCursor);
  // A click on the view takes the keys back from a box of the toolbar.
  setFocusPolicy(Qt::StrongFocus);
  // About 60 looks a second at most.
  notificationTimer_.setInterval(16);
  connect(&notificationTimer_, &QTimer::timeout, this, &FlowView::takeNotification);
  notificationTimer_.start();
}

void FlowView::takeNotification() {
  const FlowModel::Notification taken = model_.takeNotification();
  if (taken == FlowModel::Notification::None) return;
  if (taken == FlowModel::Notification::Diverged) emit flowDiverged();
  update();
  emit notified();
}

void FlowView::setViewOptions(const ViewOptions& options) {
  options_ = options;
  model_.setTracing(options.tracers);
  update();
}

void FlowView::showChange() {
  updateGeometry();
  update();
}

FlowView::Layout FlowView::layout() const {
  Layout l;
  const double w = std::max(width() - 2 * margin, 1), h = std::max(height() - 2 * margin - barArea, 1);
  l.panel = LB::MC::fitToPanel(model_.geometry(), margin, margin, w, h);
  l.field = QRect(int(std::lround(l.panel.left)), int(std::lround(l.panel.top)), int(std::lround(l.panel.width)),
                  int(std::lround(l.panel.height)));
  l.bar = QRect(margin, height() - margin - barArea + 4, width() - 2 * margin, barHeight);
  return l;
}

QPointF FlowView::cellCentre(int x, int y) const {
  const Geometries::Geo2D p = layout().panel.cellCentre(x, y);
  return {p.X, p.Y};
}

GridPoint FlowView::gridPoint(const QPointF& p) const {
  const Geometries::Geo2D g = layout().panel.gridPoint(p.x(), p.y());
  return {g.X, g.Y};
}

QSize FlowView::sizeHint() const {
  const int nx = std::max(model_.geometry().SizeX(), 1), ny = std::max(model_.geometry().SizeY(), 1);
  const double s = std::max(1.0, std::floor(std::min(1100.0 / nx, 650.0 / ny)));
  return {int(nx * s) + 2 * margin, int(ny * s) + 2 * margin + barArea};
}

void FlowView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), palette().window());
  const LB::MC::LBComputationMCNative* sim = model_.simulation();
  if (!sim) return;
  const Layout l = layout();
  const Geometries::GeoMatrix& geo = model_.geometry();
  // Walls, inactive cells and the frame are not painted by the field plot: they keep this gray.
  painter.fillRect(l.field, QColor(110, 110, 110));
  paintThermalWalls(painter, l.panel);

  Host::QtSurface surface(painter);
  LB::MC::LBVisComputationMCNative vis(*sim);
  scale_ = Flow::chooseScale(vis, geo, options_.quantity, options_.colours);
  const int every = options_.arrows ? std::max(2, int(std::lround(arrowSpacingPixels / l.panel.scale))) : 0;
  Flow::paintFlow(painter, surface, vis, *sim, geo, l.panel.worldToPanel,
                  {options_.quantity, options_.isolines ? isolineLevels : 0, every, l.panel.scale}, scale_,
                  [&](bool on) { surface.setSmoothLines(on); });

  if (options_.tracers) {
    // Small dark dots: they read on every colour of the maps, light ones would vanish in white.
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(QPen(QColor(15, 15, 15), std::clamp(l.panel.scale * 0.5, 1.5, 3.0), Qt::SolidLine, Qt::RoundCap));
    // Between cell centres as the panel places them: x to the right, y up.
    const Geometries::Geo2D a = l.panel.cellCentre(0, 0), b = l.panel.cellCentre(1, 1);
    for (const GridPoint& t : model_.tracers()) painter.drawPoint(QPointF(a.X + (b.X - a.X) * t.x, a.Y + (b.Y - a.Y) * t.y));
    painter.setRenderHint(QPainter::Antialiasing, false);
  }

  const QRect& bar = l.bar;
  const QRect labels(bar.left(), bar.bottom() + 2, bar.width(), barArea - barHeight - 6);
  Flow::drawColourBar(painter, bar, labels, scale_, QString::fromStdString(Catalogue::quantityLabel(options_.quantity)),
                      palette().color(QPalette::WindowText));
  ++paintCount_;
  emit painted();
}

void FlowView::paintThermalWalls(QPainter& painter, const LB::MC::PanelPlacement& panel) const {
  const std::vector<double>& condition = model_.thermalConditions();
  const std::vector<double>& value = model_.thermalValues();
  const Geometries::GeoMatrix& geo = model_.geometry();
  const int nx = geo.SizeX(), ny = geo.SizeY();
  if (condition.size() != static_cast<std::size_t>(nx) * static_cast<std::size_t>(ny)) return;
  const double half = panel.scale * 0.5;
  for (int x = 0; x < nx; ++x)
    for (int y = 0; y < ny; ++y) {
      const std::size_t k = static_cast<std::size_t>(x) * static_cast<std::size_t>(ny) + y;
      if (geo.Matrix(x, y, Geometries::GeoLayer::Type) != LB::CellType::Wall) continue;
      const double above = condition[k] == LB::ThermalCondition::FixedTemperature ? value[k] - referenceTemperature
                           : condition[k] == LB::ThermalCondition::FixedFlux      ? value[k]
                                                                                  : 0.0;
      if (above == 0.0) continue;
      const Geometries::Geo2D c = panel.cellCentre(x, y);
      painter.fillRect(QRectF(c.X - half, c.Y - half, panel.scale, panel.scale), above > 0.0 ? hotWall : coldWall);
    }
}

void FlowView::mousePressEvent(QMouseEvent* event) {
  const Qt::MouseButton b = event->button();
  if (strokeButton_ || (b != Qt::LeftButton && b != Qt::RightButton)) return QWidget::mousePressEvent(event);
  strokeButton_ = b;
  lastMouse_ = event->position();
  model_.beginStroke(b == Qt::LeftButton ? options_.brush : FlowModel::Brush::Erase);
  stroke(lastMouse_, lastMouse_);
}

void FlowView::mouseMoveEvent(QMouseEvent* event) {
  if (!strokeButton_ || !(event->buttons() & *strokeButton_)) return QWidget::mouseMoveEvent(event);
  stroke(lastMouse_, event->position());
  lastMouse_ = event->position();
}

void FlowView::mouseReleaseEvent(QMouseEvent* event) {
  if (strokeButton_ && event->button() == *strokeButton_) {
    stroke(lastMouse_, event->position());
    strokeButton_.reset();
    model_.endStroke();
  } else {
    QWidget::mouseReleaseEvent(event);
  }
}

void FlowView::stroke(const QPointF& from, const QPointF& to) {
  try {
    if (!model_.strokeSegment(gridPoint(from), gridPoint(to), options_.brushRadius)) return;
  } catch (const Catalogue::InputError& e) {
    emit refused(QString::fromStdString(e.what()));  // heat the flow does not take
    return;
  }
  update();
  emit edited();
}

}  // namespace Hydrova::Sandbox
