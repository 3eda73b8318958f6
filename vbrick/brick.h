#pragma once
// The virtual brick itself: five program slots, a data log, three sensor
// inputs, a program interpreter and the transfer of programs from the link.

#include "spirit/protocol.h"
#include "vbrick/sensors.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <array>
#include <random>
#include <vector>

namespace vbrick {

struct Instr {
    std::uint8_t op = 0;  // the DISPID that built it
    std::int16_t a = 0, b = 0, c = 0;
    int match = -1;       // BeginRepeat: index of its EndRepeat, and back
};

using Program = std::vector<Instr>;

// Transfer result codes, raised as OnDownloadDone's ErrorCode.
enum TransferCode : std::int16_t {
    TransferOk = 0,
    BadSlot = 1,          // program slot not 0 to 4
    BadInput = 2,         // input not 0 to 2
    BadType = 3,          // sensor type not 0 to 4
    BadMode = 4,          // sensor mode not 0 to 7
    BadSlope = 5,         // slope not 0 to 31
    BadCount = 6,         // a constant repeat count below 0
    OpenRepeat = 7,       // a repeat block not closed, or EndRepeat without BeginRepeat
    BadSourceType = 8,    // a source type the brick does not know
};

// Checks a program for the slot; TransferOk or the first fault's code.
// Fills in the BeginRepeat/EndRepeat matches of a good program.
std::int16_t checkProgram(Program& program, int slot);

using LogEntry = std::array<std::int16_t, 3>;  // source type, number, value

class Brick : public QObject {
    Q_OBJECT
public:
    static constexpr int kSlots = 5;
    static constexpr int kInputs = 3;
    // Entry 0 reports the entry count, itself included, in 16 bits.
    static constexpr int kMaxLogSize = 32766;

    explicit Brick(QObject* parent = nullptr);

    struct Answer {
        spirit::proto::Status status = spirit::proto::Status::Ok;
        std::vector<std::int16_t> values;
    };
    // Carries out one call from the link. `client` names the connection,
    // so the transfer's end goes back to the one that started it.
    Answer handle(const spirit::proto::Message& request, int client);

    bool powered() const { return m_powered; }
    void setPowered(bool on);
    void setSpeed(double factor);
    double speed() const { return m_speed; }
    void setAutorun(bool on) { m_autorun = on; }
    // Starts with a log of n samples already taken.
    void presetLog(int n);
    void setTransferTimeMs(int ms) { m_transferMs = ms; }

    void run();
    void stop();
    bool running() const { return m_running; }
    int selectedSlot() const { return m_slot; }
    void selectSlot(int slot);
    bool slotHasProgram(int slot) const;

    Input& input(int i) { return m_inputs[static_cast<std::size_t>(i)]; }
    // Simulated time in seconds since the brick started.
    double now() const;
    // Readings of all inputs, scanned up to now.
    void scanInputs();

    int logSize() const { return m_logSize; }
    int logCount() const { return static_cast<int>(m_log.size()); }
    bool logOverflowed() const { return m_logOverflow; }
    // Entry 0 holds the entry count, itself included; entries 1.. the samples.
    LogEntry logEntry(int n) const;

    QString lastSignal() const { return m_lastSignal; }

signals:
    void downloadDone(int client, std::int16_t code, std::int16_t downloadNo);
    void changed();
    void sounded(const QString& what);

private:
    std::int16_t sourceValue(int type, int number);
    void logSample(int type, int number);
    void setLogSize(int n);
    void step();
    void finishTransfer(int client, std::int16_t code, std::int16_t no, int slot, Program program);
    void signal(const QString& what);

    std::array<Program, kSlots> m_slots;
    std::array<Input, kInputs> m_inputs;
    Program m_building;
    bool m_defining = false;
    int m_slot = 0;
    int m_requestedSlot = 0;  // as sent, checked at EndTaskDefinition
    std::int16_t m_downloads = 0;
    int m_transferMs = 150;

    std::vector<LogEntry> m_log;
    int m_logSize = 0;
    bool m_logOverflow = false;

    bool m_powered = true;
    bool m_autorun = false;
    double m_speed = 1;
    double m_simBase = 0;
    QElapsedTimer m_clock;
    std::mt19937 m_rng{12345};

    bool m_running = false;
    int m_runSlot = 0;
    Program m_program;  // a copy: a transfer may replace the slot meanwhile
    std::size_t m_pc = 0;
    std::vector<std::pair<std::size_t, int>> m_repeats;  // EndRepeat index, passes left
    double m_runStart = 0;
    QTimer m_waitTimer;
    QString m_lastSignal;
};

}  // namespace vbrick
