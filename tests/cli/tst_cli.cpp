// The command line (orvane-gridloom), the real built program started as a process against the
// simulated host: each command's exit code, its JSON read back, the host's log; bad usage; the
// unattended set-up through a restart; and the one-change-at-a-time rule between the command
// line and the window's operations of this process.

#include "cli/cli.h"
#include "operations/node_operation.h"
#include "operations/setup_run.h"
#include "platform/command_record.h"
#include "platform/paths.h"
#include "services/gridloom_service.h"
#include "simhost.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>

namespace {

// The exit status that a POSIX parent sees for an exit code (3010 arrives as 194).
int statusOf(int exitCode) {
    // 3010 is 0xBC2, and its low byte 0xC2 is 194. Codes below 256 come through unchanged, which
    // is why the tests compare 0, 1, 2 and 3 directly and need this only for the restart code.
    return exitCode & 0xff;
}

// What one ended run left behind. An exitCode of -1 stands for a run that crashed or was killed,
// and json stays an empty object when the output was not a JSON object.
struct CliRun {
    int exitCode = -1;
    QString out;
    QString err;
    QJsonObject json;
};

// Call this once per process and only after it has ended: reading the two streams empties them, so
// a second call would find no output.
CliRun finish(QProcess &process) {
    CliRun run;
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    // Plain text output does not parse, which gives a null document and from it an empty object.
    // Tests without --json therefore look at out alone.
    run.json = QJsonDocument::fromJson(run.out.toUtf8()).object();
    return run;
}

// Runs the program to its end, its standard input closed (it must never wait for input).
CliRun runCli(const QStringList &arguments, const QString &program = QStringLiteral(CLI_PATH)) {
    QProcess process;
    process.start(program, arguments);
    process.closeWriteChannel();
    // This wait blocks without running the event loop. That is fine while nothing in this process
    // has work to do, but the tests with an operation of their own under way wait with
    // QTRY_VERIFY_WITH_TIMEOUT instead.
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        qWarning() << "orvane-gridloom did not end:" << arguments;
    }
    return finish(process);
}

// The simulated registry is a folder tree under the state directory, where a value is a file named
// after it. Whether the file exists tells whether the set-up is registered, and its content is the
// command to run at logon.
QString runOncePath(const SimHost &host) {
    return host.stateDir() +
           QStringLiteral("/registry/HKCU/Software/Microsoft/Windows/CurrentVersion/RunOnce/") +
           cli::continueSetupValue;
}

// A missing file reads like an empty one, so tests that care whether a file is there ask
// QFile::exists().
QString readFile(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// The arguments are joined with spaces before the search, so text may span several of them:
// "clock-check --json" is found whether it was passed as one argument or as two.
bool logHas(const SimHost &host, const QString &tool, const QString &text) {
    for (const SimLogEntry &entry : host.log(tool)) {
        if (entry.args.join(QLatin1Char(' ')).contains(text)) {
            return true;
        }
    }
    return false;
}

// Sets what the simulated node's clock check prints and the code it exits with. The node's other
// settings are kept, because only the "clock" key of the existing object is replaced.
void setClockAnswer(SimHost &host, const QString &stdoutLine, int exitCode) {
    host.editState([&](QJsonObject &state) {
        QJsonObject node = state.value(QStringLiteral("node")).toObject();
        node[QStringLiteral("clock")] =
            QJsonObject{{QStringLiteral("stdout"), stdoutLine + QLatin1Char('\n')},
                        {QStringLiteral("exitCode"), exitCode}};
        // value() handed out a copy, so without this write the edited node would never reach the
        // state.
        state[QStringLiteral("node")] = node;
    });
}

// The message is repeated word for word in the error of a refused start. The tests pair this
// answer with exit code 0, so it is the "skewed" state in the text that has to cause the refusal.
const QString skewedClock = QStringLiteral(
    R"({"state":"skewed","message":"Your clock is 40 s ahead.","offset_seconds":40.0})");

} // namespace

// Each test function builds its own SimHost, and the preset sets the starting point: Installed for
// most, Wsl for the status that fails, Fresh for the set-up. For a slot with a _data partner, Qt
// Test runs the function once per row, so each row gets a new host too.
class CliTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void helpListsCommandsAndExitCodes();
    void statusOfAnInstalledNode();
    void statusFailsWithTheWindowsText();
    void startUpdateStop();
    void startRefusedByTheClockCheck();
    void clockCheck_data();
    void clockCheck();
    void priceIsHandedOnAsTyped();
    void backupIntoAFolder();
    void logonOnAndOff();
    void diagnosticsSummary();
    void sameCommandRecordAndLogFile();
    void badUsage_data();
    void badUsage();
    void unattendedSetupThroughARestart();
    void windowOperationRefusesCommands();
    void commandRefusesWindowOperations();
};

void CliTest::helpListsCommandsAndExitCodes() {
    SimHost host(SimHost::Preset::Installed);
    const CliRun run = runCli({QStringLiteral("--help")});
    QCOMPARE(run.exitCode, 0);
    // The entries with runs of spaces also fix the column layout of the exit code table, so
    // realigning the help text means changing them here.
    for (const char *word :
         {"status", "start", "stop", "update", "price VALUE", "backup FOLDER", "logon on|off",
          "clock", "diagnostics", "--unattended", "--continue-after-restart", "--json", "3010",
          "2     bad usage", "3     refused by the clock check"}) {
        QVERIFY2(run.out.contains(QLatin1String(word)), word);
    }
    // Help is answered by the program alone, without a single command on the host.
    QVERIFY(host.log().isEmpty());
}

void CliTest::statusOfAnInstalledNode() {
    SimHost host(SimHost::Preset::Installed);
    const CliRun run = runCli({QStringLiteral("status"), QStringLiteral("--json")});
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.err, QString());
    QCOMPARE(run.json.value(QStringLiteral("command")).toString(), QStringLiteral("status"));
    QCOMPARE(run.json.value(QStringLiteral("status")).toString(),
             QStringLiteral("Node status: stopped"));
    QCOMPARE(run.json.value(QStringLiteral("nodeState")).toString(),
             QStringLiteral("not connected"));
    // The default given to toBool() is the opposite of the expected value, here and in the similar
    // checks below. A key missing from the JSON then fails the test instead of passing by chance.
    QCOMPARE(run.json.value(QStringLiteral("walletExists")).toBool(false), true);
    QCOMPARE(run.json.value(QStringLiteral("authenticationSignatureExists")).toBool(false), true);
    QCOMPARE(run.json.value(QStringLiteral("startAtLogon")).toBool(true), false);
    QVERIFY(run.json.value(QStringLiteral("clockState")).isString());
    // A missing key would be Undefined, for which isNull() is false. The check therefore asks that
    // "error" is written out with the value null.
    QVERIFY(run.json.value(QStringLiteral("error")).isNull());
    QCOMPARE(run.json.value(QStringLiteral("exitCode")).toInt(-1), 0);
    QVERIFY(logHas(host, QStringLiteral("wsl"), QStringLiteral("gridloom status")));

    // without --json: the same facts in lines
    const CliRun plain = runCli({QStringLiteral("status")});
    QCOMPARE(plain.exitCode, 0);
    QVERIFY(plain.out.contains(QStringLiteral("Status: Node status: stopped\n")));
    QVERIFY(plain.out.contains(QStringLiteral("Wallet: present\n")));
}

void CliTest::statusFailsWithTheWindowsText() {
    SimHost host(SimHost::Preset::Wsl); // no node client
    const CliRun run = runCli({QStringLiteral("status"), QStringLiteral("--json")});
    QCOMPARE(run.exitCode, 1);
    const QString error = run.json.value(QStringLiteral("error")).toString();
    // Only the prefix is fixed, as the reason after it comes from the failing command. The next
    // check then requires standard error to carry the same full text plus a line feed.
    QVERIFY2(error.startsWith(QStringLiteral("Error getting GridLoom status: ")),
             qPrintable(error));
    QCOMPARE(run.err, error + QLatin1Char('\n'));
}

void CliTest::startUpdateStop() {
    // One host serves all three commands, so their order matters: start brings the node to
    // connected, update follows on that state, and stop has to bring it back to not connected.
    SimHost host(SimHost::Preset::Installed);
    const CliRun started = runCli({QStringLiteral("start"), QStringLiteral("--json")});
    QCOMPARE(started.exitCode, 0);
    QCOMPARE(started.json.value(QStringLiteral("nodeState")).toString(),
             QStringLiteral("connected"));
    QVERIFY(logHas(host, QStringLiteral("powershell"), GridLoomService::startWindowCommand));

    const CliRun updated = runCli({QStringLiteral("update"), QStringLiteral("--json")});
    QCOMPARE(updated.exitCode, 0);
    QVERIFY(logHas(host, QStringLiteral("powershell"), GridLoomService::updateWindowCommand));

    const CliRun stopped = runCli({QStringLiteral("stop"), QStringLiteral("--json")});
    QCOMPARE(stopped.exitCode, 0);
    QCOMPARE(stopped.json.value(QStringLiteral("nodeState")).toString(),
             QStringLiteral("not connected"));
    QVERIFY(logHas(host, QStringLiteral("powershell"), GridLoomService::stopWindowCommand));
}

void CliTest::startRefusedByTheClockCheck() {
    SimHost host(SimHost::Preset::Installed);
    setClockAnswer(host, skewedClock, 0);
    const CliRun run = runCli({QStringLiteral("start"), QStringLiteral("--json")});
    // Exit code 3 sets a clock refusal apart from a general failure, which exits with 1, so a
    // calling script can tell the two without reading the text.
    QCOMPARE(run.exitCode, 3);
    QCOMPARE(run.json.value(QStringLiteral("error")).toString(),
             QStringLiteral("Error starting GridLoom: Your clock is 40 s ahead."));
    QCOMPARE(run.json.value(QStringLiteral("clockState")).toString(), QStringLiteral("skewed"));
    QCOMPARE(run.err, QStringLiteral("Error starting GridLoom: Your clock is 40 s ahead.\n"));
    // nothing was started
    QVERIFY(!logHas(host, QStringLiteral("powershell"), GridLoomService::startWindowCommand));
}

void CliTest::clockCheck_data() {
    QTest::addColumn<QString>("answer");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("state");
    // An empty answer means that the preset's own clock reply is left alone, so this row covers
    // the host as it comes.
    QTest::newRow("verified") << QString() << 0 << QStringLiteral("ok");
    QTest::newRow("skewed") << skewedClock << 3 << QStringLiteral("skewed");
}

void CliTest::clockCheck() {
    QFETCH(QString, answer);
    QFETCH(int, exitCode);
    QFETCH(QString, state);
    SimHost host(SimHost::Preset::Installed);
    if (!answer.isEmpty()) {
        setClockAnswer(host, answer, 0);
    }
    const CliRun run = runCli({QStringLiteral("clock"), QStringLiteral("--json")});
    // In the skewed row the simulated check itself ends with 0, yet the program must exit with 3:
    // its code follows the state that was reported.
    QCOMPARE(run.exitCode, exitCode);
    QCOMPARE(run.json.value(QStringLiteral("clockState")).toString(), state);
    // A message is required in both rows, also when the clock is fine.
    QVERIFY(!run.json.value(QStringLiteral("clockMessage")).toString().isEmpty());
    QVERIFY(logHas(host, QStringLiteral("wsl"), QStringLiteral("clock-check --json")));
}

void CliTest::priceIsHandedOnAsTyped() {
    SimHost host(SimHost::Preset::Installed);
    const CliRun run =
        runCli({QStringLiteral("price"), QStringLiteral("0.25"), QStringLiteral("--json")});
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.json.value(QStringLiteral("message")).toString(),
             QStringLiteral("Price set to 0.25"));
    // The message alone could merely echo the argument. Reading the price back from the host's
    // state shows that the value reached the node.
    QCOMPARE(host.state()
                 .value(QStringLiteral("node"))
                 .toObject()
                 .value(QStringLiteral("price"))
                 .toDouble(),
             0.25);
}

void CliTest::backupIntoAFolder() {
    SimHost host(SimHost::Preset::Installed);
    // The command gets the local path that stands for the Windows folder, while the message below
    // names C:\Users\demo\Backups. The program has to turn the path back into its Windows form for
    // the user.
    const QString folder = host.drivePath(QStringLiteral("C:\\Users\\demo\\Backups"));
    QVERIFY(QDir().mkpath(folder));
    const CliRun run = runCli({QStringLiteral("backup"), folder, QStringLiteral("--json")});
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.json.value(QStringLiteral("message")).toString(),
             QStringLiteral("Wallet backed up successfully to: C:\\Users\\demo\\Backups"));
    QVERIFY(QFileInfo(folder + QStringLiteral("/key")).isDir());
    // With the QDir::Files filter only files count, so a key folder that holds nothing but
    // subfolders would fail here.
    QVERIFY(!QDir(folder + QStringLiteral("/key")).isEmpty(QDir::Files));

    // a second backup keeps the first one, as the window's does
    const CliRun again = runCli({QStringLiteral("backup"), folder});
    QCOMPARE(again.exitCode, 0);
    QVERIFY2(again.out.contains(QStringLiteral("; the earlier backup was kept as key-")),
             qPrintable(again.out));
}

void CliTest::logonOnAndOff() {
    SimHost host(SimHost::Preset::Installed);
    // The service gives a Windows path. localPath() turns it into the one under which this process
    // can open the file.
    const QString startupFile = platform::localPath(GridLoomService::startupFilePath());
    const CliRun on =
        runCli({QStringLiteral("logon"), QStringLiteral("on"), QStringLiteral("--json")});
    QCOMPARE(on.exitCode, 0);
    QCOMPARE(on.json.value(QStringLiteral("startAtLogon")).toBool(false), true);
    QCOMPARE(on.json.value(QStringLiteral("message")).toString(),
             QStringLiteral("Gridloom startup enabled successfully"));
    QCOMPARE(readFile(startupFile), GridLoomService::startupFileContent);

    // Runs on the same host, so that there is a start-up file to remove: the one that "logon on"
    // has just written.
    const CliRun off =
        runCli({QStringLiteral("logon"), QStringLiteral("off"), QStringLiteral("--json")});
    QCOMPARE(off.exitCode, 0);
    QCOMPARE(off.json.value(QStringLiteral("startAtLogon")).toBool(true), false);
    QVERIFY(!QFile::exists(startupFile));
}

void CliTest::diagnosticsSummary() {
    SimHost host(SimHost::Preset::Installed);
    const CliRun run = runCli({QStringLiteral("diagnostics"), QStringLiteral("--json")});
    QCOMPARE(run.exitCode, 0);
    const QString text = run.json.value(QStringLiteral("diagnostics")).toString();
    // The leading line feed requires the label to begin a line. The words appear twice because the
    // label is followed by the first line of wsl's own answer, which starts with the same words.
    QVERIFY2(text.contains(QStringLiteral("\nWSL version: WSL version: ")), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("\nNode client: installed")), qPrintable(text));
    QVERIFY(logHas(host, QStringLiteral("wsl"), QStringLiteral("--version")));
}

void CliTest::sameCommandRecordAndLogFile() {
    SimHost host(SimHost::Preset::Installed);
    QCOMPARE(runCli({QStringLiteral("status")}).exitCode, 0);
    const QString folder = platform::localPath(platform::CommandRecord::defaultLogFolder());
    QString logged;
    // All files in the log folder are read together, so the test does not depend on how they are
    // named or how many there are.
    for (QDirIterator it(folder, QDir::Files); it.hasNext();) {
        logged += readFile(it.next());
    }
    QVERIFY2(logged.contains(QStringLiteral("gridloom status")), qPrintable(folder));
}

void CliTest::badUsage_data() {
    // The error column holds the start of the expected message, not all of it, so a row can leave
    // out an ending that is unknown here.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("error");
    QTest::newRow("nothing") << QStringList{} << QStringLiteral("No command given");
    QTest::newRow("unknown command")
        << QStringList{QStringLiteral("begin")} << QStringLiteral("Unknown command: begin");
    QTest::newRow("unknown option")
        << QStringList{QStringLiteral("status"), QStringLiteral("--all")}
        << QStringLiteral("Unknown option: --all");
    QTest::newRow("extra argument")
        << QStringList{QStringLiteral("start"), QStringLiteral("now")}
        << QStringLiteral("start takes no argument, but was given: now");
    // An option is not taken as the missing value: --json after price still leaves VALUE unset.
    QTest::newRow("price missing") << QStringList{QStringLiteral("price"), QStringLiteral("--json")}
                                   << QStringLiteral("price needs VALUE");
    QTest::newRow("price not a number")
        << QStringList{QStringLiteral("price"), QStringLiteral("cheap")}
        << QStringLiteral("The price is not a number: cheap");
    // The argument is judged as a whole, so a valid number at its start does not let the rest
    // through.
    QTest::newRow("price with a command")
        << QStringList{QStringLiteral("price"), QStringLiteral("1;reboot")}
        << QStringLiteral("The price is not a number: 1;reboot");
    QTest::newRow("two prices") << QStringList{QStringLiteral("price"), QStringLiteral("1"),
                                               QStringLiteral("2")}
                                << QStringLiteral("price takes one VALUE, but was also given: 2");
    QTest::newRow("backup folder missing")
        << QStringList{QStringLiteral("backup")} << QStringLiteral("backup needs FOLDER");
    QTest::newRow("backup folder not there")
        << QStringList{QStringLiteral("backup"), QStringLiteral("/nonexistent/backups")}
        << QStringLiteral("The backup folder does not exist: /nonexistent/backups");
    // FILE is a placeholder that badUsage() replaces with the path of a real file. That path is
    // known only at run time, so the expected text stops before it.
    QTest::newRow("backup into a file")
        << QStringList{QStringLiteral("backup"), QStringLiteral("FILE")}
        << QStringLiteral("The backup folder is not a folder: ");
    QTest::newRow("logon neither on nor off")
        << QStringList{QStringLiteral("logon"), QStringLiteral("yes")}
        << QStringLiteral("logon takes on or off, not: yes");
    QTest::newRow("setup option elsewhere")
        << QStringList{QStringLiteral("start"), QStringLiteral("--unattended")}
        << QStringLiteral("--unattended is an option of setup only, not of start");
}

void CliTest::badUsage() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, error);
    SimHost host(SimHost::Preset::Installed);
    const QString file = host.stateDir() + QStringLiteral("/a-file");
    QFile touch(file);
    QVERIFY(touch.open(QIODevice::WriteOnly));
    touch.close();
    // Replaces FILE in whichever argument contains it, in capitals only. No other row uses that
    // text, and a new row must avoid it unless it wants the path.
    arguments.replaceInStrings(QStringLiteral("FILE"), file);

    const CliRun run = runCli(arguments);
    QCOMPARE(run.exitCode, 2);
    QVERIFY2(run.err.startsWith(error), qPrintable(run.err));
    // one line, and nothing run
    QCOMPARE(run.err.count(QLatin1Char('\n')), 1);
    // Together with the count of one, this puts the only line feed at the very end, so the message
    // is a single complete line.
    QVERIFY(run.err.endsWith(QLatin1Char('\n')));
    QCOMPARE(run.out, QString());
    // Bad usage must be found before anything starts: no host command has run, and the next check
    // shows that no set-up was registered for the next logon either.
    QVERIFY(host.log().isEmpty());
    QVERIFY(!QFile::exists(runOncePath(host)));
}

void CliTest::unattendedSetupThroughARestart() {
    SimHost host(SimHost::Preset::Fresh);
    // without --continue-after-restart: the restart is asked for, nothing is registered
    const CliRun once =
        runCli({QStringLiteral("setup"), QStringLiteral("--unattended"), QStringLiteral("--json")});
    // The process status keeps only the low byte on POSIX, while the JSON carries the full number.
    // The two are therefore compared with different values, 194 and 3010.
    QCOMPARE(once.exitCode, statusOf(cli::restartNeeded));
    QCOMPARE(once.json.value(QStringLiteral("exitCode")).toInt(), cli::restartNeeded);
    QCOMPARE(once.json.value(QStringLiteral("error")).toString(), SetupRun::restartNotice);
    QVERIFY(!QFile::exists(runOncePath(host)));

    // The host has not restarted since the first call, so the set-up stops at the same place
    // again. The added option is the only difference, and it must produce the RunOnce entry.
    const CliRun first =
        runCli({QStringLiteral("setup"), QStringLiteral("--unattended"),
                QStringLiteral("--continue-after-restart"), QStringLiteral("--json")});
    QCOMPARE(first.exitCode, statusOf(cli::restartNeeded));
    QCOMPARE(first.err, SetupRun::restartNotice + QLatin1Char('\n'));
    const QJsonObject step = first.json.value(QStringLiteral("setupStep")).toObject();
    QCOMPARE(step.value(QStringLiteral("number")).toInt(), 1);
    QCOMPARE(step.value(QStringLiteral("status")).toString(), QStringLiteral("requiresRestart"));
    const QString entry = readFile(runOncePath(host));
    // The program path is quoted so that spaces in it do not split it. The options are repeated in
    // full, including --continue-after-restart, so a continued run that meets another restart can
    // register itself again.
    QCOMPARE(entry, QStringLiteral("\"") + QStringLiteral(CLI_PATH) +
                        QStringLiteral("\" setup --unattended --continue-after-restart --json"));

    // Windows restarts; at the logon it runs the entry once
    QProcess restart;
    // Only the restart is simulated by this tool. The test plays the logon itself by running the
    // entry that it read beforehand.
    restart.start(SimHost::winsimPath(), {QStringLiteral("restart"), host.stateDir()});
    QVERIFY(restart.waitForFinished(30000));
    QCOMPARE(restart.exitCode(), 0);
    // Splits by the quoting rules and drops the quotes. The first word is then the bare program
    // path, and what remains after takeFirst() is the argument list.
    QStringList words = QProcess::splitCommand(entry);
    const QString program = words.takeFirst();
    const CliRun second = runCli(words, program);
    QCOMPARE(second.exitCode, 0);
    QCOMPARE(second.err, QString());
    const QJsonObject last = second.json.value(QStringLiteral("setupStep")).toObject();
    QCOMPARE(last.value(QStringLiteral("number")).toInt(), 5);
    QCOMPARE(last.value(QStringLiteral("status")).toString(), QStringLiteral("completed"));
    // The report covers all five steps, although the first run had already stopped at step 1. A
    // reader of the second run's JSON needs nothing from the first.
    QCOMPARE(second.json.value(QStringLiteral("setupSteps")).toArray().size(), 5);
    // the entry is gone: nothing continues a set-up that has ended
    QVERIFY(!QFile::exists(runOncePath(host)));

    const CliRun status = runCli({QStringLiteral("status"), QStringLiteral("--json")});
    QCOMPARE(status.exitCode, 0);
    // a node just installed has no wallet yet: no error, the first start makes one
    QVERIFY(status.json.value(QStringLiteral("error")).isNull());
    QCOMPARE(status.json.value(QStringLiteral("walletExists")).toBool(true), false);
    QVERIFY(logHas(host, QStringLiteral("wsl"), QStringLiteral("gridloom status")));
}

void CliTest::windowOperationRefusesCommands() {
    SimHost host(SimHost::Preset::Installed);
    // the window's start, held in its visible window
    host.holdCommands(SimHost::Fault(QStringLiteral("powershell")));
    // A QPointer becomes null by itself if the operation object is destroyed, so the check below
    // never sees a dangling pointer.
    QPointer<NodeOperation> operation = NodeOperation::begin(NodeOperation::Kind::Start);
    QVERIFY(operation);
    QObject follower;
    operation->follow(&follower);
    // Waits until the start has really reached its window command. Only then is the operation
    // under way, and the log size taken next a steady baseline for "nothing more was run".
    QTRY_VERIFY(logHas(host, QStringLiteral("powershell"), GridLoomService::startWindowCommand));
    const qsizetype logged = host.log().size();

    for (const QStringList &arguments :
         {QStringList{QStringLiteral("stop"), QStringLiteral("--json")},
          QStringList{QStringLiteral("setup"), QStringLiteral("--unattended"),
                      QStringLiteral("--json")}}) {
        QProcess process;
        process.start(QStringLiteral(CLI_PATH), arguments);
        process.closeWriteChannel();
        // QTRY keeps this process's event loop turning while the child runs, so the held operation
        // stays alive and responsive. runCli() would block the loop here.
        QTRY_VERIFY_WITH_TIMEOUT(process.state() == QProcess::NotRunning, 30000);
        const CliRun run = finish(process);
        QCOMPARE(run.exitCode, 1);
        QCOMPARE(run.json.value(QStringLiteral("error")).toString(), Operation::anotherCopyNote);
        QCOMPARE(run.err, Operation::anotherCopyNote + QLatin1Char('\n'));
    }
    // the refused commands ran nothing
    QCOMPARE(host.log().size(), logged);
    // status only reads: it runs beside the start
    QProcess status;
    // The hold covers powershell commands, so a status that asks through wsl can finish while the
    // start is still waiting.
    status.start(QStringLiteral(CLI_PATH), {QStringLiteral("status")});
    QTRY_VERIFY_WITH_TIMEOUT(status.state() == QProcess::NotRunning, 30000);
    QCOMPARE(status.exitCode(), 0);

    host.releaseCommands();
    // The stop below succeeds only once this operation has ended and given up its claim. Leaving
    // out the wait could get that stop refused like the commands above.
    QTRY_VERIFY_WITH_TIMEOUT(operation->hasEnded(), 30000);
    operation->unfollow(&follower);
    const CliRun stop = runCli({QStringLiteral("stop"), QStringLiteral("--json")});
    QCOMPARE(stop.exitCode, 0);
}

void CliTest::commandRefusesWindowOperations() {
    SimHost host(SimHost::Preset::Installed);
    // Holds up the first powershell command for 4 seconds, which leaves time to try the refused
    // operations while the start runs. times(1) spares later commands, so the stop at the end is
    // not slowed.
    host.addFault(SimHost::Fault(QStringLiteral("powershell")).delayMs(4000).times(1));
    QProcess process;
    process.start(QStringLiteral(CLI_PATH), {QStringLiteral("start"), QStringLiteral("--json")});
    process.closeWriteChannel();
    QTRY_VERIFY_WITH_TIMEOUT(
        logHas(host, QStringLiteral("powershell"), GridLoomService::startWindowCommand), 30000);
    // Guards the checks that follow: if the program had already ended, a refusal could not be put
    // down to its running operation.
    QVERIFY(process.state() != QProcess::NotRunning);

    // A refused begin() returns null, and refusedByAnotherCopy() then gives the reason. It reads
    // false again after a begin() that succeeds, as the end of this test checks.
    QVERIFY(!NodeOperation::begin(NodeOperation::Kind::Stop));
    QVERIFY(Operation::refusedByAnotherCopy());
    // The set-up run is a different kind of operation but falls under the same rule. Its begin()
    // reports a refusal as false, and the object stays with the test, which stops following it and
    // then deletes it.
    SetupRun *run = SetupRun::create();
    QObject follower;
    run->follow(&follower);
    QVERIFY(!run->begin());
    QVERIFY(Operation::refusedByAnotherCopy());
    run->unfollow(&follower);
    delete run;

    QTRY_VERIFY_WITH_TIMEOUT(process.state() == QProcess::NotRunning, 30000);
    // The refused attempts must not disturb the operation that holds the claim: the command line's
    // start still succeeds.
    QCOMPARE(finish(process).exitCode, 0);
    // the claim went with the command line's operation
    QPointer<NodeOperation> stop = NodeOperation::begin(NodeOperation::Kind::Stop);
    QVERIFY(stop);
    QVERIFY(!Operation::refusedByAnotherCopy());
    stop->follow(&follower);
    // Waits for the stop to end while the host and the follower, both local to this function,
    // still exist.
    QTRY_VERIFY_WITH_TIMEOUT(stop->hasEnded(), 30000);
    stop->unfollow(&follower);
}

// Supplies a main() with a QCoreApplication and no GUI. The operations and the QTRY waits need its
// event loop, but no test opens a window of its own.
QTEST_GUILESS_MAIN(CliTest)
#include "tst_cli.moc"
