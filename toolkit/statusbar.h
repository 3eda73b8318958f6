#pragma once

#include <QLabel>
#include <QStatusBar>
#include <vector>

// Status bar with fixed panels; the last runs to the right edge. A panel
// whose text changes is announced to a screen reader: a reader says nothing
// of a label that changes away from the focus, and the results of connect
// and transfer are only ever shown here.
class TStatusBar : public QStatusBar {
    Q_OBJECT
public:
    explicit TStatusBar(const std::vector<int>& panelWidths, QWidget* parent = nullptr);

    int panelCount() const { return int(m_panels.size()); }
    QString panelText(int index) const;
    void setPanelText(int index, const QString& text);
    QLabel* panel(int index) const { return m_panels.at(size_t(index)); }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void layoutPanels();

    std::vector<int> m_widths;
    std::vector<QLabel*> m_panels;
    // One for each panel: a reader drops an announcement when the same
    // object announces again before it has spoken, and connect writes two
    // panels at once.
    std::vector<QWidget*> m_announcers;
};
