// lbsandbox: watch the live flow of a preset and re-shape it with the mouse while it runs.

#include <QApplication>
#include <QCommandLineParser>
#include <QMessageBox>
#include <QMetaObject>
#include <QRegularExpression>

#include <exception>
#include <iostream>

#include "apps/lbsandbox/SandboxWindow.hpp"
#include "host/ErrorReporter.hpp"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName("lbsandbox");

  QCommandLineParser parser;
  parser.setApplicationDescription(
      "Shows the live flow of a preset while it runs. Left mouse drag paints walls, right drag erases them; "
      "the toolbar (and keys 1-5, A, I, M, Space, R) chooses the quantity, arrows, isolines, the collision, "
      "pause and reset.");
  parser.addHelpOption();
  parser.addPositionalArgument("preset", "cylinder (default), cavity, channel or step", "[preset]");
  const QCommandLineOption size("size", "Grid in cells (cylinder 280x66, cavity 96x96, channel 160x34, step 240x50).",
                                "WxH");
  const QCommandLineOption re("re", "Reynolds number (the preset's: 100; channel 20).", "R");
  const QCommandLineOption mrt("mrt", "Start with the MRT collision instead of BGK.");
  parser.addOptions({size, re, mrt});
  parser.process(app);

  Hydrova::Sandbox::SandboxOptions options;
  const QStringList positional = parser.positionalArguments();
  if (positional.size() > 1) {
    std::cerr << "lbsandbox: one preset at most\n";
    return 2;
  }
  if (!positional.isEmpty()) options.preset = positional.front().toStdString();
  if (parser.isSet(size)) {
    const auto m = QRegularExpression("^(\\d{1,6})x(\\d{1,6})$").match(parser.value(size));
    if (!m.hasMatch()) {
      std::cerr << "lbsandbox: --size wants WxH, e.g. 280x66\n";
      return 2;
    }
    options.width = m.captured(1).toInt();
    options.height = m.captured(2).toInt();
  }
  if (parser.isSet(re)) {
    bool ok = false;
    const double value = parser.value(re).toDouble(&ok);
    if (!ok || !(value > 0.0)) {
      std::cerr << "lbsandbox: --re wants a positive number\n";
      return 2;
    }
    options.re = value;
  }

  // Library failures (a paint operation, for instance) arrive while a widget paints: the
  // dialog waits for the event loop instead of opening inside the paint event.
  const Hydrova::Host::ScopedErrorReporter reporter([](const std::string& text, const std::string& caption) {
    Hydrova::Host::ErrorReporter::writeToStandardError(text, caption);
    QMetaObject::invokeMethod(
        qApp,
        [text, caption] {
          QMessageBox::critical(nullptr, QString::fromStdString(caption), QString::fromStdString(text));
        },
        Qt::QueuedConnection);
  });

  try {
    Hydrova::Sandbox::SandboxWindow window(options);
    if (parser.isSet(mrt)) window.chooseCollision(Hydrova::Flow::Collision::MRT);
    window.show();
    return app.exec();
  } catch (const std::exception& e) {
    std::cerr << "lbsandbox: " << e.what() << "\n";
    return 2;
  }
}
