#pragma once
// A sysfs with USB towers and a mouse, and a /dev whose tower nodes are
// links to where the test wants them (a pseudo-terminal, or nothing), laid
// out as the kernel does, for the searches that take sysfs and /dev roots.

#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace testsupport {

class FakeSysfs {
public:
    explicit FakeSysfs(const std::vector<std::pair<QString, std::string>>& towers)
    {
        QDir root(m_dir.path());
        root.mkpath(QStringLiteral("sys/class/usbmisc"));
        root.mkpath(QStringLiteral("dev/usb"));
        add(QStringLiteral("hiddev0"), QStringLiteral("1-3"), QStringLiteral("046d"), QStringLiteral("c52b"), {});
        int bus = 1;
        for (const auto& [name, target] : towers)
            add(name, QStringLiteral("1-%1").arg(bus++), QStringLiteral("0694"), QStringLiteral("0001"), target);
    }
    QString sys() const { return m_dir.filePath(QStringLiteral("sys")); }
    QString dev() const { return m_dir.filePath(QStringLiteral("dev")); }

private:
    // As the kernel lays it out: the class entry is a link to the class
    // device below the USB interface, whose "device" links back up to it.
    void add(const QString& name, const QString& usb, const QString& vendor, const QString& product,
             const std::string& target)
    {
        QDir root(m_dir.path());
        const QString device = QStringLiteral("sys/devices/pci0000:00/usb1/%1").arg(usb);
        const QString classDevice = device + QStringLiteral("/%1:1.0/usbmisc/%2").arg(usb, name);
        root.mkpath(classDevice);
        auto write = [&](const QString& file, const QString& text) {
            QFile f(root.filePath(file));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write((text + QLatin1Char('\n')).toLatin1());
        };
        write(device + QStringLiteral("/idVendor"), vendor);
        write(device + QStringLiteral("/idProduct"), product);
        auto link = [&](const QString& to, const QString& at) {
            ASSERT_EQ(::symlink(QFile::encodeName(to).constData(), QFile::encodeName(root.filePath(at)).constData()), 0);
        };
        link(QStringLiteral("../../../%1:1.0").arg(usb), classDevice + QStringLiteral("/device"));
        link(QStringLiteral("../../") + classDevice.mid(4), QStringLiteral("sys/class/usbmisc/") + name);
        if (!target.empty())
            link(QString::fromStdString(target), QStringLiteral("dev/usb/") + name);
    }
    QTemporaryDir m_dir;
};

}  // namespace testsupport
