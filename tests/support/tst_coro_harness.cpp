// The test harness for coroutines: an awaited task runs in an event loop with a limit, and a
// task that throws or never ends makes the check fail instead of hanging the test.

#include "coro_harness.h"

#include <QtTest>

#include <qcoro/qcorotimer.h>

using namespace std::chrono_literals;

namespace {

QCoro::Task<int> answerAfter(std::chrono::milliseconds delay, int value) {
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(delay);
    co_await timer;
    co_return value;
}

QCoro::Task<int> throwAfter(std::chrono::milliseconds delay) {
    co_await answerAfter(delay, 0);
    throw TextError(QStringLiteral("Failed to do it: because"));
}

QCoro::Task<> endsLate(std::shared_ptr<bool> resumed) {
    co_await answerAfter(600ms, 0);
    *resumed = true;
}

QCoro::Task<int> throwAtOnce() {
    throw TextError(QStringLiteral("at once"));
    co_return 1;
}

} // namespace

class CoroHarnessTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void completedTaskYieldsItsValue() {
        const auto awaited = coro_test::await(answerAfter(20ms, 42));
        QVERIFY2(awaited.completed(), qPrintable(awaited.describe()));
        QCOMPARE(*awaited.value, 42);
    }

    void throwingTaskFailsWithItsText() {
        const auto awaited = coro_test::await(throwAfter(20ms), 5s);
        QVERIFY(awaited.threw());
        QCOMPARE(awaited.error, QStringLiteral("Failed to do it: because"));
        QVERIFY2(awaited.elapsedMs < 5000, qPrintable(awaited.describe()));

        const auto atOnce = coro_test::await(throwAtOnce());
        QVERIFY(atOnce.threw());
        QCOMPARE(atOnce.error, QStringLiteral("at once"));
    }

    void taskPastItsLimitTimesOut() {
        auto resumed = std::make_shared<bool>(false);
        const auto awaited = coro_test::await(endsLate(resumed), 100ms);
        QCOMPARE(awaited.outcome, coro_test::Outcome::TimedOut);
        QVERIFY(!awaited.value);
        QVERIFY(awaited.elapsedMs >= 100 && awaited.elapsedMs < 600);
        QVERIFY(!*resumed);
        // The task ends after its limit; its late result must go nowhere harmful.
        QTRY_VERIFY(*resumed);
    }
};

QTEST_GUILESS_MAIN(CoroHarnessTest)
#include "tst_coro_harness.moc"
