#pragma once
// A private LibreOffice process: its own user profile and pipe, so it never
// meets the user's own office session. Started on creation, ended by
// shutdown() or when the object goes, and by its guard (officeguard.h) when
// the tool ends without either. Its folder (profile and temporary files)
// lies in $XDG_RUNTIME_DIR/quorvel when that is usable, else in the
// temporary folder, and goes with it.

#include "officeguard.h"

#include <com/sun/star/bridge/XBridge.hpp>
#include <com/sun/star/uno/XComponentContext.hpp>

#include <QString>
#include <QStringList>
#include <atomic>
#include <memory>
#include <sys/types.h>

namespace calc {

class Office {
public:
    // Starts the office and connects to it; throws OleError with a German
    // description when it is not installed or does not answer in time.
    // headless: no display, or none wanted. A start that cancelled turns
    // true is given up as soon as it is seen, the office ended.
    explicit Office(bool headless, const std::atomic<bool>* cancelled = nullptr);
    ~Office();
    Office(const Office&) = delete;
    Office& operator=(const Office&) = delete;

    bool headless() const { return m_headless; }
    // The office's component context.
    const css::uno::Reference<css::uno::XComponentContext>& context() const { return m_remote; }
    // False once the process is gone (killed, crashed or ended).
    bool alive();
    // Asks the office to end. One that accepts ends in the background,
    // cleaned up by its guard; one that refuses or does not answer is ended
    // here, its folder removed before this returns.
    void shutdown();
    // Lets the process run on after this object goes, also beyond the tool:
    // it shows the user a document window, and closing that window ends it.
    // Its guard cleans up after it then.
    void release() { m_released = true; }

    // Everything of this office on disk: the profile and its temporary files.
    const QString& folder() const { return m_folder; }
    const QString& profileDir() const { return m_profileDir; }
    const QString& pipeName() const { return m_pipe; }
    // The guard's process group, which the office runs in.
    pid_t processGroup() const { return m_pid; }
    // The socket files the office makes outside its folder; it puts them into
    // the shared temporary folder whatever TMPDIR says.
    static QStringList socketFiles(const QString& pipe, const QString& profileDir);

    // The soffice launcher: $QUORVEL_SOFFICE, else the office's own.
    static QString launcherPath();
    // What is started: $QUORVEL_SOFFICE, else the office's program beside
    // its launcher, else the launcher.
    static QString programPath();

private:
    // The profile's settings, or a copy of the seed (officeprofile.h).
    void prepareProfile(const QString& base);
    // fillProfileOnly: the office makes its profile and ends, serving nobody.
    void spawn(bool fillProfileOnly = false);
    void connect();
    // Graceful: the office is given time to end by itself first; Terminate:
    // asked to end at once.
    enum class Ending { Graceful, Terminate };
    void endProcessGroup(Ending how);
    // After the office accepted to end: its guard finishes the job.
    void endInTheBackground();
    // Throws once the start has been cancelled.
    void checkCancelled() const;
    void removeFolder();
    void closeLifeline();

    bool m_headless;
    const std::atomic<bool>* m_cancelled;
    bool m_released = false;
    bool m_ended = false;
    pid_t m_pid = -1;
    int m_status = 0;
    qint64 m_seenRunning = -1;  // when the process was last seen running, in ns
    Guard m_guard;
    int m_folderLock = -1;
    QString m_folder;
    QString m_profileDir;
    QString m_pipe;
    css::uno::Reference<css::uno::XComponentContext> m_remote;
    css::uno::Reference<css::bridge::XBridge> m_bridge;
    std::shared_ptr<std::atomic<bool>> m_bridgeGone = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace calc
