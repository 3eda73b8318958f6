/*
 * Runs both ends of a one-signal local socket named after a port. The listening side treats a new
 * connection as the whole message: it closes the connection and runs the callback. The calling
 * side connects to the same path, so path() must give both processes the same name.
 */
#include "panel_call.h"

#include "protocol/socketpath.h"

#include <QLocalServer>
#include <QLocalSocket>

namespace vbrick {

namespace {

constexpr int kConnectMs = 2000;

}  // namespace

PanelCall::PanelCall(std::function<void()> toFront, QObject* parent)
    : QObject(parent), m_toFront(std::move(toFront)), m_server(new QLocalServer(this))
{
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* s = m_server->nextPendingConnection()) {
            // The call is the connection itself; nothing is read from it.
            s->disconnectFromServer();
            s->deleteLater();
            if (m_toFront)
                m_toFront();
        }
    });
}

PanelCall::~PanelCall() { m_server->close(); }

QString PanelCall::path(int port)
{
    return QString::fromStdString(protocol::sock::runtimeDir()) + QStringLiteral("/panel-%1").arg(port);
}

protocol::Result<> PanelCall::listen(int port)
{
    const QString at = path(port);
    QLocalServer::removeServer(at);
    if (!m_server->listen(at))
        return protocol::Failure{protocol::Failure::Kind::Unavailable,
                                 QStringLiteral("%1 lässt sich nicht öffnen: %2").arg(at, m_server->errorString()).toStdString()};
    return {};
}

// Blocks the caller for up to 2 s on connecting and as long again on the close. The connection
// alone decides the result, so a slow close still gives true.
bool PanelCall::callToFront(int port)
{
    QLocalSocket socket;
    socket.connectToServer(path(port));
    if (!socket.waitForConnected(kConnectMs))
        return false;
    // Answered once the panel's side has taken the call and closed it.
    socket.waitForDisconnected(kConnectMs);
    return true;
}

}  // namespace vbrick
