// The real question box, answered by key as a person answers it: Alt+J and
// Alt+N take their buttons, Enter and Escape take "Nein".

#include "toolkit/modal.h"
#include "support/qstring_print.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDeadlineTimer>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

struct Seen {
    QStringList buttons;
    QString defaultButton;
};

// Asks once; when the box is up, notes its buttons and presses the key.
bool askAndPress(int key, Qt::KeyboardModifiers modifiers, Seen* seen)
{
    QTimer poll;
    bool pressed = false;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (pressed || !box || !box->isVisible())
            return;
        // Access keys are the active window's, as a person's keys are.
        if (QApplication::activeWindow() != box) {
            box->activateWindow();
            return;
        }
        pressed = true;
        for (QAbstractButton* b : box->buttons())
            seen->buttons << b->text();
        if (box->defaultButton())
            seen->defaultButton = box->defaultButton()->text();
        QTest::keyClick(box, Qt::Key(key), modifiers);
        // A key that took no button leaves the box up; Escape then ends the
        // test's question instead of hanging it.
        QTimer::singleShot(2000, box, [box] {
            if (box->isVisible())
                box->reject();
        });
    });
    poll.start(10);
    return ui::modal().askYesNo(ui::Question{QStringLiteral("Frage"), QStringLiteral("Datei ersetzen?")});
}

TEST(Question, KeysTakeTheirButtonsAndNeinStaysTheDefault)
{
    struct Case {
        const char* what;
        int key;
        Qt::KeyboardModifiers modifiers;
        bool yes;
    };
    const Case cases[] = {
        {"Alt+J", Qt::Key_J, Qt::AltModifier, true},
        {"Alt+N", Qt::Key_N, Qt::AltModifier, false},
        {"Enter", Qt::Key_Return, Qt::NoModifier, false},
        {"Escape", Qt::Key_Escape, Qt::NoModifier, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Seen seen;
        EXPECT_EQ(askAndPress(c.key, c.modifiers, &seen), c.yes);
        EXPECT_EQ(seen.buttons, (QStringList{QStringLiteral("&Ja"), QStringLiteral("&Nein")}));
        EXPECT_EQ(seen.defaultButton, QStringLiteral("&Nein"));
    }
}

}  // namespace
