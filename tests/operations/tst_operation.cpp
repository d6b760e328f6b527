// Work that may outlive its screen (Operation), through real operations against the simulated
// Windows host: one of a kind at a time, the same outcome for every waiter, an operation kept
// while followed and gone once it has ended unfollowed, and the rule that drops an outcome no one
// wants any more.
#include "coro_harness.h"
#include "operations/node_operation.h"
#include "operations/operation.h"
#include "platform/text_error.h"
#include "process_checks.h"
#include "simhost.h"

#include <QPointer>
#include <QSignalSpy>
#include <QtTest>

namespace {

// A wsl that answers every command after a delay, so that a node operation runs a while.
void slowWsl(SimHost &host) {
    host.addFault(SimHost::Fault(QStringLiteral("wsl")).delayMs(400));
}

QCoro::Task<int> answer(bool fails) {
    if (fails) {
        throw TextError(QStringLiteral("no answer"));
    }
    co_return 42;
}

QCoro::Task<> done(bool fails) {
    if (fails) {
        throw TextError(QStringLiteral("not done"));
    }
    co_return;
}

} // namespace

class OperationTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init() { process_checks::failWhenARunningProcessIsDestroyed(); }
    void cleanup() {
        process_checks::waitUntilEveryProcessIsReaped(20000);
        QTRY_VERIFY(!NodeOperation::current());
    }

    void oneOfAKindAtATime();
    void everyWaiterGetsTheOutcome();
    void keptWhileFollowed();
    void goneWhenEndedUnfollowed();
    void whileWanted_data();
    void whileWanted();
};

void OperationTest::oneOfAKindAtATime() {
    SimHost host(SimHost::Preset::Installed);
    slowWsl(host);
    QSignalSpy began(Operation::announcer(), &OperationAnnouncer::began);
    QPointer<NodeOperation> first = NodeOperation::begin(NodeOperation::Kind::Start);
    QVERIFY(first);
    QCOMPARE(began.count(), 1);
    QCOMPARE(NodeOperation::current(), first.data());
    QCOMPARE(Operation::current(Operation::Kind::Node), first.data());
    QVERIFY(!Operation::current(Operation::Kind::Setup));

    // refused while the first runs, whatever its kind: nothing begins, nothing is announced
    QVERIFY(!NodeOperation::begin(NodeOperation::Kind::Stop));
    QVERIFY(!NodeOperation::begin(NodeOperation::Kind::Update));
    QCOMPARE(began.count(), 1);

    QObject follower;
    first->follow(&follower);
    QTRY_VERIFY_WITH_TIMEOUT(first->hasEnded(), 20000);
    QVERIFY(!NodeOperation::current());
    // and the next one may begin once it has ended
    QPointer<NodeOperation> second = NodeOperation::begin(NodeOperation::Kind::Stop);
    QVERIFY(second);
    QCOMPARE(began.count(), 2);
    QTRY_VERIFY_WITH_TIMEOUT(!second, 20000); // unfollowed: gone after its end
}

void OperationTest::everyWaiterGetsTheOutcome() {
    SimHost host(SimHost::Preset::Installed);
    slowWsl(host);
    // the update's window fails
    host.addFault(SimHost::Fault(QStringLiteral("powershell"))
                      .delayMs(400)
                      .exitCode(1)
                      .standardError(QStringLiteral("update refused")));
    QObject follower;
    QPointer<NodeOperation> operation = NodeOperation::begin(NodeOperation::Kind::Update);
    QVERIFY(operation);
    operation->follow(&follower);

    // one waits from the start, one only after the end; both hear the same error
    const auto before = coro_test::await(operation->finished(), std::chrono::seconds(20));
    QVERIFY2(before.threw(), qPrintable(before.describe()));
    QVERIFY(operation->hasEnded());
    const auto after = coro_test::await(operation->finished(), std::chrono::seconds(1));
    QVERIFY2(after.threw(), qPrintable(after.describe()));
    QCOMPARE(after.error, before.error);
    QVERIFY2(before.error.startsWith(QStringLiteral("Failed to upgrade GridLoom: update refused")),
             qPrintable(before.error));
}

void OperationTest::keptWhileFollowed() {
    SimHost host(SimHost::Preset::Installed);
    slowWsl(host);
    QPointer<NodeOperation> operation = NodeOperation::begin(NodeOperation::Kind::Stop);
    QVERIFY(operation);
    auto first = std::make_unique<QObject>();
    auto second = std::make_unique<QObject>();
    operation->follow(first.get());
    operation->follow(second.get());
    operation->follow(second.get()); // following twice counts once
    QTRY_VERIFY_WITH_TIMEOUT(operation && operation->hasEnded(), 20000);

    // ended but followed: it stays, with its outcome
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    QVERIFY(operation);
    operation->unfollow(second.get());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY2(operation, "went while the first follower still followed it");
    // a follower that is destroyed stops following
    first.reset();
    QTRY_VERIFY(!operation);
}

void OperationTest::goneWhenEndedUnfollowed() {
    SimHost host(SimHost::Preset::Installed);
    slowWsl(host);
    QPointer<NodeOperation> operation = NodeOperation::begin(NodeOperation::Kind::Stop);
    QVERIFY(operation);
    {
        QObject follower;
        operation->follow(&follower);
        QVERIFY(operation->isFollowed());
    } // the screen goes while the operation runs: the operation runs on, unseen
    QVERIFY(operation);
    QVERIFY(!operation->isFollowed());
    QVERIFY(!operation->hasEnded());
    QSignalSpy ended(operation.data(), &Operation::ended);
    QVERIFY(ended.wait(20000));
    QTRY_VERIFY(!operation);
}

void OperationTest::whileWanted_data() {
    QTest::addColumn<bool>("fails");
    QTest::addColumn<bool>("wanted");
    QTest::newRow("value, wanted") << false << true;
    QTest::newRow("value, no longer wanted") << false << false;
    QTest::newRow("error, wanted") << true << true;
    QTest::newRow("error, no longer wanted") << true << false;
}

// An outcome no one wants is dropped, an error included; a wanted one is handed on as it was.
// The question is asked once, after the task has ended, and told whether the task failed.
void OperationTest::whileWanted() {
    QFETCH(bool, fails);
    QFETCH(bool, wanted);
    QList<bool> asked;
    const auto ask = [&asked, wanted](bool failed) {
        asked << failed;
        return wanted;
    };

    const auto value = coro_test::await(::whileWanted(answer(fails), ask));
    const auto none = coro_test::await(::whileWanted(done(fails), ask));
    QCOMPARE(asked, QList<bool>({fails, fails}));
    if (fails && wanted) {
        QVERIFY2(value.threw(), qPrintable(value.describe()));
        QCOMPARE(value.error, QStringLiteral("no answer"));
        QVERIFY2(none.threw(), qPrintable(none.describe()));
        QCOMPARE(none.error, QStringLiteral("not done"));
        return;
    }
    QVERIFY2(value.completed(), qPrintable(value.describe()));
    QVERIFY2(none.completed(), qPrintable(none.describe()));
    QCOMPARE(value.value->has_value(), wanted);
    if (wanted) {
        QCOMPARE(value.value->value(), 42);
    }
    QCOMPARE(*none.value, wanted);
}

QTEST_GUILESS_MAIN(OperationTest)
#include "tst_operation.moc"
