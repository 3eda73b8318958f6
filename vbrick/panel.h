#pragma once
// The brick's panel window: its display, On/Off, Run/Stop, the program
// slot, the links, a source control per input and a live plot of the three
// inputs. It narrows down to about 300 pixels, to fit beside the tool.

#include "protocol/tower.h"

#include <QWidget>
#include <array>

class QComboBox;
class QLabel;
class QPushButton;
class QSlider;
class QSpinBox;
class QVBoxLayout;

namespace vbrick {

class Brick;
class LinkServer;
class Plot;
class TowerPort;

class Panel : public QWidget {
    Q_OBJECT
public:
    // tower may be null: the brick then serves the call link only.
    Panel(Brick* brick, LinkServer* server, TowerPort* tower, QWidget* parent = nullptr);

private:
    // The groups of controls, top to bottom.
    void addDisplay(QVBoxLayout* top);
    void addButtons(QVBoxLayout* top);
    void addLinks(QVBoxLayout* top);
    void addInputs(QVBoxLayout* top);
    void connectBrick();
    void refresh();
    void sample();
    void sourceChanged(int input);
    // The tower's brick: its ROM or firmware, and a firmware load under way.
    QString firmwareText() const;

    Brick* m_brick;
    LinkServer* m_server;
    TowerPort* m_tower;
    QLabel* m_display;
    QLabel* m_signal;
    QLabel* m_link;
    QLabel* m_towerLink;
    QLabel* m_firmware;
    QPushButton* m_power;
    QPushButton* m_run;
    QPushButton* m_stop;
    QSpinBox* m_slot;
    struct InputRow {
        QComboBox* kind = nullptr;
        QSlider* level = nullptr;
        QLabel* reading = nullptr;
    };
    std::array<InputRow, protocol::tower::sensor::kInputs> m_rows;
    Plot* m_plot;
};

}  // namespace vbrick
