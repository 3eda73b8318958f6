// The brick control against the real virtual brick over its socket.

#include "support/brick_process.h"
#include "support/control_support.h"

#include <QDialog>
#include <QTimer>
#include <gtest/gtest.h>

#include <thread>

using namespace testsupport;
namespace calllink = protocol::calllink;

namespace {

// Drives the control through its dispatch interface against a brick process on a local socket and
// checks both ends: the answers, errors and events the control hands out, and the trace the brick
// writes. The fixture builds a new directory, brick object and control for each test, but the
// brick runs only once startBrick is called, so a test can also work with nobody listening. Calls
// give their answer directly, whereas the end of a transfer reaches the sink from an event loop,
// so tests spin or open a dialog before they look at it.
class ControlTest : public ::testing::Test {
protected:
    // Comes first because the brick's initializer below asks it for a file name; members are built
    // in this order and destroyed in reverse.
    RuntimeDir runtime;
    BrickProcess brick{runtime.file(QStringLiteral("trace.txt"))};
    std::shared_ptr<spirit::SpiritCtrl> control = makeControl();
    RecordingSink sink;

    void SetUp() override
    {
        ASSERT_TRUE(control);
        control->advise(&sink);
    }
    // The sink is declared after the control and so dies before it; detaching it here leaves the
    // control no pointer to a dead sink.
    void TearDown() override { control->advise(nullptr); }

    // ASSERT_TRUE returns only from this helper: a failed start is recorded with the brick's own
    // error output, but the calling test runs on.
    void startBrick(const QStringList& extra = {}) { ASSERT_TRUE(brick.start(extra)) << brick.errors().toStdString(); }

    // Gives the traced requests in order. OnDownloadDone lines are dropped because a transfer ends
    // at its own time, so their place among the calls is not fixed.
    QStringList callLines()
    {
        QStringList out;
        for (const QString& l : brick.traceLines())
            if (!l.startsWith(QLatin1String("OnDownloadDone")))
                out << l;
        return out;
    }
};

TEST_F(ControlTest, StoredStateGivesThePort)
{
    EXPECT_TRUE(control->socketPath().endsWith(QLatin1String("/quorvel/brick-1")));
    QByteArray state = windowState();
    // Byte 16 of the stored state carries the port: 5 here gives port 5 through the getter and
    // through dispatch, and a socket name ending in brick-5.
    state[16] = 5;
    auto other = makeControl(state);
    EXPECT_EQ(other->comPortNo(), 5);
    EXPECT_TRUE(other->socketPath().endsWith(QLatin1String("/quorvel/brick-5")));
    EXPECT_EQ(other->invoke(spirit::kComPortNo, ole::InvokeKind::PropertyGet, {}, 0).intValue(), 5);
}

TEST_F(ControlTest, EveryCallIsOneRequestWithItsArguments)
{
    // The preset of three samples fixes the log size, which the ReadLogEntries case below relies
    // on.
    startBrick({QStringLiteral("--sensor"), QStringLiteral("1=const:57"), QStringLiteral("--log-preset"),
                QStringLiteral("3")});
    struct Case {
        ole::DispId id;
        ole::Args args;
        QString line;
    };
    auto i2 = [](int v) { return ole::byVal(ole::Variant(static_cast<std::int16_t>(v))); };
    // The rows form one session on one link, so their order matters: OpenLink comes first, the
    // task is defined between ids 39 and 6, and CloseLink ends it. In the wide case 70000 - 65536
    // leaves 4464.
    const std::vector<Case> cases = {
        {22, {}, "OpenLink"},
        {37, {}, "BrickResponds"},
        {68, {i2(0), i2(1)}, "ReadLogEntries 0 1"},
        // Wider values reach the brick cut to their low 16 bits.
        {66, {ole::byVal(ole::Variant(std::int32_t(70000)))}, "SetLogSize 4464"},
        {66, {i2(20)}, "SetLogSize 20"},
        {48, {i2(0)}, "SelectProgramSlot 0"},
        {39, {i2(0)}, "BeginTaskDefinition 0"},
        {42, {i2(0), i2(3)}, "SetInputType 0 3"},
        {43, {i2(0), i2(4), i2(0)}, "SetInputMode 0 4 0"},
        {60, {i2(2), i2(20)}, "BeginRepeat 2 20"},
        {67, {i2(9), i2(0)}, "LogSample 9 0"},
        {59, {i2(2), ole::byVal(ole::Variant(std::int32_t(-1)))}, "WaitFor 2 -1"},
        {23, {i2(440), i2(10)}, "Beep 440 10"},
        {53, {}, "EndRepeat"},
        {6, {}, "EndTaskDefinition"},
        {24, {i2(2)}, "SignalOnBrick 2"},
        {85, {}, "CloseLink"},
    };
    QStringList expected;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line.toStdString());
        const ole::Variant result = control->invoke(c.id, ole::InvokeKind::Method, c.args, 0);
        expected << c.line;
        // Most calls answer with a truth value. Id 68 answers with a two-dimensional array, three
        // fields by the number of entries asked for, and id 6 with the 16-bit number of the
        // transfer it started.
        if (c.id == 68) {
            ASSERT_EQ(result.dimensions(), 2);
            EXPECT_EQ(result.bounds()[0].count, 3);
            EXPECT_EQ(result.bounds()[1].count, 1);
            EXPECT_EQ(result.at(2, 0).toInt32(), 4);  // three samples plus entry 0
        } else if (c.id == 6) {
            EXPECT_EQ(result.type(), ole::VarType::I2);
            EXPECT_GT(result.intValue(), 0);
        } else {
            EXPECT_TRUE(result.toBool());
        }
    }
    // Comparing the whole list also catches a request sent twice, left out or out of order, which
    // the results alone would not show.
    EXPECT_EQ(callLines(), expected);
}

TEST_F(ControlTest, LogReplyIsFieldByEntry)
{
    startBrick({QStringLiteral("--sensor"), QStringLiteral("1=const:57"), QStringLiteral("--log-preset"),
                QStringLiteral("3")});
    ASSERT_TRUE(call(*control, calllink::id::OpenLink).toBool());
    // The arguments are the first entry and the count, so this reads entry 2 alone; the array
    // still has two dimensions, with one column.
    const ole::Variant one = call(*control, calllink::id::ReadLogEntries, {2, 1});
    EXPECT_EQ(one.at(0, 0).toInt32(), 9);    // sensor value
    EXPECT_EQ(one.at(1, 0).toInt32(), 0);    // input 1, counted from 0
    EXPECT_EQ(one.at(2, 0).toInt32(), 583);  // 57 % read raw
    const ole::Variant all = call(*control, calllink::id::ReadLogEntries, {0, 4});
    ASSERT_EQ(all.bounds()[1].count, 4);
    // Entry 0 holds the log's length in field 2, itself included: three samples and entry 0 make
    // 4. The last sample is therefore entry 3.
    EXPECT_EQ(all.at(2, 0).toInt32(), 4);
    EXPECT_EQ(all.at(2, 3).toInt32(), 583);
    // Entry 4 is one past the end. Asking for zero entries there is valid and gives an empty
    // second dimension; asking for one is an error.
    EXPECT_EQ(call(*control, calllink::id::ReadLogEntries, {4, 0}).bounds()[1].count, 0);
    const QString beyond = errorOf([&] { call(*control, calllink::id::ReadLogEntries, {4, 1}); });
    EXPECT_TRUE(beyond.contains(QLatin1String("Datenlog"))) << beyond.toStdString();
}

TEST_F(ControlTest, UnknownMembersAndWrongArgumentCounts)
{
    // No brick is started in this test, so none of these checks depends on an open link.
    for (int id : {0, 4, 5, 7, 21, 86, 255, 1000, -1}) {
        SCOPED_TRACE(id);
        // A plain try block instead of EXPECT_THROW, because the error's code has to be checked as
        // well as its type.
        try {
            call(*control, id);
            ADD_FAILURE() << "no error";
        } catch (const ole::OleError& e) {
            EXPECT_EQ(e.code(), ole::hr::MemberNotFound);
        }
    }
    // Looks up each name in the call table in upper case, so the lookup must ignore case and still
    // give the table's id.
    for (const auto& c : protocol::calllink::calls())
        EXPECT_EQ(control->idOfName(QString::fromLatin1(c.name).toUpper(), 0), c.id) << c.name;
    EXPECT_EQ(control->idOfName(QStringLiteral("ComPortNo"), 0), 1);
    EXPECT_THROW(control->idOfName(QStringLiteral("StartProgram"), 0), ole::OleError);
    try {
        // SetInputMode takes three arguments, as in the session above; two must be refused for
        // their count.
        call(*control, calllink::id::SetInputMode, {0, 4});
        ADD_FAILURE() << "no error";
    } catch (const ole::OleError& e) {
        EXPECT_EQ(e.code(), ole::hr::BadParamCount);
    }
}

TEST_F(ControlTest, CallsOnAClosedLinkFailInGerman)
{
    // No brick at all: the link cannot open, the ping says no, CloseLink is fine.
    EXPECT_FALSE(call(*control, calllink::id::OpenLink).toBool());
    EXPECT_FALSE(call(*control, calllink::id::BrickResponds).toBool());
    EXPECT_FALSE(control->linkOpen());
    for (const Step& s : loggingProgram()) {
        SCOPED_TRACE(s.id);
        // Runs each step alone, since in a whole program the first failing step would end the run
        // and leave the later ones untried.
        const QString text = errorOf([&] { run(*control, {s}); });
        EXPECT_TRUE(text.startsWith(QStringLiteral("Die Verbindung zum Brick ist nicht geöffnet"))) << text.toStdString();
    }
    EXPECT_FALSE(errorOf([&] { call(*control, calllink::id::ReadLogEntries, {0, 1}); }).isEmpty());
    EXPECT_TRUE(call(*control, calllink::id::CloseLink).toBool());
    // Closing a link that is already closed succeeds too, so callers need not ask for its state
    // first.
    EXPECT_TRUE(call(*control, calllink::id::CloseLink).toBool());
}

TEST_F(ControlTest, TransferEndsInOnDownloadDoneFromTheEventLoop)
{
    startBrick();
    ASSERT_TRUE(call(*control, calllink::id::OpenLink).toBool());
    // While this flag is set the sink notes any event that reaches it, so an event delivered from
    // within a call shows up below.
    sink.insideCall = true;
    const ole::Variant answer = run(*control, loggingProgram());
    sink.insideCall = false;
    // No event loop has run since the calls, so nothing may have arrived yet, even if the brick
    // has already finished.
    EXPECT_TRUE(sink.events.empty());
    ASSERT_TRUE(spinUntil([&] { return !sink.events.empty(); }));
    EXPECT_FALSE(sink.deliveredInsideCall);
    // An event is a pair of result code and transfer number. Code 0 is success, and the number
    // must be the one the program's run returned.
    EXPECT_EQ(sink.events.front(), std::make_pair(0, static_cast<int>(answer.intValue())));
    // The brick writes its trace in another process, so the line may appear a little after the
    // event.
    EXPECT_TRUE(spinUntil([&] { return brick.traceLines().contains(QStringLiteral("OnDownloadDone 0 1")); }));
}

TEST_F(ControlTest, TransferEndsInsideAModalLoop)
{
    startBrick();
    ASSERT_TRUE(call(*control, calllink::id::OpenLink).toBool());
    run(*control, loggingProgram());
    // A modal dialog, as the window's message boxes are; the event must
    // reach the sink while it is open.
    QDialog box;
    bool arrivedWhileOpen = false;
    sink.onEvent = [&] {
        // Visibility has to be read before accept, which hides the box.
        arrivedWhileOpen = box.isVisible();
        box.accept();
    };
    // If no event comes, the box is rejected after five seconds and the check on the sink fails.
    // The box is the timer's context, so the timer cannot fire after it is gone.
    QTimer::singleShot(5000, &box, &QDialog::reject);  // bound: never hang
    box.exec();
    ASSERT_EQ(sink.events.size(), 1u);
    EXPECT_TRUE(arrivedWhileOpen);
    EXPECT_EQ(sink.events.front().first, 0);
}

TEST_F(ControlTest, FaultyProgramsGiveTheirCode)
{
    startBrick();
    ASSERT_TRUE(call(*control, calllink::id::OpenLink).toBool());
    struct Case {
        const char* fault;
        std::size_t step;
        std::vector<int> args;  // replaces that step's arguments
        int code;
    };
    // Steps: 0 SetLogSize, 1 SelectProgramSlot, 2 BeginTaskDefinition,
    // 3 SetInputType, 4 SetInputMode, 5 BeginRepeat, 6 LogSample, 7 WaitFor.
    const std::vector<Case> cases = {
        {"slot 5", 1, {5}, 1},         {"slot -1", 1, {-1}, 1},         {"input 3", 3, {3, 3}, 2},
        {"log input -1", 6, {9, -1}, 2}, {"type 5", 3, {0, 5}, 3},      {"mode 8", 4, {0, 8, 0}, 4},
        {"slope 32", 4, {0, 4, 32}, 5}, {"count -1", 5, {2, -1}, 6},    {"source 5", 7, {5, 1}, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        std::vector<Step> program = loggingProgram();
        program[c.step].args = c.args;
        // Without this, front() would still show the previous case's event and the wait below
        // would end at once.
        sink.events.clear();
        // A faulty program still gets a transfer number; the fault is reported only by the event,
        // under that number.
        const int no = static_cast<int>(run(*control, program).intValue());
        ASSERT_TRUE(spinUntil([&] { return !sink.events.empty(); }));
        EXPECT_EQ(sink.events.front(), std::make_pair(c.code, no));
    }
    struct Blocks {
        const char* fault;
        std::vector<Step> program;
    };
    std::vector<Step> unclosed = loggingProgram();
    unclosed.erase(unclosed.begin() + 9);  // no EndRepeat
    std::vector<Step> extra = loggingProgram();
    // EndRepeat sits at index 9, so index 10 puts a second one directly after it, with no block
    // left to close.
    extra.insert(extra.begin() + 10, Step{53, {}});
    for (const Blocks& b : {Blocks{"unclosed", unclosed}, Blocks{"extra EndRepeat", extra}}) {
        SCOPED_TRACE(b.fault);
        sink.events.clear();
        run(*control, b.program);
        ASSERT_TRUE(spinUntil([&] { return !sink.events.empty(); }));
        EXPECT_EQ(sink.events.front().first, 7);
    }
}

TEST_F(ControlTest, BrickKilledMidCallFailsClearlyAndReconnects)
{
    // The delay leaves 1.5 seconds between request and reply to kill the brick in, yet stays below
    // the call's limit of 2 seconds, so the error is a broken link and not a timeout.
    startBrick({QStringLiteral("--fault"), QStringLiteral("delay:1500")});
    ASSERT_TRUE(call(*control, calllink::id::OpenLink).toBool());
    const qint64 pid = brick.pid();
    // The brick dies once it has the request and before its delayed reply:
    // the trace line is written as the request arrives.
    std::thread killer([this, pid] {
        // The kill comes after ten seconds at the latest, even if the line never shows, so the
        // join below returns.
        QDeadlineTimer deadline(10000);
        const auto received = [this] {
            for (const QString& l : brick.traceLines())
                if (l.startsWith(QLatin1String("SetLogSize")))
                    return true;
            return false;
        };
        while (!received() && !deadline.hasExpired())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ::kill(static_cast<pid_t>(pid), SIGKILL);
    });
    // This call blocks the test's thread until the link breaks, which is why the kill has to come
    // from another one.
    const QString text = errorOf([&] { call(*control, calllink::id::SetLogSize, {20}); });
    killer.join();
    EXPECT_EQ(text, QStringLiteral("Die Verbindung zum Brick ist beim Einstellen der Anzahl der Messwerte abgebrochen; versuchen "
                         "Sie es noch einmal, die Verbindung wird dabei neu aufgebaut"));
    EXPECT_FALSE(control->linkOpen());
    brick.kill();
    EXPECT_FALSE(call(*control, calllink::id::BrickResponds).toBool());

    // A second brick on the same port with its own trace file; the same control must connect to it
    // without being rebuilt.
    BrickProcess again(runtime.file(QStringLiteral("trace2.txt")));
    ASSERT_TRUE(again.start());
    EXPECT_TRUE(call(*control, calllink::id::OpenLink).toBool());
    EXPECT_TRUE(call(*control, calllink::id::BrickResponds).toBool());
    // This brick has no preset samples, so the log is entry 0 alone and its length reads 1.
    EXPECT_EQ(call(*control, calllink::id::ReadLogEntries, {0, 1}).at(2, 0).toInt32(), 1);
}

TEST_F(ControlTest, LateReplyTimesOutAndIsNotTakenForTheNext)
{
    // Longer than the 2 seconds a call waits, so each late reply turns up after its own request
    // was given up.
    startBrick({QStringLiteral("--fault"), QStringLiteral("delay:2600")});
    ASSERT_TRUE(call(*control, calllink::id::OpenLink).toBool());
    // The ping gives up quietly; a call reports the timeout.
    EXPECT_FALSE(call(*control, calllink::id::BrickResponds).toBool());
    // The ping's reply is still on its way here. If it were taken as the answer to this call,
    // there would be no error text.
    const QString text = errorOf([&] { call(*control, calllink::id::SetLogSize, {20}); });
    EXPECT_EQ(text, QStringLiteral("Der Brick hat beim Einstellen der Anzahl der Messwerte nicht innerhalb von 2 Sekunden "
                                   "geantwortet; schalten Sie ihn ein"));
    // A timeout leaves the link open, unlike a break or an unreadable reply.
    EXPECT_TRUE(control->linkOpen());
}

TEST_F(ControlTest, DroppedLinkAndUnreadableReply)
{
    struct Case {
        const char* fault;
        QString text;
    };
    const std::vector<Case> cases = {
        {"drop:2", QStringLiteral("Die Verbindung zum Brick ist beim Wählen des Programmplatzes abgebrochen; versuchen Sie es "
                                   "noch einmal, die Verbindung wird dabei neu aufgebaut")},
        {"malformed", QStringLiteral("Der Brick hat beim Verbinden mit dem Brick unlesbar geantwortet, die Verbindung wurde "
                                      "getrennt; versuchen Sie es noch einmal")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        BrickProcess b(QString{});
        // This brick listens on port 2, so the control made below needs a stored state with the
        // same port.
        ASSERT_TRUE(b.start({QStringLiteral("--fault"), QString::fromLatin1(c.fault)}, 2));
        QByteArray state = windowState();
        state[16] = 2;
        auto ctl = makeControl(state);
        // OpenLink does not fail on a silent or garbled brick; the next calls tell.
        if (QLatin1String(c.fault) == QLatin1String("malformed")) {
            EXPECT_FALSE(call(*ctl, calllink::id::OpenLink).toBool());
        } else {
            ASSERT_TRUE(call(*ctl, calllink::id::OpenLink).toBool());
            // With drop:2 the first call after opening still succeeds, and the second one meets
            // the break.
            call(*ctl, calllink::id::SetLogSize, {20});
            const QString text = errorOf([&] { call(*ctl, calllink::id::SelectProgramSlot, {0}); });
            EXPECT_EQ(text, c.text);
        }
        EXPECT_FALSE(ctl->linkOpen());
        EXPECT_TRUE(call(*ctl, calllink::id::OpenLink).toBool());  // the fault is spent; a fresh link works
        EXPECT_TRUE(call(*ctl, calllink::id::BrickResponds).toBool());
        // Both cases use port 2, so this brick has to go before the next one starts.
        b.stop();
    }
}

TEST_F(ControlTest, LinkLostDuringTransferRaisesNonzeroCode)
{
    // The slow transfer makes sure that the kill below lands while it is still running.
    startBrick({QStringLiteral("--speed"), QStringLiteral("0.02")});  // a transfer of several seconds
    ASSERT_TRUE(call(*control, calllink::id::OpenLink).toBool());
    const int no = static_cast<int>(run(*control, loggingProgram()).intValue());
    brick.kill();
    ASSERT_TRUE(spinUntil([&] { return !sink.events.empty(); }));
    // The dead brick can send nothing, so the control itself raises this event, under the number
    // of the transfer that was cut off.
    EXPECT_EQ(sink.events.front(), std::make_pair(static_cast<int>(protocol::bytecode::LinkLost), no));
    EXPECT_FALSE(control->linkOpen());
}

TEST_F(ControlTest, BrickSwitchedOffDoesNotAnswer)
{
    // A brick that answers too late for the ping counts as not answering,
    // and that is a plain false, not an error.
    startBrick({QStringLiteral("--fault"), QStringLiteral("delay:1000")});
    // Opening succeeds despite the delay, so the false from the ping is not due to a link that
    // never opened.
    EXPECT_TRUE(call(*control, calllink::id::OpenLink).toBool());
    EXPECT_FALSE(call(*control, calllink::id::BrickResponds).toBool());
    EXPECT_TRUE(call(*control, calllink::id::CloseLink).toBool());
    EXPECT_FALSE(control->linkOpen());
}

TEST_F(ControlTest, PictureShowsTheLinkState)
{
    QWidget host;
    auto* picture = qobject_cast<QWidget*>(control->createWindow(&host));
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->parent(), &host);
    EXPECT_EQ(picture->size(), QSize(41, 33));
    // The reference for the closed state; a grab renders the widget without showing it.
    const QImage closed = picture->grab().toImage();
    startBrick();
    ASSERT_TRUE(call(*control, calllink::id::OpenLink).toBool());
    // No event loop runs between the call and the grab, so the picture must follow the link state
    // as soon as the call returns.
    const QImage open = picture->grab().toImage();
    EXPECT_NE(closed, open);
    call(*control, calllink::id::CloseLink);
    EXPECT_EQ(picture->grab().toImage(), closed);
}

}  // namespace
