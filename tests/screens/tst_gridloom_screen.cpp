// The control panel's controller against the simulated Windows host: the connected/connecting
// rule, the status refresh, every action with its busy flag, error prefix and notification, the
// clock-result handler, and closing the panel while each long action runs.

#include "operations/node_operation.h"
#include "platform/process.h"
#include "platform/single_instance.h"
#include "process_checks.h"
#include "screens/gridloom_screen.h"
#include "services/clock_check_service.h"
#include "services/support_email_service.h"
#include "services/time_limits.h"
#include "simhost.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QtTest>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#ifdef Q_OS_WIN
#include <qt_windows.h>
#else
#include <utime.h>
#endif

using namespace std::chrono_literals;

namespace {

// Sets a file's or folder's last change, as an earlier day left it.
bool setModified(const QString &path, const QDateTime &when) {
#ifdef Q_OS_WIN
    // FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileW open a folder, and backupOutcomes passes
    // one; without it only plain files would work. FILE_WRITE_ATTRIBUTES is the one right
    // SetFileTime needs, and the full sharing mode keeps the open from clashing with handles
    // others hold.
    const HANDLE handle =
        CreateFileW(reinterpret_cast<LPCWSTR>(QDir::toNativeSeparators(path).utf16()),
                    FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    // CreateFileW reports failure with INVALID_HANDLE_VALUE, not null, so a null check would miss
    // it.
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    // 100-nanosecond steps since 1601
    const quint64 ticks = quint64(when.toMSecsSinceEpoch() + 11644473600000LL) * 10000;
    // FILETIME takes the 64-bit count as two 32-bit halves, the low one first. For the Unix epoch
    // (0 ms) the count is 116444736000000000, or 0x019DB1DED53E8000: low 0xD53E8000, high
    // 0x019DB1DE.
    const FILETIME time{DWORD(ticks & 0xffffffffu), DWORD(ticks >> 32)};
    // The times go in the order created, last read, last written; the null leaves the creation
    // time alone. The result is kept in a variable so that the handle is closed on success and
    // failure alike.
    const bool set = SetFileTime(handle, nullptr, &time, &time);
    CloseHandle(handle);
    return set;
#else
    // utimbuf holds the last access and the last change, in that order and in whole seconds, so
    // milliseconds in the given time are lost here, unlike on Windows.
    utimbuf times{when.toSecsSinceEpoch(), when.toSecsSinceEpoch()};
    return ::utime(QFile::encodeName(path).constData(), &times) == 0;
#endif
}

// Another copy of the program changing the node: the claim held from a thread of its own.
struct OtherCopy {
    // Returns only after the thread has tried for the claim, so a test can read holds straight
    // after construction. The thread then keeps the claim, asleep, until end() wakes it.
    OtherCopy() {
        // The thread is started in the body, not in the member's initializer: thread is declared
        // first, so an initializer would start it before the mutex, the condition variable and the
        // flags exist.
        thread = std::thread([this] {
            // The lock is a local of the thread's function, so it is claimed and destroyed on the
            // same thread, as an owner bound to its thread requires.
            platform::OperationLock lock(platform::OperationLock::nameToClaim());
            {
                // Both flags change under one lock, so whoever sees answered also sees the final
                // holds. The guard's scope must end before the mutex is taken again below: a
                // std::mutex locked twice by one thread would deadlock.
                std::lock_guard guard(mutex);
                holds = lock.tryHold();
                answered = true;
            }
            changed.notify_all();
            std::unique_lock waiting(mutex);
            // The condition is tested before sleeping and after each wake-up. An end() that comes
            // before this wait is therefore not missed, and a chance wake-up does not give the
            // claim back early.
            changed.wait(waiting, [this] { return ending; });
        });
        std::unique_lock waiting(mutex);
        // The same pattern in the other direction: if the thread has already answered, this
        // returns without sleeping.
        changed.wait(waiting, [this] { return answered; });
    }
    // A std::thread destroyed while still joinable terminates the process, so the join must also
    // happen when a failed check leaves the test before its own call of end().
    ~OtherCopy() { end(); }
    // Can be called more than once. The test calls it to free the claim midway and the destructor
    // calls it again; on return the thread has ended and its lock is gone.
    void end() {
        {
            std::lock_guard guard(mutex);
            ending = true;
        }
        changed.notify_all();
        // After the first join the thread is no longer joinable, and joining it again would throw.
        if (thread.joinable())
            thread.join();
    }
    std::thread thread;
    std::mutex mutex;
    std::condition_variable changed;
    // Guarded by mutex: set once the attempt at the claim is over, whatever its outcome.
    bool answered = false;
    // Guarded by mutex: set by end() to let the thread leave and drop its claim.
    bool ending = false;
    // Whether the claim was won. False means someone else had it, and a test that relies on this
    // copy must check it first.
    bool holds = false;
};

// Changes one key of the simulated node and keeps its others. toObject() gives a copy, so the
// changed object has to be stored back; a state without a node starts from an empty object.
void setNode(SimHost &host, const QString &key, const QJsonValue &value) {
    host.editState([&](QJsonObject &state) {
        QJsonObject node = state[QStringLiteral("node")].toObject();
        node[key] = value;
        state[QStringLiteral("node")] = node;
    });
}

// Replaces the whole desktop entry, unlike setNode, which merges: handlers set earlier are lost.
void setMailHandler(SimHost &host, const QString &handler) {
    host.editState([&](QJsonObject &state) {
        state[QStringLiteral("desktop")] =
            QJsonObject{{"handlers", QJsonObject{{"x-scheme-handler/mailto", handler}}}};
    });
}

// Announces the two debug lines of one status refresh. Qt Test fails a test whose announced
// message never comes, so this is also a check that the refresh took place with these values. Each
// call covers one refresh and must come before the action that leads to it.
void expectRefreshLines(bool wallet, bool signature) {
    QTest::ignoreMessage(
        QtDebugMsg, qPrintable(QStringLiteral("walletExists: ") + (wallet ? "true" : "false")));
    QTest::ignoreMessage(QtDebugMsg, qPrintable(QStringLiteral("authenticationSignatureExists: ") +
                                                (signature ? "true" : "false")));
}

// A shown panel whose first refresh has ended.
std::unique_ptr<GridLoomScreenController> shownGridLoomScreen(bool wallet = true,
                                                              bool signature = true) {
    // The caller must have prepared the host already, since the first refresh reads it. Both
    // arguments must match that host: a differing value leaves an announced line unseen and fails
    // the test.
    auto gridLoom = std::make_unique<GridLoomScreenController>();
    expectRefreshLines(wallet, signature);
    gridLoom->shown();
    // qWaitFor keeps the event loop running, which the refresh needs to get on. A timeout only
    // warns and still returns the panel, as a helper with a return value cannot use the QVERIFY
    // family; the caller's own checks then fail.
    if (!QTest::qWaitFor([&] { return !gridLoom->isLoadingStatus(); }, 15000))
        qWarning("the first refresh did not end");
    return gridLoom;
}

// The exact encoded text: %5B and %5D for the brackets, %20 for a blank, %0A for a line break.
// Some literals are split inside an escape (a lone % and then 20App); the compiler joins them, so
// nothing may be put between the pieces.
QString expectedMailto() {
    return QStringLiteral("mailto:") + GridLoomScreenController::supportEmail() +
           QStringLiteral(
               "?subject=%5BGRIDLOOM-SUPPORT%5D%20ReplaceTitleHere%20&body=GridLoom%20Windows%"
               "20App%20Version:%0A%0A%20GridLoom%20Linux%20CLI%20Version:%0A%0A%20Operating%"
               "20System:%0A%0ADescription%20of%20Issue:%0A%0ASteps%20to%20Reproduce:%0A%"
               "0AExpected%20Behavior:%0A%0AActual%20Behavior:%0A%0AAdditional%20Information:");
}

} // namespace

// Drives the panel's controller without any window. Each test makes a simulated host of its own
// and then a panel, in that order, so that the panel is destroyed before the host it runs commands
// on. Results that come through the event loop are awaited with the QTRY macros, while plain
// checks right after a call assert what the call must do at once, such as raising a busy flag.
class GridLoomScreenTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init() { process_checks::failWhenARunningProcessIsDestroyed(); }
    // Runs after each data row, when the test's locals are already gone, and so waits for work
    // that outlived its panel.
    void cleanup() {
        process_checks::waitUntilEveryProcessIsReaped(20000);
        // The running node operation is shared by all panels of the process. One left over would
        // make the next test's panel show it as its own and refuse to start another.
        QTRY_VERIFY2(!NodeOperation::current(), "a node operation outlived its test");
    }

    // Qt Test pairs a slot with the one of the same name plus _data, which runs first and supplies
    // the rows; the names must stay in step.
    void connectedRule_data();
    void connectedRule();
    void firstShow();
    void mirroredNetworkingDisablesStart_data();
    void mirroredNetworkingDisablesStart();
    void failedStatusRead_data();
    void failedStatusRead();
    void startThenPriceThenStop();
    void connectingNodeStops();
    void refusedStartClearedByOkClock();
    void startRefusedWhileAnotherCopyChanges();
    void clockErrorReplacedByOtherError();
    void priceDialog();
    void backup();
    void backupOutcomes_data();
    void backupOutcomes();
    void startAtLogon();
    void supportEmail();
    void update();
    void closingDuringEachAction_data();
    void closingDuringEachAction();
    void gridLoomScreenOpenedDuringANodeOperation_data();
    void gridLoomScreenOpenedDuringANodeOperation();
    void oneNodeOperationAtATime();
    void hungHiddenCommandEndsTheAction_data();
    void hungHiddenCommandEndsTheAction();
};

// The word counts in any letter case, but only with a blank on each side. The rows without a match
// each break one side of that rule.
void GridLoomScreenTest::connectedRule_data() {
    QTest::addColumn<QString>("status");
    QTest::addColumn<bool>("connected");
    QTest::addColumn<bool>("connecting");
    QTest::newRow("connected between blanks")
        << "Node status: connected to the network" << true << false;
    QTest::newRow("any letter case") << "NODE IS CONNECTED NOW" << true << false;
    // Nothing follows the word, so the blank after it is lacking; the next row lacks the one
    // before it.
    QTest::newRow("last word") << "Node connected" << false << false;
    QTest::newRow("first word") << "connected node" << false << false;
    // The text contains "connected", but an "s" stands before it: a plain substring search would
    // call this node connected.
    QTest::newRow("disconnected") << "Node is disconnected from peers" << false << false;
    QTest::newRow("tab, not a blank") << "Node\tconnected\tnow" << false << false;
    QTest::newRow("connecting") << "Node status: connecting to the network" << false << true;
    QTest::newRow("Connecting, capital") << "is Connecting ..." << false << true;
}

// The text is put on the host before the panel is shown, so that the first refresh reads it.
void GridLoomScreenTest::connectedRule() {
    QFETCH(QString, status);
    QFETCH(bool, connected);
    QFETCH(bool, connecting);
    SimHost host(SimHost::Preset::Installed);
    setNode(host, QStringLiteral("statusText"), status);
    auto gridLoom = shownGridLoomScreen();
    QCOMPARE(gridLoom->status(), status);
    QCOMPARE(gridLoom->isConnected(), connected);
    QCOMPARE(gridLoom->isConnecting(), connecting);
    // Before the first status read there is no text at all, which must count as not connected.
    QVERIFY(!GridLoomScreenController::statusContainsWord(std::nullopt, "connected"));
}

// Builds the panel by hand: shownGridLoomScreen returns only after the refresh has ended, too late
// to see the spinner or the time without a status.
void GridLoomScreenTest::firstShow() {
    SimHost host(SimHost::Preset::Installed);
    GridLoomScreenController gridLoom;
    QVERIFY(!gridLoom.hasStatus());
    expectRefreshLines(true, true);
    gridLoom.shown();
    QVERIFY(gridLoom.isLoadingStatus()); // the spinner shows at once
    QTRY_VERIFY_WITH_TIMEOUT(!gridLoom.isLoadingStatus(), 15000);
    QVERIFY(gridLoom.hasStatus());
    QCOMPARE(gridLoom.status(), QStringLiteral("Node status: stopped"));
    QVERIFY(gridLoom.walletExists());
    QVERIFY(gridLoom.authenticationSignatureExists());
    QVERIFY(!gridLoom.startupEnabled());
    QVERIFY(gridLoom.startStopEnabled());
    QCOMPARE(gridLoom.errorMessage(), QString());
    // Compares the whole list, so it fixes the order as well as the number of commands: the status
    // first, then the wallet's folder (-d), then the signature file (-f). An additional wsl call
    // on first show fails here.
    QCOMPARE(host.commands(QStringLiteral("wsl")),
             (QList<QStringList>{
                 {"-u", "root", "gridloom", "status"},
                 {"-u", "root", "test", "-d", "/root/.gridloom/key"},
                 {"-u", "root", "test", "-f", "/root/.gridloom/authentication_signature"}}));
}

// Mirrored networking blocks only the start. A node that is connected or connecting must still be
// stoppable, so the button stays enabled for it.
void GridLoomScreenTest::mirroredNetworkingDisablesStart_data() {
    QTest::addColumn<QString>("status");
    QTest::addColumn<bool>("enabled");
    QTest::newRow("stopped: start disabled") << "Node status: stopped" << false;
    QTest::newRow("connected: stop enabled") << "Node is connected to peers" << true;
    QTest::newRow("connecting: stop enabled") << "Node is connecting to peers" << true;
}

void GridLoomScreenTest::mirroredNetworkingDisablesStart() {
    QFETCH(QString, status);
    QFETCH(bool, enabled);
    SimHost host(SimHost::Preset::Installed);
    host.writeWslConfig("[wsl2]\nnetworkingMode=mirrored\n");
    setNode(host, QStringLiteral("statusText"), status);
    auto gridLoom = shownGridLoomScreen();
    // The helper waits for the status refresh alone, so the networking mode is awaited separately
    // before the button that depends on it is checked.
    QTRY_VERIFY(gridLoom->mirroredNetworking());
    QCOMPARE(gridLoom->startStopEnabled(), enabled);
    if (!enabled) {
        // Commands of the first show must be over before the log is cleared; a late one would
        // otherwise look like the work of the button below.
        QVERIFY(process_checks::waitUntilQuiet(host));
        host.clearLog();
        // The call goes past the disabled button straight to the controller, which must refuse by
        // itself; the empty log shows that it ran no command.
        gridLoom->startStop();
        QVERIFY(process_checks::waitUntilQuiet(host));
        QVERIFY(!gridLoom->isStarting());
        QVERIFY(host.log().isEmpty());
    }
}

// One failure is expected and hidden: a node client without a wallet yet. Others appear with two
// prefixes, the panel's and the service's, before the client's own text.
void GridLoomScreenTest::failedStatusRead_data() {
    QTest::addColumn<QString>("stderrText");
    QTest::addColumn<QString>("error");
    QTest::newRow("no wallet: dropped") << "Error: No wallet found. Run 'gridloom start'."
                                        << "";
    QTest::newRow("other failure: shown")
        << "Error: daemon not reachable"
        << "Error getting GridLoom status: Failed to get GridLoom status: Error: daemon not "
           "reachable";
    // The text that hides the error is matched with its capital N, so this one is shown, unlike
    // the word match in connectedRule.
    QTest::newRow("other letter case is not dropped")
        << "no wallet found"
        << "Error getting GridLoom status: Failed to get GridLoom status: no wallet found";
}

// A good refresh comes first, so that there is an earlier status and wallet flag for the failed
// one to leave in place.
void GridLoomScreenTest::failedStatusRead() {
    QFETCH(QString, stderrText);
    QFETCH(QString, error);
    SimHost host(SimHost::Preset::Installed);
    auto gridLoom = shownGridLoomScreen();
    QCOMPARE(gridLoom->status(), QStringLiteral("Node status: stopped"));
    // the next status read fails; the indicators would change but must not
    QDir(host.distroPath(QStringLiteral("/root/.gridloom/key"))).removeRecursively();
    host.addFault(
        SimHost::Fault("gridloom").args({"status"}).exitCode(1).standardError(stderrText));
    // No refresh lines are announced here: an announced line that did not come would itself fail
    // the test.
    gridLoom->refreshStatus();
    QTRY_VERIFY_WITH_TIMEOUT(!gridLoom->isLoadingStatus(), 15000);
    QCOMPARE(gridLoom->errorMessage(), error);
    QCOMPARE(gridLoom->status(), QStringLiteral("Node status: stopped"));
    QVERIFY(gridLoom->walletExists());
}

void GridLoomScreenTest::startThenPriceThenStop() {
    SimHost host(SimHost::Preset::Installed);
    // With 0 seconds the node is connected as soon as it starts, so the refresh after the start
    // already finds it connected. connectingNodeStops uses 3600 to keep it from getting there.
    setNode(host, QStringLiteral("connectSeconds"), 0);
    auto gridLoom = shownGridLoomScreen();
    QVERIFY(!gridLoom->isConnected());
    // Made before the start so that it counts both changes of the flag, up and down. A count of 2
    // also rules out flicker in between.
    QSignalSpy starting(gridLoom.get(), &GridLoomScreenController::isStartingChanged);
    expectRefreshLines(true, true);
    // The button picks its action from the last status: this call starts a stopped node, and the
    // same call further down stops the connected one.
    gridLoom->startStop();
    QVERIFY(gridLoom->isStarting());
    QVERIFY(!gridLoom->startStopEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(!gridLoom->isStarting(), 20000);
    QCOMPARE(starting.count(), 2);
    QVERIFY2(gridLoom->isConnected(), qPrintable(gridLoom->status()));
    QCOMPARE(gridLoom->errorMessage(), QString());

    // the price dialog: the text as typed reaches the node client; the dialog closes; a refresh
    QSignalSpy done(gridLoom.get(), &GridLoomScreenController::priceDialogDone);
    gridLoom->setPriceText(QStringLiteral("1.25"));
    expectRefreshLines(true, true);
    gridLoom->setPrice();
    // The dialog's end and the refresh that brings the new price are separate events, so each has
    // its own wait.
    QTRY_COMPARE_WITH_TIMEOUT(done.count(), 1, 15000);
    QTRY_VERIFY_WITH_TIMEOUT(gridLoom->status().contains(QStringLiteral("1.25 per hour")), 15000);
    QCOMPARE(gridLoom->priceText(), QStringLiteral("1.25")); // kept for the next opening

    // Drops the start's own PowerShell call, so that first() below is the one of the stop.
    host.clearLog();
    expectRefreshLines(true, true);
    gridLoom->startStop();
    QVERIFY(gridLoom->isStopping());
    QTRY_VERIFY_WITH_TIMEOUT(!gridLoom->isStopping(), 20000);
    QCOMPARE(gridLoom->status(), QStringLiteral("Node status: stopped"));
    // Argument 0 is -Command and argument 1 the script. Through -PassThru and Wait-Process the
    // outer PowerShell lasts as long as the window it opens, which is how the panel can tell when
    // the stop is over.
    QCOMPARE(host.commands(QStringLiteral("powershell")).first().value(1),
             QStringLiteral("Start-Process powershell -ArgumentList 'wsl -u root gridloom stop; "
                            "sleep 10' -PassThru -WindowStyle Normal | Wait-Process"));
}

void GridLoomScreenTest::connectingNodeStops() {
    SimHost host(SimHost::Preset::Installed);
    // An hour to connect is far longer than the test, so the node is still connecting when the
    // button is pressed.
    setNode(host, QStringLiteral("connectSeconds"), 3600);
    auto gridLoom = shownGridLoomScreen();
    expectRefreshLines(true, true);
    gridLoom->startGridLoom();
    QTRY_VERIFY_WITH_TIMEOUT(!gridLoom->isStarting(), 20000);
    QCOMPARE(gridLoom->status(), QStringLiteral("Node status: connecting to the network"));
    QVERIFY(gridLoom->isConnecting());
    QVERIFY(!gridLoom->isConnected());
    expectRefreshLines(true, true);
    // Connecting must count as running here: a button that looked only for "connected" would start
    // the node a second time.
    gridLoom->startStop(); // stops a connecting node
    QVERIFY(gridLoom->isStopping());
    QTRY_VERIFY_WITH_TIMEOUT(!gridLoom->isStopping(), 20000);
    QCOMPARE(gridLoom->status(), QStringLiteral("Node status: stopped"));
}

void GridLoomScreenTest::refusedStartClearedByOkClock() {
    SimHost host(SimHost::Preset::Installed);
    // The client exits with 0, so the refusal must come from the state in its answer, not from a
    // failed command.
    setNode(host, QStringLiteral("clock"),
            QJsonObject{{"stdout", "{\"state\":\"skewed\",\"message\":\"Your clock is 40 s "
                                   "ahead.\",\"offset_seconds\":40}\n"},
                        {"exitCode", 0}});
    auto gridLoom = shownGridLoomScreen();
    gridLoom->startGridLoom();
    QTRY_VERIFY_WITH_TIMEOUT(!gridLoom->isStarting(), 20000);
    const QString error = QStringLiteral("Error starting GridLoom: Your clock is 40 s ahead.");
    QCOMPARE(gridLoom->errorMessage(), error);
    // The same text is kept a second time as the clock's error. That lets a later good clock
    // result remove this error and no other.
    QCOMPARE(gridLoom->clockErrorMessage(), error);
    // The clock is checked before the start restarts WSL, so a refused start has not shut down the
    // distribution.
    QVERIFY(!host.commands(QStringLiteral("wsl")).contains(QStringList{"--shutdown"}));

    // Results other than "ok" leave the error in place, even one like "idle" that reports no
    // problem.
    gridLoom->clockResult(QStringLiteral("skewed"));
    gridLoom->clockResult(QStringLiteral("idle"));
    QCOMPARE(gridLoom->errorMessage(), error);
    // Made only now, so the count of 1 below belongs to the clearing alone.
    QSignalSpy changed(gridLoom.get(), &GridLoomScreenController::errorMessageChanged);
    gridLoom->clockResult(QStringLiteral("ok"));
    QCOMPARE(gridLoom->errorMessage(), QString());
    QCOMPARE(gridLoom->clockErrorMessage(), QString());
    QCOMPARE(changed.count(), 1);
}

void GridLoomScreenTest::startRefusedWhileAnotherCopyChanges() {
    SimHost host(SimHost::Preset::Installed);
    auto gridLoom = shownGridLoomScreen();
    QTRY_VERIFY(gridLoom->hasStatus() && !gridLoom->isLoadingStatus());
    // the command line (another process) starts the node meanwhile: its claim is held from a
    // thread of its own (a Windows mutex belongs to its thread, which may claim it again)
    OtherCopy otherCopy;
    // Without the claim in the other thread's hands the start below would simply succeed, so this
    // is checked first.
    QVERIFY(otherCopy.holds);
    host.clearLog();
    gridLoom->startGridLoom();
    // Checked without waiting: the claim is tried inside the call, and the refusal is there when
    // it returns. No flag is raised, no operation exists and no command has run.
    QCOMPARE(gridLoom->errorMessage(), Operation::anotherCopyNote);
    QVERIFY(!gridLoom->isStarting());
    QVERIFY(!NodeOperation::current());
    QVERIFY(host.log().isEmpty());

    // once it has ended, the panel's start begins
    otherCopy.end();
    gridLoom->startGridLoom();
    QVERIFY(gridLoom->isStarting());
    QTRY_VERIFY_WITH_TIMEOUT(!gridLoom->isStarting(), 20000);
    QVERIFY(gridLoom->isConnected());
}

// Follows both texts, the box and the clock's own, through a clock error, a stop error, the clock
// error again and a start error of another kind. The "ok" result may clear the box only while it
// still shows the clock's error.
void GridLoomScreenTest::clockErrorReplacedByOtherError() {
    SimHost host(SimHost::Preset::Installed);
    setNode(host, QStringLiteral("clock"),
            QJsonObject{{"stdout", "{\"state\":\"unverified\",\"message\":\"No time "
                                   "source.\",\"offset_seconds\":0}\n"}});
    auto gridLoom = shownGridLoomScreen();
    gridLoom->startGridLoom();
    QTRY_VERIFY_WITH_TIMEOUT(!gridLoom->isStarting(), 20000);
    QCOMPARE(gridLoom->clockErrorMessage(),
             QStringLiteral("Error starting GridLoom: No time source."));

    // a stop error replaces it in the box
    host.setToolMissing(QStringLiteral("powershell"));
    // Fails because PowerShell is missing, which gives an error that has nothing to do with the
    // clock.
    gridLoom->stopGridLoom();
    QTRY_VERIFY_WITH_TIMEOUT(!gridLoom->isStopping(), 20000);
    const QString stopError = gridLoom->errorMessage();
    QVERIFY2(stopError.startsWith(QStringLiteral("Error stopping GridLoom: ")),
             qPrintable(stopError));
    // The stop error has taken the clock error's place, so "ok" finds nothing of its own to clear
    // and the box keeps its text.
    gridLoom->clockResult(QStringLiteral("ok"));
    QCOMPARE(gridLoom->errorMessage(), stopError);
    QCOMPARE(gridLoom->clockErrorMessage(), QString());

    // another start error is not a clock error: "ok" leaves it
    gridLoom->startGridLoom();
    // The clock is still unverified here, so this start is refused before it needs PowerShell;
    // that is why the clock's message shows although the tool is missing.
    QTRY_VERIFY_WITH_TIMEOUT(!gridLoom->isStarting(), 20000);
    QCOMPARE(gridLoom->errorMessage(), QStringLiteral("Error starting GridLoom: No time source."));
    setNode(host, QStringLiteral("clock"), QJsonObject{}); // the clock is verified now
    gridLoom->startGridLoom();                             // and fails for the missing PowerShell
    QTRY_VERIFY_WITH_TIMEOUT(!gridLoom->isStarting(), 20000);
    // The prefix is the same as for a clock refusal, so the prefix cannot tell the two apart; the
    // empty clock error on the next line does.
    QVERIFY(gridLoom->errorMessage().startsWith(QStringLiteral("Error starting GridLoom: ")));
    QCOMPARE(gridLoom->clockErrorMessage(), QString());
    const QString otherError = gridLoom->errorMessage();
    gridLoom->clockResult(QStringLiteral("ok"));
    QCOMPARE(gridLoom->errorMessage(), otherError);
}

void GridLoomScreenTest::priceDialog() {
    SimHost host(SimHost::Preset::Installed);
    auto gridLoom = shownGridLoomScreen();
    QSignalSpy done(gridLoom.get(), &GridLoomScreenController::priceDialogDone);
    // Waits for the first show to finish, so that the empty log further down speaks for the empty
    // price alone.
    QVERIFY(process_checks::waitUntilQuiet(host));
    host.clearLog();
    gridLoom->setPrice(); // empty field: nothing at all
    QVERIFY(process_checks::waitUntilQuiet(host));
    QCOMPARE(done.count(), 0);
    QVERIFY(host.log().isEmpty());

    setNode(host, QStringLiteral("priceRejectMessage"), QStringLiteral("Error: price too high"));
    gridLoom->setPriceText(QStringLiteral("999"));
    gridLoom->setPrice();
    // The dialog closes after a refused price too; the reason goes to the panel's error box.
    QTRY_COMPARE_WITH_TIMEOUT(done.count(), 1, 15000);
    // The line break at the end comes from the client's error output, which is passed on
    // untrimmed.
    QCOMPARE(gridLoom->errorMessage(),
             QStringLiteral("Error setting price: Failed to set GridLoom price: Error: price too "
                            "high\n"));
    // The refused text stays, as an accepted one does, so the user can correct it instead of
    // typing it again.
    QCOMPARE(gridLoom->priceText(), QStringLiteral("999"));
}

// The folder has a blank in its name, so the path must survive as one argument through the
// commands that copy and the message that reports it.
void GridLoomScreenTest::backup() {
    SimHost host(SimHost::Preset::Installed);
    // drive D is there before the distribution starts (with the panel's first refresh)
    const QString folder = QStringLiteral("D:\\My Backups");
    QVERIFY(QDir().mkpath(host.drivePath(folder)));
    auto gridLoom = shownGridLoomScreen();
    QSignalSpy notes(gridLoom.get(), &GridLoomScreenController::notify);
    // The folder arrives as a local file URL, and the notification must name it as a Windows path
    // again.
    gridLoom->backupWallet(QUrl::fromLocalFile(host.drivePath(folder)));
    QTRY_COMPARE_WITH_TIMEOUT(notes.count(), 1, 15000);
    QCOMPARE(notes.first().value(0).toString(),
             QStringLiteral("Wallet backed up successfully to: D:\\My Backups"));
    QCOMPARE(notes.first().value(1).toBool(), true);
    QVERIFY(QFile::exists(host.drivePath(folder + QStringLiteral("\\key\\wallet.json"))));
    // The single call is the status read of the first refresh; a refresh after the backup would
    // make it two.
    QVERIFY(host.commands(QStringLiteral("gridloom")).size() == 1); // no refresh followed

    // The drive exists but the folder does not: the backup must report that rather than create the
    // folder, and no second notification may come.
    gridLoom->backupWallet(QUrl::fromLocalFile(host.drivePath(QStringLiteral("D:\\Gone\\Deeper"))));
    QTRY_VERIFY_WITH_TIMEOUT(!gridLoom->errorMessage().isEmpty(), 15000);
    QCOMPARE(gridLoom->errorMessage(),
             QStringLiteral("Error backing up wallet: Failed to backup wallet: the folder "
                            "D:\\Gone\\Deeper does not exist"));
    QCOMPARE(notes.count(), 1);

    gridLoom->backupWallet(QUrl(QStringLiteral("https://example.com/folder")));
    QVERIFY(gridLoom->errorMessage().startsWith(QStringLiteral("Error backing up wallet: ")));
}

// The notification and the error box are independent: a backup whose copy succeeds but whose
// permissions fail gives both.
void GridLoomScreenTest::backupOutcomes_data() {
    QTest::addColumn<QString>("setting");
    QTest::addColumn<QString>("notification"); // empty: none
    QTest::addColumn<QString>("error");        // the beginning; empty: no error box
    const QString done = QStringLiteral("Wallet backed up successfully to: D:\\Backups");
    // The kept folder is named after its own last change, so a time of 18:45:12 ends in 184512.
    // The test sets that time itself to make the name predictable.
    QTest::newRow("earlier backup kept")
        << "earlier" << done + "; the earlier backup was kept as key-2026-12-17-184512"
        << QString();
    QTest::newRow("permissions not set")
        << "no icacls" << done
        << "Wallet backed up, but its permissions could not be set: icacls: Could not start "
           "icacls";
    QTest::newRow("drive attached after the distribution started")
        << "late drive" << QString()
        << "Error backing up wallet: Failed to backup wallet: drive D: is not visible to WSL. "
           "Restart WSL (or the PC) after attaching the drive, or choose a folder on a local "
           "drive.";
}

void GridLoomScreenTest::backupOutcomes() {
    QFETCH(QString, setting);
    QFETCH(QString, notification);
    QFETCH(QString, error);
#ifdef Q_OS_WIN
    if (setting == "late drive")
        QSKIP("under Wine a drive is there from its first path on: none can come late");
#endif
    // The order of the steps below matters: folders and missing tools are set up before the first
    // refresh, which starts the distribution, and only the late drive comes after it.
    SimHost host(SimHost::Preset::Installed);
    const QString folder = QStringLiteral("D:\\Backups");
    const QString key = host.drivePath(folder + QStringLiteral("\\key"));
    if (setting != "late drive")
        QVERIFY(QDir().mkpath(host.drivePath(folder)));
    if (setting == "earlier") {
        QVERIFY(QDir().mkpath(key));
        QFile old(key + QStringLiteral("/old.txt"));
        QVERIFY(old.open(QIODevice::WriteOnly) && old.write("earlier") == 7);
        old.close();
        // Must come last: creating a file in a folder changes the folder's own time, which would
        // undo this. The time is local, and the expected name uses local time as well.
        QVERIFY(setModified(key, QDateTime(QDate(2026, 12, 17), QTime(18, 45, 12))));
    }
    if (setting == "no icacls")
        host.setToolMissing(QStringLiteral("icacls"));
    auto gridLoom = shownGridLoomScreen();
    if (setting == "late drive")
        QVERIFY(QDir().mkpath(host.drivePath(folder)));
    QSignalSpy notes(gridLoom.get(), &GridLoomScreenController::notify);
    gridLoom->backupWallet(QUrl::fromLocalFile(host.drivePath(folder)));
    // Waits for whichever outcome comes first, since a row may bring the notification, the error
    // or both.
    QTRY_VERIFY_WITH_TIMEOUT(notes.count() == 1 || gridLoom->hasErrorMessage(), 15000);
    QTest::qWait(100); // an error box after the notification would come at once
    if (notification.isEmpty()) {
        QCOMPARE(notes.count(), 0);
    } else {
        QCOMPARE(notes.count(), 1);
        QCOMPARE(notes.first().value(0).toString(), notification);
        QCOMPARE(notes.first().value(1).toBool(), true);
        // Checked also for the row whose permissions fail: the wallet must have been copied all
        // the same.
        QVERIFY(QFile::exists(key + QStringLiteral("/wallet.json")));
    }
    if (error.isEmpty()) {
        QVERIFY(!gridLoom->hasErrorMessage());
    } else {
        QVERIFY2(gridLoom->errorMessage().startsWith(error), qPrintable(gridLoom->errorMessage()));
    }
    if (setting == "earlier") {
        // The earlier content has moved with its folder to the dated name, and the new key folder
        // does not contain it: the two backups are not mixed.
        QFile kept(host.drivePath(folder + QStringLiteral("\\key-2026-12-17-184512\\old.txt")));
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), QByteArray("earlier"));
        QVERIFY(!QFile::exists(key + QStringLiteral("/old.txt")));
    }
}

// Each successful change is followed by a refresh, announced beforehand, and by a notification; a
// failed one gives only an error.
void GridLoomScreenTest::startAtLogon() {
    SimHost host(SimHost::Preset::Installed);
    auto gridLoom = shownGridLoomScreen();
    QSignalSpy notes(gridLoom.get(), &GridLoomScreenController::notify);
    expectRefreshLines(true, true);
    gridLoom->enableStartup();
    QTRY_COMPARE_WITH_TIMEOUT(notes.count(), 1, 15000);
    QCOMPARE(notes.at(0).value(0).toString(),
             QStringLiteral("Gridloom startup enabled successfully"));
    // The flag is read with no further wait, so it must be up to date by the time the notification
    // arrives.
    QVERIFY(gridLoom->startupEnabled());
    expectRefreshLines(true, true);
    gridLoom->disableStartup();
    QTRY_COMPARE_WITH_TIMEOUT(notes.count(), 2, 15000);
    QCOMPARE(notes.at(1).value(0).toString(),
             QStringLiteral("Gridloom startup disabled successfully"));
    QVERIFY(!gridLoom->startupEnabled());

    // Without APPDATA the startup folder cannot be found, so both directions must fail, each with
    // its own prefix. The second text also shows that a new error replaces the last one.
    qunsetenv("APPDATA");
    gridLoom->enableStartup();
    QTRY_COMPARE(gridLoom->errorMessage(),
                 QStringLiteral("Error enabling startup: Could not find APPDATA environment "
                                "variable"));
    gridLoom->disableStartup();
    QTRY_COMPARE(gridLoom->errorMessage(),
                 QStringLiteral("Error disabling startup: Could not find APPDATA environment "
                                "variable"));
    // Still the two from the successful changes: a failure does not notify.
    QCOMPARE(notes.count(), 2);
}

void GridLoomScreenTest::supportEmail() {
#ifdef Q_OS_WIN
    QSKIP("Windows opens mailto: through the shell, not the Linux desktop's launchers (the "
          "screens' walk under Wine opens it)");
#endif
    SimHost host(SimHost::Preset::Installed);
    // Compares the encoded form, because the escapes themselves matter to the mail program and
    // QUrl's readable form may decode some of them.
    QCOMPARE(QString::fromUtf8(SupportEmailService::url().toEncoded()), expectedMailto());
    auto gridLoom = shownGridLoomScreen();
    QSignalSpy notes(gridLoom.get(), &GridLoomScreenController::notify);
    gridLoom->setPriceText(QStringLiteral("unchanged"));

    // The desktop is asked for its mailto handler first. Without one, xdg-open must not run at
    // all, and the notification carries false to mark a failure.
    gridLoom->openSupportEmail(); // no e-mail program
    QTRY_COMPARE_WITH_TIMEOUT(notes.count(), 1, 15000);
    QCOMPARE(notes.at(0).value(0).toString(), QStringLiteral("Could not open email client"));
    QCOMPARE(notes.at(0).value(1).toBool(), false);
    QVERIFY(host.commands(QStringLiteral("xdg-open")).isEmpty());
    QCOMPARE(host.commands(QStringLiteral("xdg-mime")),
             (QList<QStringList>{{"query", "default", "x-scheme-handler/mailto"}}));

    // The same panel tries again after a mail program has appeared, so the earlier answer must not
    // have been remembered.
    setMailHandler(host, QStringLiteral("mail.desktop"));
    gridLoom->openSupportEmail();
    QTRY_COMPARE_WITH_TIMEOUT(host.commands(QStringLiteral("xdg-open")),
                              QList<QStringList>{{expectedMailto()}}, 15000);
    QTRY_VERIFY(
        host.consoleLog().contains(QStringLiteral("mail.desktop opens ") + expectedMailto()));
    // Success is silent: the one notification is still that of the first attempt.
    QCOMPARE(notes.count(), 1);
    QCOMPARE(gridLoom->errorMessage(), QString()); // never touches the error box
}

void GridLoomScreenTest::update() {
    SimHost host(SimHost::Preset::Installed);
    auto gridLoom = shownGridLoomScreen();
    // Only the successful update is followed by a refresh with announced lines; the failing one
    // below announces none.
    expectRefreshLines(true, true);
    gridLoom->updateGridLoom();
    QVERIFY(gridLoom->isUpdating());
    QTRY_VERIFY_WITH_TIMEOUT(!gridLoom->isUpdating(), 20000);
    QCOMPARE(gridLoom->errorMessage(), QString());

    host.addFault(SimHost::Fault("powershell").exitCode(1).standardError("denied"));
    gridLoom->updateGridLoom();
    QTRY_VERIFY_WITH_TIMEOUT(!gridLoom->isUpdating(), 20000);
    // The panel's prefix, then the service's, then the tool's own text.
    QCOMPARE(gridLoom->errorMessage(),
             QStringLiteral("Error updating GridLoom: Failed to upgrade GridLoom: denied"));
}

// One row for each kind of work that a closing panel can leave behind; the row's name is also the
// action the test picks.
void GridLoomScreenTest::closingDuringEachAction_data() {
    QTest::addColumn<QString>("action");
    for (const char *action :
         {"refresh", "start", "stop", "update", "price", "backup", "enable", "support"})
        QTest::newRow(action) << QString::fromLatin1(action);
}

// The panel is destroyed in the middle of an action, which must neither touch the dead panel nor
// stop half done.
void GridLoomScreenTest::closingDuringEachAction() {
    QFETCH(QString, action);
    SimHost host(SimHost::Preset::Installed);
    setMailHandler(host, QStringLiteral("mail.desktop"));
    auto gridLoom = shownGridLoomScreen();
    // every command now takes a while, so that the panel closes while one runs
    for (const char *tool : {"wsl", "powershell", "xdg-mime"})
        host.addFault(SimHost::Fault(QString::fromLatin1(tool)).delayMs(400));
    QVERIFY(QDir().mkpath(host.drivePath(QStringLiteral("C:\\Backups"))));
    // From here on a warning of any text fails the test, which would reveal, for example, a late
    // result reaching a destroyed object. It is set after the first show, which is not under test.
    QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
    QSignalSpy notes(gridLoom.get(), &GridLoomScreenController::notify);
    if (action == "refresh")
        gridLoom->refreshStatus();
    else if (action == "start")
        gridLoom->startGridLoom();
    else if (action == "stop")
        gridLoom->stopGridLoom();
    else if (action == "update")
        gridLoom->updateGridLoom();
    else if (action == "price") {
        gridLoom->setPriceText(QStringLiteral("2"));
        gridLoom->setPrice();
    } else if (action == "backup")
        gridLoom->backupWallet(QUrl::fromLocalFile(host.drivePath(QStringLiteral("C:\\Backups"))));
    else if (action == "enable")
        gridLoom->enableStartup(); // refreshes afterwards
    else
        gridLoom->openSupportEmail();
    // Less than the 400 ms that each slowed command takes: the action has begun its first command
    // but cannot have finished it when the panel goes.
    QTest::qWait(150);
    gridLoom.reset();
    // the service operation runs to its end unseen
    process_checks::waitUntilEveryProcessIsReaped(20000);
    // Starting or stopping pauses the clock checks. The pause must be lifted by the operation
    // itself, since the panel that asked for it is gone.
    QVERIFY(!ClockCheckService::isMonitoringPaused());
    // The node really runs: closing the panel did not cancel the start partway.
    if (action == "start")
        QVERIFY(host.state()[QStringLiteral("node")][QStringLiteral("running")].toBool());
    if (action == "backup")
        QTRY_VERIFY(!host.commands(QStringLiteral("attrib")).isEmpty());
    // The price typed as 2 reached the node although nobody was left to see the result.
    if (action == "price")
        QCOMPARE(host.state()[QStringLiteral("node")][QStringLiteral("price")].toDouble(), 2.0);
}

void GridLoomScreenTest::gridLoomScreenOpenedDuringANodeOperation_data() {
    // A panel opened while a node operation that another panel began still runs (that panel
    // closed, or still shown) shows it as running, and handles its end as the first would have.
    QTest::addColumn<QString>("operation");   // start, stop or update
    // Serves twice: it selects the commands the host holds back, and through selects() it
    // recognizes them in the log.
    QTest::addColumn<SimHost::Fault>("held"); // the command that keeps it running meanwhile
    QTest::addColumn<QJsonObject>("clock");   // the node client's clock answer; empty: ok
    QTest::addColumn<bool>("firstClosed");
    QTest::addColumn<bool>("connected"); // after it ended; else stopped
    QTest::addColumn<QString>("error");  // the error box after it ended
    QTest::addColumn<QString>("clockError");

    // Matches the outer PowerShell call behind start, stop and update alike, so one selector can
    // hold any of the three.
    const SimHost::Fault window = SimHost::Fault("powershell").argsPrefix({"-Command"});
    // Holds the start at an earlier point, while the clock is being checked and no window exists
    // yet.
    const SimHost::Fault clockCheck =
        SimHost::Fault("wsl").args({"-u", "root", "gridloom", "clock-check", "--json"});
    const QJsonObject skewed{{"stdout", "{\"state\":\"skewed\",\"message\":\"Your clock is 40 s "
                                        "ahead.\",\"offset_seconds\":40}\n"}};
    // Expected both in the box and as the clock's error, so the second panel can clear it on a
    // later "ok" just as the first could.
    const QString refused = QStringLiteral("Error starting GridLoom: Your clock is 40 s ahead.");
    QTest::newRow("start, first panel closed")
        << "start" << window << QJsonObject() << true << true << QString() << QString();
    QTest::newRow("start, first panel still shown")
        << "start" << window << QJsonObject() << false << true << QString() << QString();
    QTest::newRow("start refused by the clock, first panel closed")
        << "start" << clockCheck << skewed << true << false << refused << refused;
    QTest::newRow("stop, first panel closed")
        << "stop" << window << QJsonObject() << true << false << QString() << QString();
    QTest::newRow("update, first panel closed")
        << "update" << window << QJsonObject() << true << false << QString() << QString();
}

void GridLoomScreenTest::gridLoomScreenOpenedDuringANodeOperation() {
    QFETCH(QString, operation);
    QFETCH(SimHost::Fault, held);
    QFETCH(QJsonObject, clock);
    QFETCH(bool, firstClosed);
    QFETCH(bool, connected);
    QFETCH(QString, error);
    QFETCH(QString, clockError);
    SimHost host(SimHost::Preset::Installed);
    // Makes a started node connected by the refresh that follows, as the rows of a successful
    // start expect.
    setNode(host, QStringLiteral("connectSeconds"), 0);
    if (!clock.isEmpty())
        setNode(host, QStringLiteral("clock"), clock);
    if (operation == "stop")
        setNode(host, QStringLiteral("running"), true); // connected at once: connectSeconds 0
    auto first = shownGridLoomScreen();
    QCOMPARE(first->isConnected(), operation == "stop");
    // The order counts: first let the first show finish, then clear the log for the counts at the
    // end, then hold the command before the operation can reach it.
    QVERIFY(process_checks::waitUntilQuiet(host));
    host.clearLog();
    host.holdCommands(held);
    if (operation == "start")
        first->startGridLoom();
    else if (operation == "stop")
        first->stopGridLoom();
    else
        first->updateGridLoom();
    const auto heldCommandRuns = [&] {
        const QList<SimLogEntry> log = host.log();
        return std::any_of(log.cbegin(), log.cend(),
                           [&](const SimLogEntry &entry) { return held.selects(entry); });
    };
    // Goes on only when the held command appears in the log, so the second panel surely opens in
    // the middle of the operation and not before it.
    QTRY_VERIFY_WITH_TIMEOUT(heldCommandRuns(), 15000);
    if (firstClosed)
        first->closed();

    // The second panel's own status refresh still completes, because the hold selects only the one
    // command.
    auto second = shownGridLoomScreen();
    QVERIFY(NodeOperation::current());
    // Exactly one of the three flags may be up, and it must be the right one: the second panel
    // learns the kind of operation, not merely that one runs.
    QCOMPARE(second->isStarting(), operation == "start");
    QCOMPARE(second->isStopping(), operation == "stop");
    QCOMPARE(second->isUpdating(), operation == "update");
    QVERIFY(!second->startStopEnabled());
    QVERIFY(!second->updateEnabled());
    // neither the button nor a direct call begins a second operation
    second->startStop();
    // Direct calls skip the disabled button, so the refusal has to be in the controller. The
    // counts at the end prove that none of them got through or was put off until later.
    second->startGridLoom();
    second->stopGridLoom();
    second->updateGridLoom();

    // Announced before the release, since the refreshes may follow it quickly. Each shown panel
    // refreshes and logs for itself, so two shown panels need two announcements; a refused start
    // has no refresh.
    if (error.isEmpty()) { // the status refresh after the operation, in each panel shown
        expectRefreshLines(true, true);
        if (!firstClosed)
            expectRefreshLines(true, true);
    }
    host.releaseCommands();
    // The update button comes back when the operation has ended for this panel, so it serves as
    // the end mark for all three kinds.
    QTRY_VERIFY_WITH_TIMEOUT(second->updateEnabled(), 30000);
    QVERIFY(second->startStopEnabled());
    QCOMPARE(second->isConnected(), connected);
    if (!connected)
        QCOMPARE(second->status(), QStringLiteral("Node status: stopped"));
    QCOMPARE(second->errorMessage(), error);
    QCOMPARE(second->clockErrorMessage(), clockError);
    // The first panel handles the end on its own and may be later than the second, hence a wait of
    // its own.
    if (!firstClosed) {
        QTRY_VERIFY_WITH_TIMEOUT(first->updateEnabled(), 30000);
        QCOMPARE(first->status(), second->status());
        QCOMPARE(first->errorMessage(), error);
    }
    // nothing began a second time: one window at most, one clock check for the start
    const QList<QStringList> powershell = host.commands(QStringLiteral("powershell"));
    // One window for an operation that went through, none for the start that the clock refused
    // before it came to that.
    QCOMPARE(std::count_if(powershell.cbegin(), powershell.cend(),
                           [](const QStringList &args) { return args.value(0) == "-Command"; }),
             error.isEmpty() ? 1 : 0);
    QCOMPARE(host.commands(QStringLiteral("wsl"))
                 .count(QStringList{"-u", "root", "gridloom", "clock-check", "--json"}),
             operation == "start" ? 1 : 0);
    QVERIFY(!ClockCheckService::isMonitoringPaused());
}

void GridLoomScreenTest::oneNodeOperationAtATime() {
    // Within one panel: an update keeps start and stop disabled, a start keeps the update
    // disabled; neither begins while the other runs.
    SimHost host(SimHost::Preset::Installed);
    auto gridLoom = shownGridLoomScreen();
    const SimHost::Fault window = SimHost::Fault("powershell").argsPrefix({"-Command"});
    host.clearLog();
    // Held before the update begins, so the update cannot finish while the refused start is tried.
    host.holdCommands(window);
    gridLoom->updateGridLoom();
    QVERIFY(gridLoom->isUpdating());
    QVERIFY(!gridLoom->startStopEnabled());
    gridLoom->startStop();
    gridLoom->startGridLoom();
    QVERIFY(!gridLoom->isStarting());
    // The update has now reached its window, so the refused calls above were made to a panel with
    // real work under way.
    QTRY_VERIFY_WITH_TIMEOUT(!host.commands(QStringLiteral("powershell")).isEmpty(), 15000);
    expectRefreshLines(true, true);
    host.releaseCommands();
    QTRY_VERIFY_WITH_TIMEOUT(!gridLoom->isUpdating(), 30000);
    // the update alone ran: no start after it either
    QVERIFY(!host.commands(QStringLiteral("wsl")).contains(QStringList{"--shutdown"}));
    // Checked after the update's end, to catch a start that was queued instead of dropped.
    QVERIFY(!host.commands(QStringLiteral("gridloom")).contains(QStringList{"start"}));

    // The same with the roles exchanged: the start holds the panel and the update is refused.
    host.clearLog();
    host.holdCommands(window);
    gridLoom->startGridLoom();
    QVERIFY(gridLoom->isStarting());
    QVERIFY(!gridLoom->updateEnabled());
    gridLoom->updateGridLoom();
    QVERIFY(!gridLoom->isUpdating());
    expectRefreshLines(true, true);
    host.releaseCommands();
    QTRY_VERIFY_WITH_TIMEOUT(!gridLoom->isStarting(), 30000);
    // No package command ran, so the update was neither carried out beside the start nor after it.
    QVERIFY(host.commands(QStringLiteral("apt")).isEmpty());
    QCOMPARE(gridLoom->errorMessage(), QString());
}

void GridLoomScreenTest::hungHiddenCommandEndsTheAction_data() {
    // A hidden command that hangs is killed at its limit: the action ends with its error after
    // the action's prefix, the spinner stops, clock monitoring resumes, and nothing runs on.
    QTest::addColumn<QString>("action");
    QTest::addColumn<SimHost::Fault>("command");
    QTest::addColumn<QString>("error");
    // Written for the limit of 1500 ms that the test sets; the two must change together.
    const QString limit = QStringLiteral(" did not finish within 1.5 seconds and was stopped");
    // the boot before the clock check is only a wait: the start goes on without an error
    QTest::newRow("start: the boot")
        << "start" << SimHost::Fault("wsl").args({"--exec", "true"}) << QString();
    // The error names the whole command line that was killed, so the user can see which step hung.
    // The rows differ in that step, and so in the text.
    QTest::newRow("start: the shutdown")
        << "start" << SimHost::Fault("wsl").args({"--shutdown"})
        << "Error starting GridLoom: The command wsl --shutdown" + limit;
    QTest::newRow("start: dbus-launch")
        << "start" << SimHost::Fault("wsl").args({"--exec", "dbus-launch", "true"})
        << "Error starting GridLoom: The command wsl --exec dbus-launch true" + limit;
    QTest::newRow("stop: the shutdown")
        << "stop" << SimHost::Fault("wsl").args({"--shutdown"})
        << "Error stopping GridLoom: The command wsl --shutdown" + limit;
    QTest::newRow("status refresh")
        << "refresh" << SimHost::Fault("wsl").args({"-u", "root", "gridloom", "status"})
        << "Error getting GridLoom status: The command wsl -u root gridloom status" + limit;
}

// One command hangs for good and the limit alone must end it. Checks that the action recovers
// fully: controls, error, clock checks, operation and processes.
void GridLoomScreenTest::hungHiddenCommandEndsTheAction() {
    QFETCH(QString, action);
    QFETCH(SimHost::Fault, command);
    QFETCH(QString, error);
    SimHost host(SimHost::Preset::Installed);
    auto gridLoom = shownGridLoomScreen();
    // The limit is one variable for the whole process. The guard puts it back even when a failed
    // check returns early; otherwise the later tests would run with the short limit.
    const std::chrono::milliseconds saved = services::commandTimeLimit;
    const auto restore = qScopeGuard([saved] { services::commandTimeLimit = saved; });
    // Shortened only after the first show, so that a slow first refresh is not killed by it.
    services::commandTimeLimit = 1500ms;
    host.addFault(SimHost::Fault(command).hang());
    QElapsedTimer clock;
    clock.start();
    if (action == "start")
        gridLoom->startGridLoom();
    else if (action == "stop")
        gridLoom->stopGridLoom();
    else
        gridLoom->refreshStatus();
    // Both conditions are needed: the update button covers start and stop, while a plain refresh
    // is no node operation and shows only in the loading flag.
    QTRY_VERIFY_WITH_TIMEOUT(gridLoom->updateEnabled() && !gridLoom->isLoadingStatus(), 15000);
    // The limit of 1.5 seconds plus 5 for the rest of the action, 6500 ms together. A command that
    // was waited for beyond its limit would exceed this.
    QVERIFY2(clock.elapsed() < 1500 + 5000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(gridLoom->errorMessage(), error);
    // A timeout is not a clock error, even during a start, so a later "ok" from the clock must not
    // clear it.
    QCOMPARE(gridLoom->clockErrorMessage(), QString());
    QVERIFY(!ClockCheckService::isMonitoringPaused());
    QVERIFY(!NodeOperation::current());
    process_checks::waitUntilEveryProcessIsReaped(5000);
    // The hung command itself must be gone too: ending the action without killing it would leave
    // one process alive here.
    QCOMPARE(platform::liveProcessCount(), 0);
}

// The controller needs an event loop but no window, so a QCoreApplication is enough and the tests
// run without a display.
QTEST_GUILESS_MAIN(GridLoomScreenTest)
#include "tst_gridloom_screen.moc"
