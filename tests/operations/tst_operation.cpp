// Work that may outlive its screen (Operation), through real operations against the simulated
// Windows host: one of a kind at a time, the set-up and the node operations never beside each
// other (the diagnostics summary beside either), the same outcome for every waiter, an operation
// kept while followed and gone once it has ended unfollowed, and the rule that drops an outcome
// no one wants any more.
#include "coro_harness.h"
#include "operations/diagnostics_summary.h"
#include "operations/node_operation.h"
#include "operations/operation.h"
#include "operations/setup_run.h"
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

// Begins the operation named (a set-up run, or a node operation of that kind), followed by
// follower; null when refused. A refused set-up run is deleted here, as its wizard does.
Operation *beginNamed(const QString &name, QObject *follower) {
    if (name == QStringLiteral("setup")) {
        SetupRun *run = SetupRun::create();
        run->follow(follower);
        if (!run->begin()) {
            run->unfollow(follower);
            delete run;
            return nullptr;
        }
        return run;
    }
    const NodeOperation::Kind kind = name == QStringLiteral("start")  ? NodeOperation::Kind::Start
                                     : name == QStringLiteral("stop") ? NodeOperation::Kind::Stop
                                                                      : NodeOperation::Kind::Update;
    NodeOperation *operation = NodeOperation::begin(kind);
    if (operation) {
        operation->follow(follower);
    }
    return operation;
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
        QTRY_VERIFY(!SetupRun::current());
    }

    void oneOfAKindAtATime();
    void setupAndNodeExcludeEachOther_data();
    void setupAndNodeExcludeEachOther();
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

void OperationTest::setupAndNodeExcludeEachOther_data() {
    QTest::addColumn<QString>("running");
    QTest::addColumn<QString>("wanted");
    QTest::addColumn<QString>("note"); // what the running one tells
    const QString setupNote = QStringLiteral("Setup is running: wait until it has ended.");
    QTest::newRow("set-up, then start") << "setup"
                                        << "start" << setupNote;
    QTest::newRow("set-up, then stop") << "setup"
                                       << "stop" << setupNote;
    QTest::newRow("set-up, then update") << "setup"
                                         << "update" << setupNote;
    QTest::newRow("start, then set-up") << "start"
                                        << "setup"
                                        << "GridLoom is starting: wait until it has ended.";
    QTest::newRow("stop, then set-up") << "stop"
                                       << "setup"
                                       << "GridLoom is stopping: wait until it has ended.";
    QTest::newRow("update, then set-up") << "update"
                                         << "setup"
                                         << "GridLoom is updating: wait until it has ended.";
}

// While the set-up runs, no node operation begins, and the other way round: the refused one
// starts no command and is not announced, and it may begin once the running one has ended. The
// diagnostics summary, which only reads, begins beside either.
void OperationTest::setupAndNodeExcludeEachOther() {
    QFETCH(QString, running);
    QFETCH(QString, wanted);
    QFETCH(QString, note);
    const auto kindOf = [](const QString &name) {
        return name == QStringLiteral("setup") ? Operation::Kind::Setup : Operation::Kind::Node;
    };
    SimHost host(SimHost::Preset::Installed);
    // every command waits until the test lets it go
    host.holdCommands(SimHost::Fault(QStringLiteral("wsl")));
    host.holdCommands(SimHost::Fault(QStringLiteral("powershell")));
    auto follower = std::make_unique<QObject>();
    QPointer<Operation> first = beginNamed(running, follower.get());
    QVERIFY(first);
    QCOMPARE(Operation::current(kindOf(running)), first.data());
    QTRY_VERIFY_WITH_TIMEOUT(!host.log().isEmpty(), 15000); // its first command, held
    QVERIFY(process_checks::waitUntilQuiet(host, 1));
    const qsizetype logged = host.log().size();

    QCOMPARE(Operation::barring(kindOf(wanted)), first.data());
    QVERIFY(!Operation::barring(kindOf(running))); // one of its own kind is followed instead
    QVERIFY(!Operation::barring(Operation::Kind::Diagnostics));
    QCOMPARE(first->runningNote(), note);
    QSignalSpy began(Operation::announcer(), &OperationAnnouncer::began);
    QObject refusedFollower;
    QVERIFY(!beginNamed(wanted, &refusedFollower));
    QVERIFY(!Operation::current(kindOf(wanted)));
    QCOMPARE(began.count(), 0);
    QVERIFY(process_checks::waitUntilQuiet(host, 1));
    QCOMPARE(host.log().size(), logged); // the refused one ran nothing

    // the diagnostics summary begins beside it
    QObject reader;
    QPointer<DiagnosticsSummary> summary = DiagnosticsSummary::create();
    summary->follow(&reader);
    summary->gather(QString());
    QCOMPARE(Operation::current(Operation::Kind::Diagnostics), summary.data());
    QCOMPARE(began.count(), 1);

    // the running one ends (a set-up run that no one follows ends with its step)
    QSignalSpy ended(Operation::announcer(), &OperationAnnouncer::ended);
    const Operation *firstOne = first.data(); // compared only, never followed once gone
    follower.reset();
    host.releaseCommands();
    QTRY_VERIFY_WITH_TIMEOUT(!Operation::current(kindOf(running)), 30000);
    QVERIFY(!Operation::barring(kindOf(wanted)));
    QTRY_VERIFY_WITH_TIMEOUT(summary && summary->hasEnded(), 30000);
    QVERIFY(std::any_of(ended.cbegin(), ended.cend(), [&](const QList<QVariant> &arguments) {
        return arguments.at(0).value<Operation *>() == firstOne;
    }));
    QVERIFY(process_checks::waitUntilQuiet(host));

    // and then the other may begin
    host.holdCommands(SimHost::Fault(QStringLiteral("wsl")));
    host.holdCommands(SimHost::Fault(QStringLiteral("powershell")));
    const qsizetype before = host.log().size();
    {
        QObject secondFollower;
        QPointer<Operation> second = beginNamed(wanted, &secondFollower);
        QVERIFY(second);
        QCOMPARE(Operation::barring(kindOf(running)), second.data());
        QTRY_VERIFY_WITH_TIMEOUT(host.log().size() > before, 15000); // its first command
    }
    host.releaseCommands();
    QTRY_VERIFY_WITH_TIMEOUT(!Operation::current(kindOf(wanted)), 30000);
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
