#pragma once
// A second start of the virtual brick on a port that one already serves
// brings the running one's panel to the front instead of opening nothing.
// The brick with a panel listens on "panel-N" beside its socket, in the
// folder only the user may enter; a connection there is the call to come to
// the front. A brick without a panel (--headless) has no such socket.

#include "protocol/result.h"

#include <QObject>
#include <QString>
#include <functional>

class QLocalServer;

namespace vbrick {

class PanelCall : public QObject {
public:
    explicit PanelCall(std::function<void()> toFront, QObject* parent = nullptr);
    ~PanelCall() override;
    // Listens for port N; its brick holds the port's socket, so a file left
    // at the name is a dead brick's and is replaced.
    protocol::Result<> listen(int port);

    static QString path(int port);
    // Asks the panel of the brick on port N to come to the front; false
    // when that brick has no panel.
    static bool callToFront(int port);

private:
    std::function<void()> m_toFront;
    QLocalServer* m_server;
};

}  // namespace vbrick
