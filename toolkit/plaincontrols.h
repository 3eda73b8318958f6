#pragma once
// The plain controls of the window: push button, label, bevel.

#include <QFrame>
#include <QLabel>
#include <QPushButton>

// Push button: takes the focus when clicked, so a spin field has been left
// (and clamped) before a click handler reads it; never a default button.
class TButton : public QPushButton {
    Q_OBJECT
public:
    explicit TButton(const QString& caption, QWidget* parent = nullptr);
};

class TLabel : public QLabel {
    Q_OBJECT
public:
    explicit TLabel(const QString& caption, QWidget* parent = nullptr);
};

// A lowered frame, pure decoration.
class TBevel : public QFrame {
    Q_OBJECT
public:
    explicit TBevel(QWidget* parent = nullptr);
};
