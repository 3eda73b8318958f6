#pragma once
// The brick control. Port N reaches the brick by one of two links, chosen at
// every opening: the tower device named by QUORVEL_TOWER_N when that is set,
// else the virtual brick when one listens on port N (the call link: every
// call one request, the brick's transfer reports as OnDownloadDone events),
// else the tower a virtual brick publishes, else the N-th USB tower: the one
// port search of tower/port_search.h. Over a tower the calls become the brick's own
// requests (TowerBrick). Both links are a BrickLink; past the choice in
// openLink the control speaks to whichever is open through that alone. After
// OpenLink a link that broke is opened again by the next call; CloseLink
// holds until the next OpenLink.

#include "ole/dispatch.h"
#include "spirit/brick_picture.h"
#include "spirit/call_link.h"
#include "spirit/tower_brick.h"

#include <QPointer>
#include <array>

namespace spirit {

inline constexpr ole::DispId kComPortNo = 1;
inline constexpr ole::DispId kLinkType = 2;
inline constexpr ole::DispId kPBrick = 3;

class SpiritCtrl : public QObject, public ole::Control {
    Q_OBJECT
public:
    SpiritCtrl();
    ~SpiritCtrl() override;

    ole::DispId idOfName(const QString& name, ole::Lcid lcid) override;
    ole::Variant invoke(ole::DispId id, ole::InvokeKind kind, const ole::Args& args, ole::Lcid lcid) override;
    QObject* createWindow(QObject* parentWidget) override;
    void loadState(const QByteArray& state) override;
    void advise(ole::EventSink* sink) override;

    bool linkOpen() const { return active() != nullptr; }
    bool onTower() const { return m_tower.isOpen(); }
    int comPortNo() const { return m_comPortNo; }
    // The socket the next OpenLink connects to.
    QString socketPath() const;
    CallLink& callLink() { return m_callLink; }
    TowerBrick& tower() { return m_tower; }
    // Where the USB search looks (tests put a fake sysfs and /dev here).
    void setDeviceRoots(const QString& sysRoot, const QString& devRoot);

signals:
    void linkStateChanged(bool open);

private:
    // Opens port N's link by the rules above: true when a link is open,
    // false when nothing answers on the port, a failure when the link found
    // cannot be opened.
    Result<bool> openLink();
    void closeLinks();
    // The link that is open, if one is (never more than one).
    BrickLink* active() const;
    // Before a call: the link open, reopened when it broke since OpenLink.
    void forgetGoneLink();
    void ensureOpen(std::uint8_t id);
    ole::Variant callMethod(std::uint8_t id, const std::vector<std::int16_t>& args);
    [[noreturn]] void fail(const QString& description);
    void raiseDownloadDone(std::int16_t code, std::int16_t downloadNo);
    // Repaints the picture and tells linkStateChanged when the link opened
    // or closed since the last time; cheap otherwise.
    void noteLinkState();

    CallLink m_callLink;
    TowerBrick m_tower;
    const std::array<BrickLink*, 2> m_links{&m_callLink, &m_tower};
    QString m_sysRoot = QStringLiteral("/sys");
    QString m_devRoot = QStringLiteral("/dev");
    // OpenLink was called and CloseLink not since: a broken link is reopened.
    bool m_openWanted = false;
    ole::EventSink* m_sink = nullptr;
    QPointer<BrickPicture> m_picture;
    QByteArray m_state;
    int m_comPortNo = 1;
    int m_linkType = 1;
    int m_pBrick = 0;
    bool m_wasOpen = false;
};

}  // namespace spirit
