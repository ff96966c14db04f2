// lbflow: runs a lattice Boltzmann flow from the command line and writes pictures and data.
#include <QGuiApplication>

#include <iostream>

namespace {
QtMessageHandler qtDefault = nullptr;

// The offscreen platform reports a missing XDG_RUNTIME_DIR on every start in a plain
// container; that is no news to the user. Everything else Qt says is passed on.
void filterQtMessages(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (message.startsWith("QStandardPaths: XDG_RUNTIME_DIR not set")) return;
  qtDefault(type, context, message);
}
}  // namespace

#include "apps/lbflow/Runner.hpp"

int main(int argc, char** argv) {
  // The pictures need a QGuiApplication for their text, but no window: the offscreen
  // platform works without a display (Qt aborts on the default one when there is none).
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  qtDefault = qInstallMessageHandler(filterQtMessages);
  QGuiApplication app(argc, argv);
  return Hydrova::Flow::runLbflow(QCoreApplication::arguments(), std::cout, std::cerr);
}
