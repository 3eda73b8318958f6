#include "statusbar.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QSizeGrip>
#include <algorithm>

namespace {

// Never shown: it exists to be announced. As a notification, whose showing
// a screen reader speaks with its name, the panel's new text.
class PanelAnnouncer : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;
};

QAccessibleInterface* announcerFactory(const QString& /*className*/, QObject* object)
{
    if (auto* announcer = qobject_cast<PanelAnnouncer*>(object))
        return new QAccessibleWidget(announcer, QAccessible::Notification);
    return nullptr;
}

}  // namespace

TStatusBar::TStatusBar(const std::vector<int>& panelWidths, QWidget* parent)
    : QStatusBar(parent), m_widths(panelWidths)
{
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(announcerFactory);
        return true;
    }();
    Q_UNUSED(factoryInstalled);

    setSizeGripEnabled(true);
    setFocusPolicy(Qt::NoFocus);
    // The panels are placed by hand, not through the bar's own layout,
    // whose margin and spacing would move each panel off its extent.
    for (size_t i = 0; i < panelWidths.size(); ++i) {
        auto* label = new QLabel(this);
        label->setObjectName(QStringLiteral("Panel%1").arg(i));
        label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        label->setTextFormat(Qt::PlainText);
        m_panels.push_back(label);
        auto* announcer = new PanelAnnouncer(this);
        announcer->setObjectName(QStringLiteral("Panel%1Announcer").arg(i));
        announcer->hide();
        m_announcers.push_back(announcer);
    }
    layoutPanels();
}

void TStatusBar::resizeEvent(QResizeEvent* event)
{
    QStatusBar::resizeEvent(event);
    layoutPanels();
}

void TStatusBar::layoutPanels()
{
    int left = 0;
    for (size_t i = 0; i < m_panels.size(); ++i) {
        // The last panel runs to the right edge; its stored width is not used.
        const bool last = i + 1 == m_panels.size();
        const int width = last ? std::max(1, this->width() - left) : m_widths[i];
        m_panels[i]->setGeometry(left, 2, width, std::max(1, height() - 2));
        left += width;
    }
    // The size grip lies over the last panel's corner.
    if (auto* grip = findChild<QSizeGrip*>())
        grip->raise();
}

QString TStatusBar::panelText(int index) const { return m_panels.at(size_t(index))->text(); }

void TStatusBar::setPanelText(int index, const QString& text)
{
    m_panels.at(size_t(index))->setText(text);
    // Written again, the same text is a new result (a second failed
    // transfer), so it is announced again.
    if (text.isEmpty())
        return;
    QWidget* announcer = m_announcers.at(size_t(index));
    announcer->setAccessibleName(text);
    QAccessibleEvent shown(announcer, QAccessible::ObjectShow);
    QAccessible::updateAccessibility(&shown);
}

#include "statusbar.moc"
