// Put into the client with LD_PRELOAD: when the application object is made, a local server opens on
// QARV_CLIENTDRIVER_SOCKET (else run/clientdriver.<pid>.sock beside bin/), for the owner only, and
// runs each line it gets as a command (words split by tabs) in the GUI thread.
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>

#include "tests/clientdriver/driver_commands.h"

namespace clientdriver {
namespace {

void serve(QLocalSocket* socket) {
  QObject::connect(socket, &QLocalSocket::readyRead, socket, [socket] {
    while (socket->canReadLine()) {
      const QString line = QString::fromUtf8(socket->readLine()).chopped(1);
      socket->write((runCommand(line.split('\t')) + "\n").toUtf8());
      socket->flush();
    }
  });
  QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
}

void start() {
  QString path = qEnvironmentVariable("QARV_CLIENTDRIVER_SOCKET");
  if (path.isEmpty()) path = QString("../run/clientdriver.%1.sock").arg(getpid());
  auto* server = new QLocalServer(QCoreApplication::instance());
  QLocalServer::removeServer(path);
  const mode_t old = umask(077);  // no moment in which others could connect
  const bool listening = server->listen(path);
  umask(old);
  if (!listening) {
    qWarning("clientdriver: cannot listen on %s: %s", qPrintable(path), qPrintable(server->errorString()));
    return;
  }
  chmod(QFile::encodeName(path).constData(), 0600);
  QObject::connect(server, &QLocalServer::newConnection, server, [server] {
    while (QLocalSocket* socket = server->nextPendingConnection()) serve(socket);
  });
  installMessageBoxHook();
}

}  // namespace
}  // namespace clientdriver

namespace {
void startDriver() { clientdriver::start(); }
}  // namespace
Q_COREAPP_STARTUP_FUNCTION(startDriver)
