#pragma once
// A private X server (Xvfb) for tests that need real windows: it picks a
// free display itself and is ended with the object.

#include <QProcess>
#include <QString>

namespace testsupport {

class XServer {
public:
    XServer() = default;
    ~XServer();
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;

    // False when Xvfb is not installed or did not start within 30 s.
    bool start();
    // ":N" once started.
    const QString& display() const { return m_display; }

private:
    QProcess m_server;
    QString m_display;
};

}  // namespace testsupport
