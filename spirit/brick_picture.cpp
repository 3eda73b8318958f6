#include "brick_picture.h"

#include "spirit/spiritctrl.h"

#include <QAccessibleWidget>
#include <QPainter>

namespace spirit {

namespace {

// A picture, named and described for a screen reader: what it shows, and
// what its colour says.
class BrickPictureAccessible : public QAccessibleWidget {
public:
    explicit BrickPictureAccessible(BrickPicture* picture) : QAccessibleWidget(picture, QAccessible::Graphic) {}
    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Description)
            return static_cast<BrickPicture*>(widget())->linkOpen() ? QStringLiteral("Bild des Bricks: Verbindung offen")
                                                                    : QStringLiteral("Bild des Bricks: keine Verbindung");
        return QAccessibleWidget::text(t);
    }
};

QAccessibleInterface* pictureFactory(const QString& /*className*/, QObject* object)
{
    if (auto* picture = qobject_cast<BrickPicture*>(object))
        return new BrickPictureAccessible(picture);
    return nullptr;
}

}  // namespace

BrickPicture::BrickPicture(const SpiritCtrl* control, QWidget* parent) : QWidget(parent), m_control(control)
{
    setObjectName(QStringLiteral("Spirit1"));
    setFixedSize(41, 33);
    // Before the name: naming asks for the interface, which is then kept.
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(pictureFactory);
        return true;
    }();
    Q_UNUSED(factoryInstalled);
    setAccessibleName(QStringLiteral("Brick"));
}

bool BrickPicture::linkOpen() const { return m_control && m_control->linkOpen(); }

void BrickPicture::paintEvent(QPaintEvent*)
{
    const bool open = m_control && m_control->linkOpen();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF body = QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5);
    // Yellow brick when the link is open, grey when it is closed.
    p.setPen(QPen(QColor(60, 60, 60), 1));
    p.setBrush(open ? QColor(245, 200, 30) : QColor(170, 170, 170));
    p.drawRoundedRect(body, 4, 4);
    // Studs along the top edge.
    p.setBrush(open ? QColor(255, 225, 90) : QColor(200, 200, 200));
    for (int i = 0; i < 4; ++i)
        p.drawEllipse(QRectF(6 + i * 8, 3.5, 5, 4));
    // The display.
    p.setBrush(open ? QColor(150, 190, 150) : QColor(120, 120, 120));
    p.drawRect(QRectF(12, 11, 17, 10));
    // The link lamp: green when open, dark red when closed.
    p.setBrush(open ? QColor(40, 200, 60) : QColor(120, 30, 30));
    p.drawEllipse(QRectF(32, 24, 5, 5));
    // Buttons.
    p.setBrush(QColor(60, 60, 60));
    p.drawEllipse(QRectF(5, 24, 5, 5));
    p.drawEllipse(QRectF(13, 24, 5, 5));
    p.drawEllipse(QRectF(21, 24, 5, 5));
}

}  // namespace spirit
