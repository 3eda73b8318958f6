#pragma once
// The brick's panel window: its display, On/Off, Run/Stop, the program
// slot, a source control per input and a live plot of the three inputs.

#include <QWidget>
#include <array>
#include <deque>

class QComboBox;
class QLabel;
class QPushButton;
class QSlider;
class QSpinBox;

namespace vbrick {

class Brick;
class LinkServer;

class Plot : public QWidget {
    Q_OBJECT
public:
    explicit Plot(QWidget* parent = nullptr);
    void add(double t, const std::array<int, 3>& raw);
    QSize sizeHint() const override { return {420, 160}; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    std::deque<std::pair<double, std::array<int, 3>>> m_points;
};

class Panel : public QWidget {
    Q_OBJECT
public:
    Panel(Brick* brick, LinkServer* server, QWidget* parent = nullptr);

private:
    void refresh();
    void sample();
    void sourceChanged(int input);

    Brick* m_brick;
    LinkServer* m_server;
    QLabel* m_display;
    QLabel* m_signal;
    QLabel* m_link;
    QPushButton* m_power;
    QPushButton* m_run;
    QPushButton* m_stop;
    QSpinBox* m_slot;
    struct InputRow {
        QComboBox* kind = nullptr;
        QSlider* level = nullptr;
        QLabel* reading = nullptr;
    };
    std::array<InputRow, 3> m_rows;
    Plot* m_plot;
};

}  // namespace vbrick
