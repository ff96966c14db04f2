// lbflow: runs a lattice Boltzmann flow from the command line and writes pictures and data.
#include <QGuiApplication>

#include <csignal>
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
#ifdef HYDROVA_DISTRIBUTED
#include <hydrova/distributed/Session.hpp>
#endif

int main(int argc, char** argv) {
  Hydrova::Flow::RunHooks hooks;
#ifdef HYDROVA_DISTRIBUTED
  // Under mpirun the first process is lbflow; the others only step their bands of its
  // runs, say nothing but a fatal error and end when it ends.
  Hydrova::Distributed::Session session;
  if (!session.first()) {
    // mpirun passes SIGUSR1 to every process: it stops the first one's run, not these.
    std::signal(SIGUSR1, SIG_IGN);
    return session.serve();
  }
  session.distributeRuns();
  hooks.processes = session.size();
  hooks.threadsPerProcess = session.coresPerProcess();
#endif
  // The pictures need a QGuiApplication for their text, but no window: the offscreen
  // platform works without a display (Qt aborts on the default one when there is none).
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  qtDefault = qInstallMessageHandler(filterQtMessages);
  QGuiApplication app(argc, argv);
  return Hydrova::Flow::runLbflow(QCoreApplication::arguments(), std::cout, std::cerr, hooks);
}
