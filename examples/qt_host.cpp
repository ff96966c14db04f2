// A small Qt Widgets host: the live speed of a channel flow with arrows, repainted from a
// GUI-thread timer whenever the worker has reported a batch; a click adds an obstacle.
// `qt_host --frames N` quits after N pictures (for a test without a display, with
// QT_QPA_PLATFORM=offscreen).
#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QWidget>

#include <atomic>

#include <hydrova/contracts/GeoMatrix.hpp>
#include <hydrova/simulation/LBComputationMCNative.hpp>
#include <hydrova/visualisation/LBVisComputationMCNative.hpp>
#include <hydrova/visualisation/PanelTransform.hpp>
#include <hydrova/visualisation/qt/QtSurface.hpp>

using namespace Hydrova;
using Geometries::CellValues;
using Geometries::GeoMatrix;

static GeoMatrix channel() {
  GeoMatrix geo(160, 50);
  geo.fillRect(0, 0, 160, 1, CellValues::wall());
  geo.fillRect(0, 49, 160, 50, CellValues::wall());
  geo.fillRect(0, 1, 1, 49, CellValues::velocity(0.08, 0.0));
  geo.fillRect(159, 1, 160, 49, CellValues::density(1.0));
  return geo;
}

class FlowWidget : public QWidget {
public:
  explicit FlowWidget(int frames) : frames_(frames) {
    resize(800, 260);
    // The handler runs on the worker thread: it only raises a flag, which the GUI thread's
    // timer picks up. Nothing of Qt's widgets is touched from the worker.
    sim_.add_TimeStepsCalculated([this](Host::Object&, const Host::EventArgs&) { fresh_ = true; });
    connect(&timer_, &QTimer::timeout, this, [this] {
      if (fresh_.exchange(false)) update();
    });
    timer_.start(16);
    sim_.RunLBGK();
  }

protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), QColor(110, 110, 110));  // walls stay gray
    const auto panel = LB::MC::fitToPanel(geo_, 0, 0, width(), height());  // y up, as in a plot
    Host::QtSurface surface(painter);
    const int nx = geo_.SizeX(), ny = geo_.SizeY();
    vis_.PaintField(0, nx, 0, ny, LB::Core::SimTypeFlags::Speed, geo_, surface, panel.worldToPanel);
    for (int x = 4; x < nx; x += 8)
      for (int y = 4; y < ny; y += 8) vis_.PaintVectors(x, x + 1, y, y + 1, 40, geo_, surface, panel.worldToPanel);
    if (frames_ > 0 && ++painted_ >= frames_) QTimer::singleShot(0, qApp, &QApplication::quit);
  }

  void mousePressEvent(QMouseEvent* e) override {
    const auto at = LB::MC::fitToPanel(geo_, 0, 0, width(), height()).gridPoint(e->position().x(), e->position().y());
    GeoMatrix next = geo_;
    next.fillDisc(at.X, at.Y, 4.0, CellValues::wall());
    sim_.UpdateMatrices(next, geo_);  // holds the worker at rest for the change; the flow goes on
    geo_ = next;
  }

private:
  // In this order: the simulation ends its run (and so the handler's last call) before
  // the flag the handler sets goes.
  GeoMatrix geo_ = channel();
  std::atomic<bool> fresh_{false};
  LB::MC::LBComputationMCNative sim_{geo_, 0.04, 50};
  LB::MC::LBVisComputationMCNative vis_{sim_};
  QTimer timer_;
  int frames_ = 0, painted_ = 0;
};

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const int frames = argc == 3 && QString(argv[1]) == "--frames" ? QString(argv[2]).toInt() : 0;
  FlowWidget widget(frames);
  widget.show();
  return app.exec();  // the widget's simulation ends its run when the widget goes
}
