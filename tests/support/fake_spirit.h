#pragma once
// A recording stand-in for the brick control, registered under the
// control's class id. It records every call with its dispatch number and
// arguments, answers from a scripted log, fails where a test says so, and
// raises OnDownloadDone on request.

#include "ole/dispatch.h"
#include "ole/variant.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

namespace testsupport {

struct SpiritCall {
    int dispid = 0;
    std::vector<ole::Variant> args;
    QString name() const;
    // "SetInputMode(0, 4, 0)"; every argument shown as the 16-bit value it carries.
    QString text() const;
    bool allArgsAre16Bit() const;
};

struct LogEntry {
    ole::Variant sourceType;
    ole::Variant sourceNumber;
    ole::Variant value;
};

class FakeSpirit : public ole::Control {
public:
    // Name of a dispatch number of the control's table, or "#<id>".
    static QString nameOf(int dispid);

    // ole::Control
    ole::DispId idOfName(const QString& name, ole::Lcid lcid) override;
    ole::Variant invoke(ole::DispId id, ole::InvokeKind kind, const ole::Args& args, ole::Lcid lcid) override;
    QObject* createWindow(QObject* parentWidget) override;
    void loadState(const QByteArray& state) override;
    void advise(ole::EventSink* sink) override;

    // Raises OnDownloadDone(ErrorCode, DownloadNo) to the advised sink.
    void raiseDownloadDone(std::int16_t errorCode, std::int16_t downloadNo);
    ole::EventSink* sink() const { return m_sink; }

    // Scripting.
    bool responds = true;
    // Entry 0's value is the count of entries, entry 0 included; setLog
    // writes it from the samples given.
    std::vector<LogEntry> log;
    void setLog(const std::vector<LogEntry>& samples);
    // The reply of ReadLogEntries(first, count); by default a [3, 1] array
    // of the log's entry `first` (empty elements beyond the log).
    std::function<ole::Variant(int first, int count)> readLog;
    // Runs before every call is answered (after it is recorded); may throw
    // to make the call fail, or run other handlers meanwhile.
    std::function<void(const SpiritCall&)> beforeReply;
    // After CloseLink, every call fails as on a closed link.
    bool failAfterClose = false;

    // Records.
    std::vector<SpiritCall> calls;
    QStringList callTexts() const;
    void clearCalls() { calls.clear(); }
    QByteArray state;
    int windowsCreated = 0;
    bool linkClosed = false;

    static ole::Variant reply(const LogEntry& entry);

private:
    ole::EventSink* m_sink = nullptr;
};

// Registers a fake under the control's class id for its lifetime.
class FakeSpiritRegistration {
public:
    explicit FakeSpiritRegistration(std::shared_ptr<FakeSpirit> fake);
    ~FakeSpiritRegistration();
    FakeSpiritRegistration(const FakeSpiritRegistration&) = delete;
    FakeSpiritRegistration& operator=(const FakeSpiritRegistration&) = delete;
};

}  // namespace testsupport
