/*
 * Filters the application's events and runs the stored action when the key is pressed in the
 * window, from construction until destruction.
 */
#include "windowkey.h"

#include "toolkit/application.h"

#include <QApplication>
#include <QKeyEvent>

WindowKey::WindowKey(QWidget* window, int key, std::function<void()> action, QObject* parent)
    : QObject(parent), m_window(window), m_key(key), m_action(std::move(action))
{
    if (qApp)
        qApp->installEventFilter(this);
}

WindowKey::~WindowKey()
{
    if (qApp)
        qApp->removeEventFilter(this);
}

bool WindowKey::eventFilter(QObject* watched, QEvent* event)
{
    // The window pointer turns null once the window is destroyed; the widget test makes the cast
    // below valid.
    if (event->type() != QEvent::KeyPress || !m_window || !watched->isWidgetType())
        return false;
    const auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() != m_key || key->modifiers() != Qt::NoModifier || key->isAutoRepeat())
        return false;
    // Only keys meant for the window: not those of a box or dialog above it.
    if (static_cast<QWidget*>(watched)->window() != m_window || QApplication::activeModalWidget())
        return false;
    Application.guard(m_action);
    // Consumes the press, so the focused control and its parents never receive it.
    return true;
}
