#pragma once
// A private LibreOffice process: its own user profile and pipe, so it never
// meets the user's own office session. Started on creation, ended by
// shutdown() or when the object goes.

#include <com/sun/star/bridge/XBridge.hpp>
#include <com/sun/star/uno/XComponentContext.hpp>

#include <QString>
#include <atomic>
#include <memory>
#include <sys/types.h>

namespace calc {

class Office {
public:
    // Starts the office and connects to it; throws OleError with a German
    // description when it is not installed or does not answer in time.
    // headless: no display, or none wanted.
    explicit Office(bool headless);
    ~Office();
    Office(const Office&) = delete;
    Office& operator=(const Office&) = delete;

    bool headless() const { return m_headless; }
    // The office's component context.
    const css::uno::Reference<css::uno::XComponentContext>& context() const { return m_remote; }
    // False once the process is gone (killed, crashed or ended).
    bool alive();
    // Asks the office to end, then ends the process group for sure.
    void shutdown();
    // Lets the process run on after this object goes: it shows the user a
    // document window, and closing that window ends it.
    void release() { m_released = true; }

    const QString& profileDir() const { return m_profileDir; }
    const QString& pipeName() const { return m_pipe; }
    pid_t processGroup() const { return m_pid; }

    // The soffice launcher that is started: $QUORVEL_SOFFICE, else the office's own.
    static QString launcherPath();

private:
    void spawn();
    void connect();
    void endProcessGroup(bool graceful);

    bool m_headless;
    bool m_released = false;
    bool m_ended = false;
    pid_t m_pid = -1;
    int m_status = 0;
    QString m_profileDir;
    QString m_pipe;
    css::uno::Reference<css::uno::XComponentContext> m_remote;
    css::uno::Reference<css::bridge::XBridge> m_bridge;
    std::shared_ptr<std::atomic<bool>> m_bridgeGone = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace calc
