// Awaiting a program never blocks the event loop: while a command that takes real time is
// awaited, a timer on the same thread keeps ticking, and the longest pause between its ticks
// stays short. A run that waited for its program inside the event loop's thread (for example
// with waitForFinished) would leave the timer silent for the whole command.

#include "coro_harness.h"
#include "platform/command_record.h"
#include "platform/command_result.h"
#include "platform/output_decoding.h"
#include "platform/process.h"
#include "platform/run.h"
#include "process_checks.h"
#include "simhost.h"

#include <QElapsedTimer>
#include <QTimer>
#include <QtTest>

#include <algorithm>
#include <chrono>
#include <optional>

using namespace std::chrono_literals;

namespace {

// Counts the ticks of a fast timer and keeps the longest time during which the event loop did
// not let it tick: between its start and the first tick, between two ticks, and between the last
// tick and the moment that the check ends. The check spans all of the awaiting, the start of the
// awaited task included (a QCoro task runs up to its first suspension when it is made).
class EventLoopChecker : public QObject {
public:
    static constexpr std::chrono::milliseconds interval = 10ms;

    EventLoopChecker() {
        _timer.setTimerType(Qt::PreciseTimer);
        _timer.setInterval(interval);
        connect(&_timer, &QTimer::timeout, this, [this] {
            _longestGap = std::max(_longestGap, _clock.restart());
            ++_ticks;
        });
    }

    void start() {
        _clock.start();
        _span.start();
        _timer.start();
    }

    void stop() {
        _timer.stop();
        _longestGap = std::max(_longestGap, _clock.elapsed());
        _spanMs = _span.elapsed();
    }

    int ticks() const { return _ticks; }
    qint64 longestGapMs() const { return _longestGap; }
    // From start() to stop().
    qint64 spanMs() const { return _spanMs; }

private:
    QTimer _timer;
    QElapsedTimer _clock; // since the last tick
    QElapsedTimer _span;
    qint64 _longestGap = 0;
    qint64 _spanMs = 0;
    int _ticks = 0;
};

// What the test awaits: run() of the command, or exited() of the command started on its own.
enum class Awaiting { Run, Exited };

// Awaits the command as awaiting says. exited() yields only the exit code.
QCoro::Task<CommandResult> awaitCommand(Awaiting awaiting, QString program, QStringList args,
                                        platform::TimeLimit limit) {
    if (awaiting == Awaiting::Run) {
        const platform::Decoding decoding = program == QLatin1String("wsl")
                                                ? platform::wslDecoding(args, false)
                                                : platform::Decoding::SystemCodePage;
        co_return co_await platform::run(program, args, limit, decoding);
    }
    const auto process = platform::StartedProcess::start(program, args, limit);
    const platform::ProcessExit exit = co_await process->exited();
    co_return CommandResult{exit.exitCode, QString(), QString()};
}

} // namespace

Q_DECLARE_METATYPE(Awaiting)

class EventLoopTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void awaitedCommandLeavesEventLoopRunning_data();
    void awaitedCommandLeavesEventLoopRunning();

private:
    // The test's own record, in memory only: no log file of the tests' commands on the disk.
    std::optional<platform::CommandRecord> _record;
    platform::CommandRecord *_previousRecord = nullptr;
};

void EventLoopTest::initTestCase() {
    _record.emplace();
    _previousRecord = platform::CommandRecord::install(&*_record);
}

void EventLoopTest::cleanupTestCase() {
    platform::CommandRecord::install(_previousRecord);
    _record.reset();
}

void EventLoopTest::init() {
    process_checks::failWhenARunningProcessIsDestroyed();
}

void EventLoopTest::cleanup() {
    process_checks::waitUntilEveryProcessIsReaped(5000);
}

void EventLoopTest::awaitedCommandLeavesEventLoopRunning_data() {
    QTest::addColumn<Awaiting>("awaiting");
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("limitMs");    // 0: no time limit
    QTest::addColumn<int>("wslDelayMs"); // how long the simulated wsl waits before answering
    QTest::addColumn<bool>("completes"); // or fails (at its time limit)
    QTest::addColumn<QString>("output"); // its standard output, as run() decoded it

    const QString sh = QStringLiteral("sh");
    QTest::newRow("run: simulated wsl answering after 1 s")
        << Awaiting::Run << QStringLiteral("wsl") << QStringList{QStringLiteral("--version")} << 0
        << 1000 << true
        << QStringLiteral("WSL version: 2.4.13.0\r\nKernel version: 5.15.167.4-1\r\n"
                          "Windows version: 10.0.26100.4061\r\n");
    QTest::newRow("run: sleep 1") << Awaiting::Run << QStringLiteral("sleep")
                                  << QStringList{QStringLiteral("1")} << 0 << 0 << true
                                  << QString();
    QTest::newRow("run: output arriving over 1 s")
        << Awaiting::Run << sh
        << QStringList{QStringLiteral("-c"),
                       QStringLiteral("for i in 1 2 3 4 5 6 7 8 9 10; do echo $i; sleep 0.1; done")}
        << 0 << 0 << true << QStringLiteral("1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n");
    QTest::newRow("run: killed at its 1 s time limit")
        << Awaiting::Run << QStringLiteral("sleep") << QStringList{QStringLiteral("30")} << 1000
        << 0 << false << QString();
    QTest::newRow("started program: exited() of sleep 1")
        << Awaiting::Exited << QStringLiteral("sleep") << QStringList{QStringLiteral("1")} << 0 << 0
        << true << QString();
}

void EventLoopTest::awaitedCommandLeavesEventLoopRunning() {
    QFETCH(Awaiting, awaiting);
    QFETCH(QString, program);
    QFETCH(QStringList, args);
    QFETCH(int, limitMs);
    QFETCH(int, wslDelayMs);
    QFETCH(bool, completes);
    QFETCH(QString, output);

    SimHost host(SimHost::Preset::Wsl);
    if (wslDelayMs > 0) {
        host.addFault(SimHost::Fault(QStringLiteral("wsl")).delayMs(wslDelayMs));
    }
    const platform::TimeLimit limit = limitMs > 0
                                          ? platform::TimeLimit(std::chrono::milliseconds(limitMs))
                                          : platform::noTimeLimit;

    EventLoopChecker checker;
    checker.start();
    const auto awaited = coro_test::await(awaitCommand(awaiting, program, args, limit), 15s);
    checker.stop();
    const qint64 elapsedMs = checker.spanMs();
    const QString outcome = awaited.describe();
    if (completes) {
        QVERIFY2(awaited.completed(), qPrintable(outcome));
        QCOMPARE(awaited.value->exitCode, 0);
        QCOMPARE(awaited.value->standardOutput, output);
    } else {
        QVERIFY2(awaited.threw() && awaited.error.contains(QStringLiteral("did not finish within")),
                 qPrintable(outcome));
    }
    // The command really took its time, so the timer had to tick while it was awaited.
    QVERIFY2(elapsedMs >= 900, qPrintable(outcome));
    // Generous, for a loaded machine with two cores: a blocked loop misses the whole second.
    constexpr qint64 longestAllowedGapMs = 250;
    const QString ticks = QStringLiteral("%1 ticks of %2 ms in %3 ms, the longest gap %4 ms")
                              .arg(checker.ticks())
                              .arg(EventLoopChecker::interval.count())
                              .arg(elapsedMs)
                              .arg(checker.longestGapMs());
    QVERIFY2(checker.longestGapMs() <= longestAllowedGapMs, qPrintable(ticks));
    qDebug().noquote() << ticks;
}

QTEST_GUILESS_MAIN(EventLoopTest)

#include "tst_event_loop.moc"
