// The clock notice's controller: what it shows for each result, its first drawing, dropped
// requests while a check runs, the fixed result of a failing check, and a notice closed or
// destroyed while its check runs. The monitoring check runs against the simulated host.

#include "components/clock_notice.h"
#include "coro_harness.h"
#include "platform/process.h"
#include "process_checks.h"
#include "simhost.h"

#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

#include <qcoro/qcorosignal.h>

#include <memory>

using namespace std::chrono_literals;

// Lets Tone be a column type in the data table of drawingPerResult: addColumn, newRow and QFETCH
// carry their values by meta type.
Q_DECLARE_METATYPE(ClockNoticeController::Tone)

namespace {

// Used both to select the command that a fault slows or holds and to count that command in the
// host's log, so the two always mean the same call.
const QStringList verboseListing{u"--list"_qs, u"--verbose"_qs};
const QString note =
    u"New connections require a verified clock. This check does not stop running jobs."_qs;

// Takes the result by value, so the coroutine frame owns its copy. Nothing is awaited in it, so
// the result needs no timer or process.
QCoro::Task<ClockCheckResult> answer(ClockCheckResult result) {
    co_return result;
}

// Rings once, a while after it was made: a signal of its own to await (QCoro's awaiter of a QTimer
// is not among its headers, which the Windows build uses alone).
class Bell : public QObject {
    Q_OBJECT
public:
    explicit Bell(std::chrono::milliseconds after) { QTimer::singleShot(after, this, &Bell::rung); }
Q_SIGNALS:
    void rung();
};

QCoro::Task<ClockCheckResult> failLater() {
    Bell bell(50ms);
    co_await qCoro(&bell, &Bell::rung);
    throw TextError(u"the check broke"_qs);
}

// The fault serves one matching command, so a test that needs a second slow check has to add it
// again.
SimHost::Fault slowVerboseListing(int delayMs) {
    return SimHost::Fault(u"wsl"_qs).args(verboseListing).delayMs(delayMs).times(1);
}

// Counts the results that the notice hands to its owner.
struct Owner {
    QList<ClockCheckResult> results;
    // The callback captures this, so an Owner must stay in place and outlive the notice. The tests
    // declare it before the notice, which makes it the later of the two to be destroyed.
    ClockNoticeController::OnResult onResult() {
        return [this](const ClockCheckResult &r) { results.append(r); };
    }
};

} // namespace

// Qt Test runs init before and cleanup after each test function, and for the data-driven ones
// around each row. A slot ending in _data fills the table for the slot of the same name.
class ClockNoticeTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void drawingPerResult_data();
    void drawingPerResult();
    void firstDrawingThenPreviousResultStaysWhileChecking();
    void requestsWhileCheckingAreDropped();
    void failingCheckShowsFixedResult();
    void closedWhileCheckingStaysSilent();
    void destroyedWhileChecking();
    void checksOnceWhenMonitoringResumes_data();
    void checksOnceWhenMonitoringResumes();
};

// The pause is set through static calls and not held by a test's own objects. A test that returns
// early on a failed comparison could leave it on, so monitoring is resumed before each test.
void ClockNoticeTest::init() {
    process_checks::failWhenARunningProcessIsDestroyed();
    ClockCheckService::resumeMonitoring();
}

// Runs after a failed test too, when the test's local host and notice are already gone. It gives
// processes up to 10 s to be reaped before the next test starts.
void ClockNoticeTest::cleanup() {
    process_checks::waitUntilEveryProcessIsReaped(10000);
}

void ClockNoticeTest::drawingPerResult_data() {
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("message");
    QTest::addColumn<ClockNoticeController::Tone>("tone");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("shownMessage"); // empty: no detail lines

    using Tone = ClockNoticeController::Tone;
    QTest::newRow("ok") << "ok"
                        << "Node clock verified." << Tone::Green << "Node clock verified"
                        << QString();
    // Message and expected text come from the same object: these messages must be shown
    // unshortened, whatever their wording.
    const ClockCheckResult &stopped = ClockCheckResult::stopped();
    QTest::newRow("stopped") << stopped.state() << stopped.message() << Tone::BlueGrey
                             << "Node clock not checked" << stopped.message();
    const ClockCheckResult &paused = ClockCheckResult::paused();
    QTest::newRow("paused") << paused.state() << paused.message() << Tone::Amber
                            << "Node clock verification unavailable" << paused.message();
    // Two of the four sentences are dropped, the one about joining and the one about new
    // connections. The first and last remain, joined by a single space.
    QTest::newRow("skewed, sentences dropped")
        << "skewed"
        << "Clock is 90 s slow. Joining is paused until the clock can be verified. New "
           "connections are paused. Turn on automatic time."
        << Tone::Amber << "Check your system time"
        << "Clock is 90 s slow. Turn on automatic time.";
    // The message ends in a space, and so does the expected text: one space goes with the dropped
    // sentence, and the rest is not trimmed.
    QTest::newRow("unverified from the node client")
        << "unverified"
        << "No time source reachable. New connections are paused. " << Tone::Amber
        << "Node clock verification unavailable"
        << "No time source reachable. ";
    // A state that no other row uses falls back to the amber tone and the unavailable title, with
    // its message still shown.
    QTest::newRow("any other state")
        << "drifting"
        << "Odd." << Tone::Amber << "Node clock verification unavailable"
        << "Odd.";
}

void ClockNoticeTest::drawingPerResult() {
    QFETCH(QString, state);
    QFETCH(QString, message);
    QFETCH(ClockNoticeController::Tone, tone);
    QFETCH(QString, title);
    QFETCH(QString, shownMessage);

    const ClockCheckResult result(state, message, 1.0);
    Owner owner;
    ClockNoticeController notice([result] { return answer(result); }, owner.onResult());
    notice.shown();
    QTRY_VERIFY(notice.hasResult());
    QCOMPARE(notice.tone(), tone);
    QCOMPARE(notice.title(), title);
    // The empty column doubles as the expectation for showsDetails. In the "ok" row the message is
    // not empty, yet no details may appear.
    QCOMPARE(notice.showsDetails(), !shownMessage.isEmpty());
    QCOMPARE(notice.message(), shownMessage);
    QCOMPARE(notice.note(), note);
    QCOMPARE(notice.buttonText(), u"Check again"_qs);
    QVERIFY(!notice.checking());
    QCOMPARE(owner.results, QList<ClockCheckResult>{result});
    QCOMPARE(*notice.result(), result); // the full message is kept
}

void ClockNoticeTest::firstDrawingThenPreviousResultStaysWhileChecking() {
    SimHost host(SimHost::Preset::Installed);
    host.addFault(slowVerboseListing(500));
    Owner owner;
    ClockNoticeController notice(&ClockCheckService::checkRunning, owner.onResult());
    QSignalSpy shownResults(&notice, &ClockNoticeController::resultShown);
    // This default also keeps ticks out of the test, whose two waits last at most 10 s each.
    QCOMPARE(notice.refreshInterval(), 60000);

    // The listing is delayed by 500 ms, so the checks up to the next wait see the notice before
    // any result exists.
    notice.shown();
    QVERIFY(notice.checking());
    QVERIFY(!notice.hasResult());
    QCOMPARE(notice.title(), u"Checking node clock\u2026"_qs);
    QCOMPARE(notice.tone(), ClockNoticeController::Tone::BlueGrey);
    QVERIFY(!notice.showsDetails());
    QCOMPARE(notice.buttonText(), u"Checking\u2026"_qs);

    QTRY_VERIFY_WITH_TIMEOUT(!notice.checking(), 10000);
    QCOMPARE(notice.title(), u"Node clock not checked"_qs);
    QCOMPARE(owner.results, QList<ClockCheckResult>{ClockCheckResult::stopped()});
    QCOMPARE(shownResults.size(), 1);

    // a new check: only the button changes until its result arrives
    host.addFault(slowVerboseListing(500));
    // Counted before the request, because checkAgain must draw exactly once before it returns,
    // without help from the event loop.
    const int drawings = notice.drawings();
    notice.checkAgain();
    QCOMPARE(notice.drawings(), drawings + 1);
    QVERIFY(notice.checking());
    QCOMPARE(notice.buttonText(), u"Checking\u2026"_qs);
    QCOMPARE(notice.title(), u"Node clock not checked"_qs);
    QCOMPARE(notice.message(), ClockCheckResult::stopped().message());
    QCOMPARE(notice.tone(), ClockNoticeController::Tone::BlueGrey);
    QTRY_VERIFY_WITH_TIMEOUT(!notice.checking(), 10000);
    // an equal result is handed over again
    QCOMPARE(owner.results.size(), 2);
    QCOMPARE(shownResults.size(), 2);
}

void ClockNoticeTest::requestsWhileCheckingAreDropped() {
    SimHost host(SimHost::Preset::Installed);
    host.addFault(slowVerboseListing(300));
    // the first check runs until the test has seen the ticks and the button dropped
    host.holdCommands(SimHost::Fault(u"wsl"_qs).args(verboseListing));
    Owner owner;
    int checks = 0;
    ClockNoticeController notice(
        [&checks] {
            ++checks;
            return ClockCheckService::checkRunning();
        },
        owner.onResult());
    notice.setRefreshInterval(150);
    notice.shown();
    QTest::qWait(400); // ticks while the first check runs
    notice.checkAgain();
    QVERIFY(notice.checking());
    QCOMPARE(checks, 1);
    // No tick until the test asks for one again, so that any check after the first one can only
    // be a queued request.
    notice.setRefreshInterval(60000);
    host.releaseCommands();
    QTRY_VERIFY_WITH_TIMEOUT(owner.results.size() >= 1, 10000);
    QVERIFY(process_checks::waitUntilQuiet(host));
    QCOMPARE(owner.results.size(), 1);
    QCOMPARE(checks, 1); // nothing was queued
    QVERIFY(!notice.checking());
    QCOMPARE(host.commands(u"wsl"_qs).count(verboseListing), 1);
    // the ticks after it try again
    notice.setRefreshInterval(150);
    QTRY_VERIFY_WITH_TIMEOUT(owner.results.size() >= 3, 10000);
    notice.setRefreshInterval(60000);
    QVERIFY(process_checks::waitUntilQuiet(host));
    QVERIFY(!notice.checking());
    // each check that began ran its own listing on the PC and handed over its own result
    QCOMPARE(host.commands(u"wsl"_qs).count(verboseListing), checks);
    QCOMPARE(owner.results.size(), checks);
    notice.closed();
}

void ClockNoticeTest::failingCheckShowsFixedResult() {
    const ClockCheckResult &fixed = ClockNoticeController::checkFailedResult();
    QCOMPARE(fixed.state(), u"unverified"_qs);
    QCOMPARE(fixed.message(), u"Unable to verify the node clock. Check WSL and your network "
                              "connection, then retry."_qs);
    QVERIFY(!fixed.offsetSeconds());

    // Two ways to fail: the first lambda has no co_ keyword, so it is a plain function that throws
    // before any task exists; the second returns a task that fails later. Both must end in the
    // same result.
    const ClockNoticeController::Check failing[] = {
        []() -> QCoro::Task<ClockCheckResult> { throw TextError(u"cannot even start"_qs); },
        [] { return failLater(); },
    };
    for (const auto &check : failing) {
        Owner owner;
        ClockNoticeController notice(check, owner.onResult());
        notice.shown();
        QTRY_VERIFY(notice.hasResult());
        QCOMPARE(*notice.result(), fixed);
        QCOMPARE(notice.title(), u"Node clock verification unavailable"_qs);
        QCOMPARE(notice.message(), fixed.message());
        QCOMPARE(notice.tone(), ClockNoticeController::Tone::Amber);
        // The failure reaches the owner once, as an ordinary result.
        QCOMPARE(owner.results, QList<ClockCheckResult>{fixed});
        QVERIFY(!notice.checking());
    }
}

void ClockNoticeTest::closedWhileCheckingStaysSilent() {
    SimHost host(SimHost::Preset::Installed);
    host.addFault(slowVerboseListing(600));
    Owner owner;
    ClockNoticeController notice(&ClockCheckService::checkRunning, owner.onResult());
    QSignalSpy shownResults(&notice, &ClockNoticeController::resultShown);
    notice.setRefreshInterval(100);
    notice.shown();
    // Makes sure that the notice is closed in the middle of a check; otherwise the silence below
    // would prove nothing.
    QVERIFY(notice.checking());
    notice.closed();
    // Taken after closed(), so a drawing made by closing itself would not count.
    const int drawings = notice.drawings();

    // the check goes on in the service and ends unseen; the timer no longer fires
    QTRY_COMPARE_WITH_TIMEOUT(host.commands(u"wsl"_qs).size(), 2, 10000);
    process_checks::waitUntilEveryProcessIsReaped(10000);
    // Four intervals of 100 ms: a timer still running would have drawn again or sent a second
    // verbose listing.
    QTest::qWait(400);
    QCOMPARE(notice.drawings(), drawings);
    QVERIFY(!notice.hasResult());
    QVERIFY(owner.results.isEmpty());
    QCOMPARE(shownResults.size(), 0);
    QCOMPARE(host.commands(u"wsl"_qs).count(verboseListing), 1);
    notice.checkAgain(); // the button of a closed notice does nothing
    QCOMPARE(notice.drawings(), drawings);
}

void ClockNoticeTest::destroyedWhileChecking() {
    SimHost host(SimHost::Preset::Installed);
    host.addFault(slowVerboseListing(400));
    Owner owner;
    auto notice =
        std::make_unique<ClockNoticeController>(&ClockCheckService::checkRunning, owner.onResult());
    notice->shown();
    notice.reset();
    QTRY_COMPARE_WITH_TIMEOUT(host.commands(u"wsl"_qs).size(), 2, 10000);
    QVERIFY(process_checks::waitUntilQuiet(host));
    QVERIFY(owner.results.isEmpty());
}

void ClockNoticeTest::checksOnceWhenMonitoringResumes_data() {
    // A notice shown during a node start or stop shows the Paused result; when the operation
    // ends and monitoring resumes, it checks once at once instead of waiting for its next tick.
    QTest::addColumn<bool>("closedBeforeResume");
    QTest::addColumn<bool>("paused"); // false: a resume without a pause, which tells nothing
    QTest::newRow("shown, paused") << false << true;
    QTest::newRow("closed, paused") << true << true;
    QTest::newRow("shown, not paused") << false << false;
}

void ClockNoticeTest::checksOnceWhenMonitoringResumes() {
    QFETCH(bool, closedBeforeResume);
    QFETCH(bool, paused);
    SimHost host(SimHost::Preset::Installed);
    if (paused)
        QVERIFY(coro_test::await(ClockCheckService::pauseMonitoring()).completed());
    Owner owner;
    ClockNoticeController notice(&ClockCheckService::checkRunning, owner.onResult());
    notice.shown(); // the timer (60 s) does not tick within this test
    QTRY_VERIFY_WITH_TIMEOUT(notice.hasResult(), 10000);
    const ClockCheckResult first =
        paused ? ClockCheckResult::paused() : ClockCheckResult::stopped();
    QCOMPARE(*notice.result(), first);
    process_checks::waitUntilEveryProcessIsReaped(10000);
    host.clearLog();
    if (closedBeforeResume)
        notice.closed();

    ClockCheckService::resumeMonitoring();
    if (!paused || closedBeforeResume) {
        QVERIFY(process_checks::waitUntilQuiet(host));
        QVERIFY(host.log().isEmpty());
        QCOMPARE(owner.results, QList<ClockCheckResult>{first});
        return;
    }
    QTRY_COMPARE_WITH_TIMEOUT(owner.results.size(), 2, 10000);
    QCOMPARE(owner.results.last(), ClockCheckResult::stopped()); // the distribution is stopped
    QCOMPARE(host.commands(u"wsl"_qs),
             (QList<QStringList>{verboseListing, {u"--list"_qs, u"--running"_qs, u"--quiet"_qs}}));
    ClockCheckService::resumeMonitoring(); // no longer paused: nothing more
    QVERIFY(process_checks::waitUntilQuiet(host));
    QCOMPARE(owner.results.size(), 2);
}

QTEST_MAIN(ClockNoticeTest)
#include "tst_clock_notice.moc"
