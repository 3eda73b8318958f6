#pragma once
// A function key of the main window, installed on the application, so the
// window keeps its components and its handlers as they are: the key, with
// no modifier and not repeated, in the window or any of its controls runs
// the action; keys in other windows (a box, the save dialog) are left alone.

#include <QObject>
#include <QPointer>
#include <QWidget>
#include <functional>

class WindowKey : public QObject {
public:
    WindowKey(QWidget* window, int key, std::function<void()> action, QObject* parent = nullptr);
    ~WindowKey() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QWidget> m_window;
    int m_key;
    std::function<void()> m_action;
};
