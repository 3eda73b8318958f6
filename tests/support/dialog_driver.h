#pragma once
// Drives the real save dialog as a person does: each step runs once the
// dialog is up (again), with the dialog and its name field, e.g. to type a
// name and press Enter.

#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QTest>
#include <QTimer>
#include <functional>
#include <vector>

namespace testsupport {

class RealDialogDriver {
public:
    using Step = std::function<void(QFileDialog&, QLineEdit&)>;
    explicit RealDialogDriver(std::vector<Step> steps) : m_steps(std::move(steps))
    {
        QObject::connect(&m_poll, &QTimer::timeout, [this] {
            auto* fileDialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            auto* edit = fileDialog ? fileDialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")) : nullptr;
            if (!edit || !fileDialog->isVisible() || m_next >= m_steps.size())
                return;
            m_steps[m_next++](*fileDialog, *edit);
        });
        m_poll.start(10);
    }
    std::size_t stepsRun() const { return m_next; }

    static void typeAndEnter(QLineEdit& edit, const QString& text)
    {
        edit.setText(text);
        QTest::keyClick(&edit, Qt::Key_Return);
    }

private:
    std::vector<Step> m_steps;
    std::size_t m_next = 0;
    QTimer m_poll;
};

}  // namespace testsupport
