#pragma once
// The virtual brick itself: five program slots of byte-code tasks, a data
// log, 32 variables, three sensor inputs and the interpreter that runs a
// task. Both links reach this one model: the call link through handle(),
// which compiles task definitions with the control's own compiler, and the
// tower link through TowerRequests, which downloads byte code directly.

#include "protocol/bytecode.h"
#include "protocol/calllink.h"
#include "protocol/tower.h"
#include "vbrick/interpreter.h"
#include "vbrick/sensors.h"

#include <QElapsedTimer>
#include <QObject>
#include <array>
#include <map>
#include <random>
#include <vector>

namespace vbrick {

using LogEntry = std::array<std::int16_t, 3>;  // source type, number, value
using ByteCode = std::vector<std::uint8_t>;

class Brick : public QObject {
    Q_OBJECT
public:
    static constexpr int kSlots = protocol::bytecode::kSlots;
    static constexpr int kTasks = 10;  // task numbers 0 to 9 in each slot
    static constexpr int kInputs = protocol::tower::sensor::kInputs;
    // Entry 0 reports the entry count, itself included, in 16 bits.
    static constexpr int kMaxLogSize = 32766;
    // The memory that programs and the log share at the byte level: an
    // empty brick holds a log of 2000 entries of three bytes.
    static constexpr int kMemoryBytes = 6000;
    static constexpr int kLogEntryBytes = static_cast<int>(protocol::tower::record::kSize);

    explicit Brick(QObject* parent = nullptr);

    struct Answer {
        protocol::calllink::Status status = protocol::calllink::Status::Ok;
        std::vector<std::int16_t> values;
    };
    // Carries out one call from the call link. `client` names the
    // connection, so the transfer's end goes back to the one that started it.
    Answer handle(const protocol::calllink::Message& request, int client);

    // The ROM's version, which answers while the brick has no firmware.
    static constexpr int kRomMajor = 3, kRomMinor = 1;
    // Without firmware the call link gets what the ROM answers over the
    // tower: the link's own calls, and a task definition the control
    // gathers by itself, whose transfer then ends with NoFirmware; every
    // call that needs the firmware is refused with Status::NoFirmware, and
    // Run starts nothing.
    void setFirmware(bool loaded);
    bool firmware() const { return m_firmware; }

    bool powered() const { return m_powered; }
    void setPowered(bool on);
    void setSpeed(double factor);
    double speed() const { return m_speed; }
    void setAutorun(bool on) { m_autorun = on; }
    // Starts with a log of n samples already taken.
    void presetLog(int n);
    void setTransferTimeMs(int ms) { m_transferMs = ms; }

    // Runs the lowest-numbered task of the selected slot.
    void run();
    void stop();
    bool running() const { return m_interpreter.running(); }
    // Stops the running task when it has this number.
    void stopTask(int task);
    // Why the last task stopped early, empty when it did not.
    QString taskFault() const { return m_interpreter.fault(); }
    int selectedSlot() const { return m_slot; }
    void selectSlot(int slot);
    bool slotHasProgram(int slot) const;

    // The byte code of the slot's tasks.
    const std::map<int, ByteCode>& tasks(int slot) const { return m_slots.at(static_cast<std::size_t>(slot)); }
    void storeTask(int slot, int task, ByteCode code);
    // A download into the slot ended well: --autorun runs it.
    void programStored(int slot);
    void deleteTask(int slot, int task);
    void deleteAllTasks(int slot);
    // Bytes of memory neither a program nor the log holds; below 0 when the
    // call link gave the log more than the byte-level memory has.
    int freeMemory() const;

    Input& input(int i) { return m_inputs[static_cast<std::size_t>(i)]; }
    void setInputType(int i, int type);
    void setInputMode(int i, int mode, int slope);
    // Simulated time in seconds since the brick started.
    double now() const;
    // Readings of all inputs, scanned up to now.
    void scanInputs();
    // The value a source gives now: variable, timer, constant, random, sensor...
    std::int16_t sourceValue(int type, int number);
    std::int16_t variable(int i) const { return m_variables.at(static_cast<std::size_t>(i)); }
    void setVariable(int i, std::int16_t value);

    int logSize() const { return m_logSize; }
    int logCount() const { return static_cast<int>(m_log.size()); }
    bool logOverflowed() const { return m_logOverflow; }
    // Entry 0 holds the entry count, itself included; entries 1.. the samples.
    LogEntry logEntry(int n) const;
    // Allocates and clears the log, n clamped to 0..kMaxLogSize.
    void setLogSize(int n);
    // Appends the source's value now. The log takes variables 0-31, timers
    // 0-3, inputs 0-2 and the clock; a full log drops the sample.
    enum class LogResult { Logged, Full, BadSource };
    LogResult logValue(int type, int number);

    void playTone(int frequency, int duration);
    void playSound(int sound);
    QString lastSignal() const { return m_lastSignal; }

signals:
    void downloadDone(int client, std::int16_t code, std::int16_t downloadNo);
    void changed();
    void sounded(const QString& what);

private:
    Answer endTaskDefinition(int client);
    bool answersWithoutFirmware(std::uint8_t id) const;
    Answer readLogEntries(int first, int count);
    bool taskCall(std::uint8_t id, const std::vector<std::int16_t>& values);
    void finishTransfer(int client, const protocol::bytecode::TaskCompiler::Result& result, std::int16_t no, int slot,
                        int powerCycle);
    void signal(const QString& what);
    int programBytes() const;

    std::array<std::map<int, ByteCode>, kSlots> m_slots;
    std::array<Input, kInputs> m_inputs;
    std::array<std::int16_t, protocol::tower::source::kVariables> m_variables{};
    protocol::bytecode::TaskCompiler m_compiler;
    bool m_defining = false;
    int m_slot = 0;
    int m_requestedSlot = 0;  // as sent, checked at EndTaskDefinition
    std::int16_t m_downloads = 0;
    int m_transferMs = 150;

    std::vector<LogEntry> m_log;
    int m_logSize = 0;
    bool m_logOverflow = false;

    bool m_powered = true;
    bool m_firmware = true;
    int m_powerCycle = 0;  // counts the switch-offs, so a transfer knows it outlived one
    bool m_autorun = false;
    double m_speed = 1;
    double m_simBase = 0;
    QElapsedTimer m_clock;
    std::mt19937 m_rng{12345};

    Interpreter m_interpreter{*this};
    int m_runSlot = 0;
    double m_runStart = 0;
    QString m_lastSignal;
};

}  // namespace vbrick
