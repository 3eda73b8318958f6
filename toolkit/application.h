#pragma once
// The application object the window relies on: its title, the global error
// report, processing of pending messages, the program's folder and the
// application-wide mouse cursor.

#include <QApplication>
#include <QString>
#include <exception>
#include <functional>

class TApplication {
public:
    // Title of the task-bar entry and of the global error report.
    QString Title = QStringLiteral("Quorvel");

    // The global error report: a modal box with the error icon, titled with
    // Title, showing the text with a full stop appended when the text is not
    // empty and its last character has a higher code than '.'.
    void ShowException(const QString& text);
    // Text of any exception, as the report shows it before the full stop rule.
    static QString exceptionText(const std::exception& e);

    // Runs an event handler; whatever it throws goes to the error report so
    // no exception ever crosses Qt's event loop.
    void guard(const std::function<void()>& handler);

    // Processes pending events until none is left.
    void ProcessMessages();

    // Full path of the executable, and its folder ending in '/'.
    QString ExeName() const;
    QString ExeFolder() const;

    // Sets the application-wide cursor override. The override is installed
    // once and then only changed, never removed.
    void SetCursor(Qt::CursorShape shape);

    // Qt's own texts in German, whatever the user's locale.
    void LoadGermanTranslations();
};

extern TApplication Application;

// The full stop rule of the error report.
QString withFullStop(const QString& text);

// A QApplication whose event delivery hands escaping exceptions to the error
// report instead of letting them cross the event loop.
class TQApplication : public QApplication {
public:
    TQApplication(int& argc, char** argv) : QApplication(argc, argv) {}
    bool notify(QObject* receiver, QEvent* event) override;
};
