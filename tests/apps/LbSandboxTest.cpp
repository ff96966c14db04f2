// The sandbox window driven in-process on the offscreen platform, for what only a window
// shows: it runs and repaints, mouse drags reach the cells under them, the keys of the key
// table trigger their actions and reach the view after a box was used, the status bar, the
// bars over the view with their messages and buttons, the force strip, the files, and
// closing ends the run. What the flow does lives in the model's own tests (FlowModelTest).

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QEventLoop>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QMouseEvent>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <set>
#include <vector>

#include "apps/lbsandbox/ForcePlot.hpp"
#include "apps/lbsandbox/Keys.hpp"
#include "apps/lbsandbox/SandboxWindow.hpp"
#include <hydrova/lattice/CellType.hpp>

namespace Hydrova::Sandbox {
namespace {

using Geometries::GeoLayer;
constexpr double Fluid = LB::CellType::Fluid;
constexpr double Wall = LB::CellType::Wall;

class QtWidgetsApp : public ::testing::Environment {
public:
  void SetUp() override {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "lbsandbox-test";
    static char* argv[] = {name, nullptr};
    app_ = std::make_unique<QApplication>(argc, argv);
    // The default style fills its gradients in Qt's thread pool, whose synchronisation the
    // thread sanitizer cannot see in the distribution's uninstrumented Qt; this one fills flat.
    QApplication::setStyle("Windows");
  }
  void TearDown() override { app_.reset(); }

private:
  std::unique_ptr<QApplication> app_;
};
::testing::Environment* const qtApp = ::testing::AddGlobalTestEnvironment(new QtWidgetsApp);

constexpr int timeoutMs = 20000;

// Runs the event loop until `done` holds, re-checking whenever the view reports a
// notification or a paint; false after the timeout.
bool waitUntil(FlowView& view, const std::function<bool()>& done, int timeout = timeoutMs) {
  QEventLoop loop;
  bool timedOut = false;
  QTimer timer;
  timer.setSingleShot(true);
  QObject::connect(&timer, &QTimer::timeout, &loop, [&] {
    timedOut = true;
    loop.quit();
  });
  QObject::connect(&view, &FlowView::notified, &loop, &QEventLoop::quit);
  QObject::connect(&view, &FlowView::painted, &loop, &QEventLoop::quit);
  timer.start(timeout);
  while (!done() && !timedOut) loop.exec();
  return done();
}

// Counts the modal dialogs that open while it lives, closing each: a dialog would otherwise
// stop the test inside its own event loop.
class DialogCounter {
public:
  DialogCounter() {
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      if (QWidget* w = QApplication::activeModalWidget()) {
        ++count_;
        w->close();
      }
    });
    timer_.start(5);
  }
  int count() const { return count_; }

private:
  QTimer timer_;
  int count_ = 0;
};

void drag(FlowView& view, Qt::MouseButton button, QPoint fromCell, QPoint toCell) {
  const QPointF a = view.cellCentre(fromCell.x(), fromCell.y()), b = view.cellCentre(toCell.x(), toCell.y());
  QMouseEvent press(QEvent::MouseButtonPress, a, view.mapToGlobal(a), button, button, Qt::NoModifier);
  QApplication::sendEvent(&view, &press);
  for (int k = 1; k <= 4; ++k) {
    const QPointF p = a + (b - a) * (k / 4.0);
    QMouseEvent move(QEvent::MouseMove, p, view.mapToGlobal(p), Qt::NoButton, button, Qt::NoModifier);
    QApplication::sendEvent(&view, &move);
  }
  QMouseEvent release(QEvent::MouseButtonRelease, b, view.mapToGlobal(b), button, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(&view, &release);
}

class LbSandbox : public ::testing::Test {
protected:
  // A small cylinder channel steps fast even under the thread sanitizer.
  void SetUp() override { open(100.0); }
  void open(double re) {
    SandboxOptions o;
    o.width = 64;
    o.height = 20;
    o.re = re;
    o.threads = 2;  // a pool, without taking every core from the tests that run beside
    window_ = std::make_unique<SandboxWindow>(o);
    window_->resize(700, 320);
    window_->show();
  }

  FlowView& view() { return window_->view(); }
  FlowModel& model() { return window_->model(); }
  double cellType(int x, int y) { return model().simulation()->cellTypes().load(x, y); }
  bool runsOn() {
    const std::int64_t from = model().steps();
    return waitUntil(view(), [&] { return model().steps() >= from + 3 * FlowModel::stepsPerNotification; });
  }
  QString status() const { return window_->statusText(); }

  std::unique_ptr<SandboxWindow> window_;
};

TEST_F(LbSandbox, RunsAtOnceAndRepaintsOnNotifications) {
  ASSERT_TRUE(model().running());
  const int paintsBefore = view().paintCount();
  ASSERT_TRUE(waitUntil(view(), [&] {
    return model().steps() >= 800 && view().paintCount() >= paintsBefore + 3 && !view().maxText().empty();
  }));
  EXPECT_TRUE(status().startsWith("step ")) << status().toStdString();
  EXPECT_TRUE(status().contains("Re 100")) << status().toStdString();

  // The speed colours the fluid cells (viridis): dark where it is slow (along the walls),
  // bright in the faster core of the channel.
  const auto cellColours = [&](const QImage& image, auto&& count) {
    const auto* sim = model().simulation();
    for (int x = 1; x < sim->nx() - 1; ++x)
      for (int y = 1; y < sim->ny() - 1; ++y)
        if (sim->cellTypes().load(x, y) == Fluid) count(image.pixelColor(view().cellCentre(x, y).toPoint()));
  };
  int dim = 0, bright = 0, dark = 0, cells = 0;
  cellColours(view().grab().toImage(), [&](QColor c) {
    ++cells;
    const double luma = 0.2126 * c.red() + 0.7152 * c.green() + 0.0722 * c.blue();
    dim += luma < 90;
    bright += luma > 140;
  });
  EXPECT_GT(dim, cells / 20);
  EXPECT_GT(bright, cells / 5);

  window_->setArrows(true);
  window_->setIsolines(true);
  const int paints = view().paintCount();
  ASSERT_TRUE(waitUntil(view(), [&] { return view().paintCount() > paints; }));
  // The field plot labels the bar.
  EXPECT_NE(view().minText(), view().maxText());
  // Arrows and isolines are drawn over dark outlines.
  cellColours(view().grab().toImage(), [&](QColor c) { dark += c.red() + c.green() + c.blue() < 120; });
  EXPECT_GT(dark, cells / 20);

  QDir().mkpath(HYDROVA_PICTURE_DIR);
  EXPECT_TRUE(window_->grab().toImage().save(QString(HYDROVA_PICTURE_DIR) + "/lbsandbox.png"));
}

TEST_F(LbSandbox, MouseDragsPaintAndEraseTheCellsUnderThem) {
  ASSERT_TRUE(runsOn());
  drag(view(), Qt::LeftButton, {30, 0}, {30, 19});  // the brush of 1.5 cells
  for (int y = 1; y <= 18; ++y) EXPECT_EQ(cellType(30, y), Wall) << "y " << y;
  EXPECT_EQ(cellType(28, 10), Fluid);
  EXPECT_TRUE(window_->action(Command::Undo)->isEnabled());
  ViewOptions v = view().viewOptions();
  v.brushRadius = 3.0;
  view().setViewOptions(v);
  drag(view(), Qt::RightButton, {30, 0}, {30, 19});
  for (int y = 1; y <= 18; ++y) EXPECT_EQ(cellType(30, y), Fluid) << "y " << y;
  EXPECT_EQ(cellType(30, 0), Wall);
  // The middle button draws nothing.
  drag(view(), Qt::MiddleButton, {45, 0}, {45, 19});
  EXPECT_EQ(cellType(45, 10), Fluid);
  EXPECT_TRUE(runsOn());
}

TEST_F(LbSandbox, ClosingEndsTheRun) {
  ASSERT_TRUE(runsOn());
  EXPECT_TRUE(window_->close());
  EXPECT_EQ(model().simulation(), nullptr);
  EXPECT_FALSE(model().running());
  EXPECT_EQ(status(), "no run");
  // Notifications posted before the end arrive harmlessly.
  QCoreApplication::processEvents();
}

TEST_F(LbSandbox, PresetChoiceReplacesTheRunAndAnUnknownPresetIsRejected) {
  window_->choosePreset("cavity");
  EXPECT_EQ(model().setup().name, "cavity");
  EXPECT_EQ(model().geometry().SizeX(), 128);  // the preset's own size in the sandbox
  EXPECT_TRUE(runsOn());
  EXPECT_THROW(SandboxWindow(SandboxOptions{"nozzle", {}, {}, {}, {}}), Catalogue::InputError);
}

// Far too high a Reynolds number for 64 x 20 cells: BGK blows up within some hundred steps.
// The bar over the view names the change and offers the window's own ways back, one button
// each; a click goes back and closes the bar.
TEST_F(LbSandbox, ADivergenceIsSaidInABarWhoseButtonsRecover) {
  const struct {
    const char* name;
    double re;
    std::function<void()> provoke;
    std::vector<const char*> says;
    const char* notSays;
    const char* shown;   // the button offered
    const char* hidden;  // and one that is not
  } cases[] = {
      {"a stroke", 1e6, [this] { drag(view(), Qt::LeftButton, {40, 8}, {40, 11}); },
       {"The flow diverged after the last stroke", "cells per step", "Ctrl+Z"}, "go back to", "undoStroke",
       "revertParameters"},
      {"a stroke, and the stable operator", 1e6, [this] { drag(view(), Qt::LeftButton, {40, 8}, {40, 11}); },
       {"restart with the high-Re MRT"}, "--", "stableOperator", "revertParameters"},
      {"a new Re", 100.0, [this] { window_->setFlowParameters(1e6, model().setup().u); },
       {"after the change of Re from 100 to 1e+06", "cells per step", "go back to Re 100"}, "stroke",
       "revertParameters", "undoStroke"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    open(c.re);
    window_->chooseCollision(LB::CollisionOperator::BGK);  // the default high-Re MRT would not blow up
    c.provoke();
    ASSERT_TRUE(waitUntil(view(), [&] { return model().diverged(); }));
    const QString message = window_->divergenceMessage();
    for (const char* part : c.says) EXPECT_TRUE(message.contains(part)) << part << ": " << message.toStdString();
    EXPECT_FALSE(message.contains(c.notSays)) << message.toStdString();
    EXPECT_FALSE(message.contains("--")) << message.toStdString();  // no command-line options in a window
    EXPECT_TRUE(status().contains("diverged: paused")) << status().toStdString();
    // The colour bar keeps readable numbers: not-a-number values do not enter the range.
    EXPECT_EQ(view().maxText().find("nan"), std::string::npos);
    auto* button = window_->findChild<QPushButton*>(c.shown);
    EXPECT_TRUE(button->isVisibleTo(window_.get()));
    EXPECT_FALSE(window_->findChild<QPushButton*>(c.hidden)->isVisibleTo(window_.get()));
    if (std::string(c.shown) == "revertParameters") {
      EXPECT_EQ(button->text(), "Back to Re 100");
    }
    button->click();
    EXPECT_FALSE(model().diverged());
    EXPECT_TRUE(window_->divergenceMessage().isEmpty());
    EXPECT_FALSE(window_->action(Command::Pause)->isChecked());
    EXPECT_TRUE(runsOn());
  }
}

TEST_F(LbSandbox, TheStatusBarGivesTheReynoldsNumberOfTheHeldInlet) {
  ASSERT_TRUE(runsOn());
  window_->setFlowParameters(50.0, model().setup().u);
  EXPECT_TRUE(status().contains("Re 50 ")) << status().toStdString();
  // At U 0.2 the cylinder's gap holds the inlet back to about a quarter of it.
  window_->setFlowParameters(100.0, 0.2);
  const double factor = model().narrowing().factor;
  ASSERT_LT(factor, 0.5);
  EXPECT_TRUE(status().contains(QString("Re %1 ").arg(100.0 * factor, 0, 'f', 0))) << status().toStdString();
  EXPECT_TRUE(status().contains("inlet held at U")) << status().toStdString();
  EXPECT_TRUE(status().contains("(Re 100 at its full speed)")) << status().toStdString();
}

TEST_F(LbSandbox, MlupsAreMeasuredFromTheFirstNotificationsAndPausedSaysSo) {
  const QRegularExpression figure("   ([0-9]+\\.[0-9]{2}) MLUPS   ");
  auto measured = [&] {
    const QRegularExpressionMatch m = figure.match(status());
    return m.hasMatch() ? m.captured(1).toDouble() : 0.0;
  };
  // A few notifications after a start and after an operator switch, long before a 3-second window.
  auto afterNotifications = [&](int n) {
    int seen = 0;
    const QMetaObject::Connection c = QObject::connect(&view(), &FlowView::notified, [&] { ++seen; });
    const bool ok = waitUntil(view(), [&] { return seen >= n; });
    QObject::disconnect(c);
    return ok;
  };
  ASSERT_TRUE(afterNotifications(3));
  EXPECT_GT(measured(), 0.0) << status().toStdString();
  window_->chooseCollision(LB::CollisionOperator::BGK);
  ASSERT_TRUE(afterNotifications(3));
  EXPECT_GT(measured(), 0.0) << status().toStdString();
  window_->setPaused(true);
  EXPECT_TRUE(status().contains("   paused   ")) << status().toStdString();
  EXPECT_FALSE(status().contains("MLUPS")) << status().toStdString();
}

TEST_F(LbSandbox, RefusalsAreSaidInTheBarWithWhatIsAllowedNeverInADialog) {
  ASSERT_TRUE(runsOn());
  const DialogCounter dialogs;
  const double u = model().setup().u;
  const struct {
    std::function<void()> act;
    const char* says;
  } cases[] = {
      {[&] { window_->setFlowParameters(0.5, u); }, "the simulation takes tau up to 1.5"},
      {[&] { window_->setFlowParameters(0.5, u); }, "Re must be at least 0.6 at this U and length"},
      {[&] { window_->setFlowParameters(0.0, u); }, "Re must be at least 0.6"},
      {[&] { window_->setFlowParameters(100.0, 0.5); }, "at most 0.3 cells per step"},
      {[&] { window_->regrid(400.0); }, "1 million cells of the sandbox's largest grid"},
      {[&] { window_->regrid(0.01); },
       "8x8 cells leave the cylinder preset no room for its shape; the grid stays 64x20"},
  };
  for (const auto& c : cases) {
    c.act();
    EXPECT_TRUE(window_->notice().contains(c.says)) << c.says << ": " << window_->notice().toStdString();
    EXPECT_FALSE(window_->notice().contains("waehlen")) << window_->notice().toStdString();
  }
  EXPECT_EQ(dialogs.count(), 0);
  // The flow goes on as it was, and the boxes show its values again.
  EXPECT_EQ(model().setup().re, 100.0);
  EXPECT_EQ(window_->findChild<QDoubleSpinBox*>("reBox")->value(), 100.0);
  EXPECT_EQ(window_->findChild<QDoubleSpinBox*>("speedBox")->value(), u);
  EXPECT_EQ(model().geometry().SizeX(), 64);
  EXPECT_TRUE(runsOn());
  // An accepted change closes the bar.
  window_->setFlowParameters(80.0, u);
  EXPECT_TRUE(window_->notice().isEmpty()) << window_->notice().toStdString();
}

TEST_F(LbSandbox, EscapeEnterOrAClickGiveTheKeysBackToTheView) {
  window_->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
  auto* reBox = window_->findChild<QDoubleSpinBox*>("reBox");
  auto* speedBox = window_->findChild<QDoubleSpinBox*>("speedBox");
  auto key = [](Qt::Key k) { QTest::keyClick(QApplication::focusWidget(), k); };
  const struct {
    const char* way;
    QDoubleSpinBox* box;
    const char* typed;
    std::function<void()> leave;
    Qt::Key then;
    Catalogue::Quantity shows;
  } cases[] = {
      {"Escape", reBox, "4", [&] { key(Qt::Key_Escape); }, Qt::Key_1, Catalogue::Quantity::Pressure},
      {"Enter", speedBox, "0.04", [&] { key(Qt::Key_Return); }, Qt::Key_3, Catalogue::Quantity::Ux},
      {"a click on the view", reBox, "1",
       [&] { QTest::mouseClick(&view(), Qt::RightButton, {}, view().cellCentre(40, 10).toPoint()); }, Qt::Key_5,
       Catalogue::Quantity::Vorticity},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.way);
    c.box->setFocus();
    c.box->selectAll();
    const Catalogue::Quantity before = view().viewOptions().quantity;
    QTest::keyClicks(c.box, c.typed);
    key(Qt::Key_4);  // into the box, not a key of the window
    EXPECT_EQ(view().viewOptions().quantity, before);
    c.leave();
    EXPECT_EQ(QApplication::focusWidget(), &view());
    key(c.then);
    EXPECT_EQ(view().viewOptions().quantity, c.shows);
  }
  // Escape gave the box its value back, Enter took the speed, the click took the Re typed.
  EXPECT_EQ(model().setup().u, 0.044);
  EXPECT_EQ(model().setup().re, 14.0);
  key(Qt::Key_Space);
  EXPECT_TRUE(model().paused());
}

// The window's keys are those of the key table, which --help lists: every shortcut an
// action has comes from it, every binding has its action, and the keys the help was
// missing once (T, C, + and -, M) do what it says.
TEST_F(LbSandbox, EveryShortcutIsAKeyOfTheTableAndDoesWhatItSays) {
  std::set<QString> table;
  for (const KeyBinding& b : keyBindings()) {
    std::set<QString> keys;
    for (const char* k : b.keys)
      if (k) keys.insert(QKeySequence::fromString(k, QKeySequence::PortableText).toString(QKeySequence::PortableText));
    std::set<QString> shortcuts;
    for (const QKeySequence& s : window_->action(b.command)->shortcuts())
      shortcuts.insert(s.toString(QKeySequence::PortableText));
    EXPECT_EQ(shortcuts, keys) << b.does;
    table.insert(keys.begin(), keys.end());
  }
  for (const QAction* a : window_->findChildren<QAction*>())
    for (const QKeySequence& s : a->shortcuts())
      EXPECT_TRUE(table.count(s.toString(QKeySequence::PortableText))) << s.toString().toStdString();
  EXPECT_TRUE(window_->action(Command::Redo)->toolTip().contains("Ctrl+Shift+Z or Ctrl+Y"))
      << window_->action(Command::Redo)->toolTip().toStdString();

  window_->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
  view().setFocus();
  auto key = [&](const char* k) { QTest::keySequence(window_.get(), QKeySequence::fromString(k)); };
  key("T");
  EXPECT_TRUE(view().viewOptions().tracers);
  EXPECT_TRUE(window_->action(Command::Tracers)->isChecked());
  key("M");
  EXPECT_EQ(model().collision(), LB::CollisionOperator::BGK);  // after the high-Re MRT
  key("+");
  EXPECT_EQ(model().geometry().SizeX(), 96);
  key("-");
  EXPECT_EQ(model().geometry().SizeX(), 64);
  drag(view(), Qt::LeftButton, {40, 0}, {40, 19});
  ASSERT_EQ(cellType(40, 10), Wall);
  key("C");
  EXPECT_EQ(cellType(40, 10), Fluid);
  key("Ctrl+Z");
  EXPECT_EQ(cellType(40, 10), Wall);
  key("Ctrl+Y");
  EXPECT_EQ(cellType(40, 10), Fluid);
  EXPECT_TRUE(runsOn());
}

TEST_F(LbSandbox, SavedFilesReadBackAndAMaskLoadsAsTheSameGeometry) {
  ASSERT_TRUE(runsOn());
  drag(view(), Qt::LeftButton, {40, 4}, {44, 4});
  QTemporaryDir dir;
  const std::string picture = dir.filePath("flow.png").toStdString(), fields = dir.filePath("flow.vti").toStdString(),
                    mask = dir.filePath("mask.png").toStdString();
  window_->savePicture(picture);
  window_->saveFields(fields);
  window_->saveMask(mask);
  ASSERT_TRUE(waitUntil(view(), [&] { return model().moments().size() >= 5; }));
  const std::string animation = dir.filePath("last.gif").toStdString();
  window_->saveAnimation(animation);
  QImageReader gif(QString::fromStdString(animation));
  EXPECT_GE(gif.imageCount(), 5);
  EXPECT_EQ(gif.size(), Flow::pictureSize(64, 20, Flow::defaultScale(64, 20)));
  const QImage png(QString::fromStdString(picture));
  EXPECT_EQ(png.size(), Flow::pictureSize(64, 20, Flow::defaultScale(64, 20)));
  QFile vti(QString::fromStdString(fields));
  ASSERT_TRUE(vti.open(QIODevice::ReadOnly));
  const QByteArray head = vti.read(400);
  EXPECT_TRUE(head.contains("type=\"ImageData\"") && head.contains("vtkLZMADataCompressor")) << head.toStdString();
  EXPECT_TRUE(head.contains("WholeExtent=\"0 63 0 19 0 0\""));

  // The mask holds the walls drawn; loaded back, the same cell types, and the run goes on.
  const Geometries::GeoMatrix drawn = model().geometry();
  EXPECT_EQ(QImage(QString::fromStdString(mask)).size(), QSize(64, 20));
  window_->loadMask(mask);
  ASSERT_TRUE(runsOn()) << status().toStdString();
  for (int x = 0; x < 64; ++x)
    for (int y = 0; y < 20; ++y)
      ASSERT_EQ(cellType(x, y), drawn.Matrix(x, y, GeoLayer::Type)) << x << ", " << y;
  // The preset box names the mask, and offers it again once a preset ran.
  auto* presets = window_->findChild<QComboBox*>("presetBox");
  EXPECT_EQ(presets->currentText(), "mask mask.png");
  window_->choosePreset("cylinder");
  EXPECT_EQ(presets->currentText(), "cylinder");
  EXPECT_NE(presets->findText("mask mask.png"), -1);
  EXPECT_THROW(window_->loadMask(dir.filePath("none.png").toStdString()), Catalogue::InputError);
  EXPECT_TRUE(runsOn()) << status().toStdString();  // a refused mask leaves the run as it was
}

// At a low Re, whose diffusivity carries the temperature across some cells within a few
// hundred steps.
TEST_F(LbSandbox, HeatShowsItsTemperatureWithHotAndColdWallsInTheirColours) {
  using Catalogue::Quantity;
  open(10.0);
  auto* quantities = window_->findChild<QComboBox*>("quantityBox");
  EXPECT_EQ(quantities->findText("temperature"), -1);
  window_->chooseQuantity(Quantity::Temperature);  // nothing to show yet
  EXPECT_NE(view().viewOptions().quantity, Quantity::Temperature);
  EXPECT_TRUE(window_->notice().contains("no heat")) << window_->notice().toStdString();

  window_->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
  view().setFocus();
  auto key = [&](const char* k) { QTest::keySequence(window_.get(), QKeySequence::fromString(k)); };
  key("H");
  ASSERT_TRUE(model().heated());
  EXPECT_TRUE(window_->action(Command::Heat)->isChecked());
  EXPECT_NE(quantities->findText("temperature"), -1);
  EXPECT_TRUE(status().contains("Pr 0.71")) << status().toStdString();
  key("B");
  EXPECT_EQ(view().viewOptions().brush, FlowModel::Brush::Hot);
  drag(view(), Qt::LeftButton, {40, 0}, {40, 19});
  key("B");
  EXPECT_EQ(view().viewOptions().brush, FlowModel::Brush::Cold);
  drag(view(), Qt::LeftButton, {50, 0}, {50, 19});
  key("6");
  EXPECT_EQ(view().viewOptions().quantity, Quantity::Temperature);
  window_->setIsolines(true);
  ASSERT_TRUE(waitUntil(view(), [&] { return model().steps() >= 600 && !view().maxText().empty(); }));
  const int paints = view().paintCount();
  ASSERT_TRUE(waitUntil(view(), [&] { return view().paintCount() > paints; }));
  const auto colourAt = [&](const QImage& image, int x, int y) {
    return image.pixelColor(view().cellCentre(x, y).toPoint());
  };
  QImage image = view().grab().toImage();
  const QColor hot = colourAt(image, 40, 10), cold = colourAt(image, 50, 10);
  EXPECT_TRUE(hot.red() > 180 && hot.blue() < 80) << hot.name().toStdString();
  EXPECT_TRUE(cold.blue() > 180 && cold.red() < 80) << cold.name().toStdString();
  // Viridis: bright by the hot wall, dark by the cold one.
  const QColor warm = colourAt(image, 42, 6), cool = colourAt(image, 48, 6);
  EXPECT_GT(warm.lightness(), cool.lightness() + 40) << warm.name().toStdString() << " " << cool.name().toStdString();
  QDir().mkpath(HYDROVA_PICTURE_DIR);
  EXPECT_TRUE(window_->grab().toImage().save(QString(HYDROVA_PICTURE_DIR) + "/lbsandbox-heat.png"));

  // The heat and its walls stay through a re-grid, and the temperature is shown on.
  window_->regrid(1.5);
  ASSERT_EQ(model().geometry().SizeX(), 96);
  EXPECT_TRUE(model().heated());
  EXPECT_TRUE(window_->action(Command::Heat)->isChecked());
  EXPECT_EQ(view().viewOptions().quantity, Quantity::Temperature);
  ASSERT_TRUE(waitUntil(view(), [&] { return model().moments().size() >= 3; }));
  QTemporaryDir dir;
  const std::string animation = dir.filePath("heat.gif").toStdString();
  window_->saveAnimation(animation);
  EXPECT_GE(QImageReader(QString::fromStdString(animation)).imageCount(), 3);

  // Off: the temperature leaves the list and the view, the walls are plain walls.
  window_->action(Command::Heat)->trigger();
  EXPECT_FALSE(model().heated());
  EXPECT_EQ(quantities->findText("temperature"), -1);
  EXPECT_NE(view().viewOptions().quantity, Quantity::Temperature);
  const int plain = view().paintCount();
  ASSERT_TRUE(waitUntil(view(), [&] { return view().paintCount() > plain; }));
  image = view().grab().toImage();
  EXPECT_EQ(colourAt(image, 60, 15), QColor(110, 110, 110));
  EXPECT_TRUE(runsOn());
}

TEST_F(LbSandbox, AfterARegridTheResetSaysHowToHaveThePresetsOwnGridBack) {
  ASSERT_TRUE(runsOn());
  // A stroke one cell wide from wall to wall, kept closed on the coarser grid.
  ViewOptions v = view().viewOptions();
  v.brushRadius = 0.5;
  view().setViewOptions(v);
  drag(view(), Qt::LeftButton, {31, 0}, {31, 19});
  window_->regrid(1.0 / 1.5);
  ASSERT_EQ(model().geometry().SizeX(), 43);
  EXPECT_TRUE(status().contains("inlet stopped")) << status().toStdString();
  EXPECT_TRUE(window_->windowTitle().contains("43")) << window_->windowTitle().toStdString();

  // Reset keeps the grid and the walls, and says how to have the preset's own grid back.
  window_->reset();
  EXPECT_EQ(model().geometry().SizeX(), 43);
  EXPECT_TRUE(window_->notice().contains("re-gridded 43x13 grid")) << window_->notice().toStdString();
  EXPECT_TRUE(window_->notice().contains("Choose cylinder in the preset box to start it afresh on its own 64x20 grid"))
      << window_->notice().toStdString();
  EXPECT_TRUE(runsOn());
}

// The flow from rest, stepped to a known moment: the start's sound waves have no regular
// periods, the street behind the cylinder has them from some 134 samples on.
TEST_F(LbSandbox, DragAndLiftArePlottedUnderTheFlow) {
  window_->setPaused(true);
  window_->reset();
  // The samples are taken on the worker's thread: all there once the run rests at the step.
  auto summaryAt = [&](std::int64_t step) {
    model().runTo(step);
    EXPECT_TRUE(model().waitUntilPaused());
    window_->forcePlot().grab();  // painted now, whether or not the window is exposed yet
    return window_->forcePlot().summary();
  };
  const std::int32_t batch = FlowModel::stepsPerNotification;
  QString summary = summaryAt(40 * batch);
  EXPECT_TRUE(summary.startsWith("C_D ")) << summary.toStdString();
  EXPECT_TRUE(summary.contains("no Strouhal number")) << summary.toStdString();
  summary = summaryAt(200 * batch);
  EXPECT_TRUE(summary.contains(QRegularExpression("Strouhal number 0\\.2[0-9]{2} \\([0-9]+ periods, their lengths within")))
      << summary.toStdString();
  // A wall across the channel joins the cylinder to the frame and closes the way: nothing
  // left to measure, and the strip says so.
  drag(view(), Qt::LeftButton, {13, 0}, {13, 19});
  ASSERT_EQ(model().narrowing().factor, 0.0);
  EXPECT_TRUE(summaryAt(220 * batch).isEmpty()) << window_->forcePlot().summary().toStdString();
}

}  // namespace
}  // namespace Hydrova::Sandbox
