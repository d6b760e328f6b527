// The command line's Windows build (a console program), run as a process under Wine against the
// Windows side of the simulated host: its usage, a status read back as JSON, a start refused by
// the clock check and bad usage, each with its exit code.

#include "platform/run_once.h"
#include "platform/single_instance.h"
#include "winsimhost.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>
#include <QUuid>

#include <algorithm>

namespace {

// What one run of the program left behind. A run that did not end in time returns these defaults,
// so the texts and the object are empty.
struct CliRun {
    // Stays -1 after a timeout or a crash, which none of the codes expected here (0, 2 and 3) can
    // match.
    int exitCode = -1;
    QString out;
    QString err;
    QJsonObject json;
};

// The program's Windows path: the build folder lies on Wine's drive Z.
QString program() {
    // With CLI_PATH as /build/cli this gives Z:\build\cli.
    return QStringLiteral("Z:") +
           QString::fromUtf8(CLI_PATH).replace(QLatin1Char('/'), QLatin1Char('\\'));
}

// Runs the program to its end and blocks meanwhile. The child inherits this process's environment,
// and with it the claim's name set in initTestCase().
CliRun runCli(const QStringList &arguments) {
    QProcess process;
    process.start(program(), arguments);
    // Ends the child's standard input, so a read from it meets the end instead of waiting for text
    // that never comes.
    process.closeWriteChannel();
    CliRun run;
    if (!process.waitForFinished(120000)) {
        process.kill();
        // The second wait lets the killed process end before the QProcess goes out of scope.
        process.waitForFinished();
        return run;
    }
    // After a crash exitCode() carries no meaning, so such a run is reported as -1 too.
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    // Text that is not a JSON object, such as the help, gives an empty object here rather than an
    // error.
    run.json = QJsonDocument::fromJson(run.out.toUtf8()).object();
    return run;
}

// Compares the whole argument text, so a call with one more option does not count. An empty log
// gives false.
bool logged(const WinSimHost &host, const QString &argumentText) {
    for (const QJsonObject &entry : host.log()) {
        if (entry.value(QStringLiteral("argumentText")).toString() == argumentText) {
            return true;
        }
    }
    return false;
}

} // namespace

class WinCliTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Runs before the tests, so the programs they start and the lock taken in this process see the
    // same name.
    void initTestCase() {
        // a claim of its own, apart from any other copy of the program in this Wine prefix
        qputenv("ORVANE_INSTANCE_NAME",
                QUuid::createUuid().toString(QUuid::WithoutBraces).toUtf8());
    }

    void help() {
        WinSimHost host;
        QVERIFY(host.isValid());
        const CliRun run = runCli({QStringLiteral("--help")});
        QCOMPARE(run.exitCode, 0);
        QVERIFY(run.out.contains(QStringLiteral("3010  a restart of Windows is needed")));
        // Printing the help must not start a tool on the host.
        QVERIFY(host.log().isEmpty());
    }

    void statusAsJson() {
        WinSimHost host;
        // The answer is bound to this argument text. Its line ends in a newline, which the JSON
        // value compared below no longer has.
        host.setAnswers({answer(QStringLiteral("wsl"), QStringLiteral("-u root gridloom status"), 0,
                                QStringLiteral("Node status: connected to the network (price "
                                               "0.25 per hour)\n"),
                                QStringLiteral("utf8"))});
        const CliRun run = runCli({QStringLiteral("status"), QStringLiteral("--json")});
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.json.value(QStringLiteral("status")).toString(),
                 QStringLiteral("Node status: connected to the network (price 0.25 per hour)"));
        QCOMPARE(run.json.value(QStringLiteral("nodeState")).toString(),
                 QStringLiteral("connected"));
        // A missing or non-boolean value falls back to false and fails the comparison.
        QCOMPARE(run.json.value(QStringLiteral("walletExists")).toBool(false), true);
        // A missing key would be undefined, not null, so the key must be present with the value
        // null.
        QVERIFY(run.json.value(QStringLiteral("error")).isNull());
        QVERIFY(logged(host, QStringLiteral("-u root gridloom status")));
    }

    void startRefusedByTheClockCheck() {
        WinSimHost host;
        host.setAnswers(
            {answer(QStringLiteral("wsl"), QStringLiteral("-u root gridloom clock-check --json"), 0,
                    QStringLiteral("{\"state\":\"skewed\",\"message\":\"Your clock is 40 s "
                                   "ahead.\",\"offset_seconds\":40.0}\n"),
                    QStringLiteral("utf8"))});
        // The tool's message comes back behind "Error starting GridLoom: ", once in the JSON and
        // once on standard error, together with exit code 3.
        const CliRun run = runCli({QStringLiteral("start"), QStringLiteral("--json")});
        QCOMPARE(run.exitCode, 3);
        QCOMPARE(run.json.value(QStringLiteral("error")).toString(),
                 QStringLiteral("Error starting GridLoom: Your clock is 40 s ahead."));
        QCOMPARE(run.err.trimmed(),
                 QStringLiteral("Error starting GridLoom: Your clock is 40 s ahead."));
        // no window was opened to start the node
        for (const QJsonObject &entry : host.log()) {
            QVERIFY(entry.value(QStringLiteral("tool")).toString() != QStringLiteral("powershell"));
        }
    }

    // The command line's start holds the claim across processes, the named mutex: this process
    // (the window) cannot take it until the start has ended.
    void startHoldsTheClaimAcrossProcesses() {
        WinSimHost host;
        QJsonObject window = answer(QStringLiteral("powershell"), QString(), 0);
        // Keeps the simulated window busy for four seconds, which leaves time to try the lock
        // while the start is still under way.
        window.insert(QStringLiteral("delayMs"), 4000);
        host.setAnswers(
            {answer(QStringLiteral("wsl"), QStringLiteral("-u root gridloom clock-check --json"), 0,
                    QStringLiteral("{\"state\":\"ok\",\"message\":\"Node clock verified.\","
                                   "\"offset_seconds\":0.01}\n"),
                    QStringLiteral("utf8")),
             window});
        QProcess process;
        process.start(program(), {QStringLiteral("start"), QStringLiteral("--json")});
        process.closeWriteChannel();
        const auto windowOpened = [&host] {
            // A local copy, so that both iterators below belong to the same list.
            const QList<QJsonObject> entries = host.log();
            return std::any_of(entries.cbegin(), entries.cend(), [](const QJsonObject &entry) {
                return entry.value(QStringLiteral("tool")).toString() ==
                       QStringLiteral("powershell");
            });
        };
        // The window's entry in the log shows that the start has passed the clock check. Trying
        // the lock earlier could come before the program has claimed it.
        QTRY_VERIFY_WITH_TIMEOUT(windowOpened(), 60000);
        // The refusal below says something about the claim just as long as the program still runs.
        QVERIFY(process.state() != QProcess::NotRunning);
        platform::OperationLock window1(platform::OperationLock::nameToClaim());
        QVERIFY(!window1.tryHold());

        QVERIFY(process.waitForFinished(60000));
        QCOMPARE(process.exitCode(), 0);
        // The same lock object is tried again: a refused attempt must not keep it from succeeding
        // once the other process has ended.
        QVERIFY(window1.tryHold());
    }

    // The value that continues the set-up after a restart, in the user's RunOnce key.
    void runOnceInTheRegistry() {
        const QString name = QStringLiteral("OrvaneGridloomTest");
        const QString line = platform::run_once::commandLine(
            program(), {QStringLiteral("setup"), QStringLiteral("--unattended")});
        QVERIFY(platform::run_once::set(name, line));
        // The line must come back unchanged, including whatever quoting commandLine() put into it.
        QCOMPARE(platform::run_once::get(name), std::optional<QString>(line));
        QVERIFY(platform::run_once::remove(name));
        // Removing must leave no value at all, which differs from an empty one.
        QCOMPARE(platform::run_once::get(name), std::nullopt);
    }

    // A bad value is found before a tool is started: the log stays empty, the reason goes to
    // standard error, and standard output gets nothing.
    void badUsage() {
        WinSimHost host;
        const CliRun run = runCli({QStringLiteral("price"), QStringLiteral("cheap")});
        QCOMPARE(run.exitCode, 2);
        QCOMPARE(run.err.trimmed(), QStringLiteral("The price is not a number: cheap"));
        QCOMPARE(run.out, QString());
        QVERIFY(host.log().isEmpty());
    }
};

// Creates a QCoreApplication, enough for the processes and the waiting here, without a window
// system.
QTEST_GUILESS_MAIN(WinCliTest)
#include "tst_win_cli.moc"
