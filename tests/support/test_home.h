#pragma once
// A home folder of the test's own for a scope, with the desktop's folder
// settings (user-dirs.dirs) in its .config: where the save dialog opens,
// where a download keeps its measurement and (in .local/state) where a
// transfer keeps its settings.

#include "support/env_var.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace testsupport {

class TestHome {
public:
    TestHome()
        : m_home("HOME", QFile::encodeName(m_dir.path())), m_config("XDG_CONFIG_HOME", QByteArray()),
          m_state("XDG_STATE_HOME", QByteArray())
    {
    }
    QString path(const QString& relative = {}) const { return relative.isEmpty() ? m_dir.path() : m_dir.filePath(relative); }
    void makeFolder(const QString& relative) const { QDir().mkpath(path(relative)); }
    // XDG_DOCUMENTS_DIR as the desktop writes it, e.g. "$HOME/Dokumente".
    void nameDocuments(const QByteArray& value) const
    {
        makeFolder(QStringLiteral(".config"));
        QFile dirs(path(QStringLiteral(".config/user-dirs.dirs")));
        if (dirs.open(QIODevice::WriteOnly))
            dirs.write("XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\nXDG_DOCUMENTS_DIR=\"" + value + "\"\n");
    }

private:
    QTemporaryDir m_dir;
    EnvVar m_home;
    EnvVar m_config;
    EnvVar m_state;  // empty: the state folder is $HOME/.local/state
};

}  // namespace testsupport
