#pragma once
// The brick control: a thin proxy that turns every call by DISPID into one
// request on the brick link, and the brick's transfer reports into
// OnDownloadDone events.

#include "ole/dispatch.h"
#include "spirit/link.h"

#include <QPointer>
#include <QWidget>
#include <set>

namespace spirit {

inline constexpr ole::DispId kComPortNo = 1;
inline constexpr ole::DispId kLinkType = 2;
inline constexpr ole::DispId kPBrick = 3;

// A call's reply must come within this time.
inline constexpr int kCallTimeoutMs = 2000;
// BrickResponds gives up sooner: no answer is a plain "no".
inline constexpr int kPingTimeoutMs = 500;
// OnDownloadDone's code when the link broke before the brick reported.
inline constexpr std::int16_t kLinkLostCode = 9;

class SpiritCtrl;

// The small brick picture at the control's place on the window.
class BrickPicture : public QWidget {
    Q_OBJECT
public:
    BrickPicture(const SpiritCtrl* control, QWidget* parent);
    QSize sizeHint() const override { return {41, 33}; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    const SpiritCtrl* m_control;
};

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

    bool linkOpen() const { return m_link.isOpen(); }
    int comPortNo() const { return m_comPortNo; }
    // The socket the next OpenLink connects to.
    QString socketPath() const;
    Link& link() { return m_link; }

signals:
    void linkStateChanged(bool open);

private:
    ole::Variant callMethod(std::uint8_t id, const std::vector<std::int16_t>& args);
    proto::Message request(std::uint8_t id, const std::vector<std::int16_t>& args, int timeoutMs);
    [[noreturn]] void fail(const QString& description);
    void onEvent(const proto::Message& event);
    void onLost();
    void raiseDownloadDone(std::int16_t code, std::int16_t downloadNo);
    void changed();

    Link m_link;
    ole::EventSink* m_sink = nullptr;
    QPointer<BrickPicture> m_picture;
    std::set<std::int16_t> m_pendingTransfers;
    QByteArray m_state;
    int m_comPortNo = 1;
    int m_linkType = 1;
    int m_pBrick = 0;
    bool m_wasOpen = false;
};

}  // namespace spirit
