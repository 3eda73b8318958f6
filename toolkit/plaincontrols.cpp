/*
 * Settles focus, default-button and frame behaviour once, in the constructors of three thin Qt
 * widgets.
 */
#include "plaincontrols.h"

TButton::TButton(const QString& caption, QWidget* parent) : QPushButton(caption, parent)
{
    setFocusPolicy(Qt::StrongFocus);
    // Inside a dialog a push button is auto-default otherwise, and Enter could press it.
    setAutoDefault(false);
    setDefault(false);
}

TLabel::TLabel(const QString& caption, QWidget* parent) : QLabel(caption, parent)
{
    setFocusPolicy(Qt::NoFocus);
}

TBevel::TBevel(QWidget* parent) : QFrame(parent)
{
    setFrameStyle(QFrame::Box | QFrame::Sunken);
    setFocusPolicy(Qt::NoFocus);
}
