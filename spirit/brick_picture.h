#pragma once
// The brick control's window: a small brick picture at the control's place
// on the window, yellow with a green lamp while the control's link is open,
// grey while it is closed. It keeps the control's object name, "Spirit1".

#include <QWidget>

namespace spirit {

class SpiritCtrl;

class BrickPicture : public QWidget {
    Q_OBJECT
public:
    BrickPicture(const SpiritCtrl* control, QWidget* parent);
    QSize sizeHint() const override { return {41, 33}; }
    // Drawn yellow with a green lamp while true.
    bool linkOpen() const;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    const SpiritCtrl* m_control;
};

}  // namespace spirit
