// GridLoomService against the simulated Windows host: the node client's installation (the
// script that real bash runs inside the simulated distribution through the visible window), the
// probe whether it is installed, and its control operations: exact command lines and their
// order, error texts, user values that must arrive as one literal word, and the start-at-logon
// batch file. The wallet backup has its own file, tst_wallet_backup.cpp.

#include "coro_harness.h"
#include "platform/process.h"
#include "process_checks.h"
#include "service_checks.h"
#include "services/clock_check_service.h"
#include "services/gridloom_service.h"
#include "services/time_limits.h"
#include "simhost.h"
#include "wsl_languages.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QtTest>

#include <csignal>

using namespace std::chrono_literals;
using namespace service_checks;

namespace {

// Argument lists here leave out the tool name, because they are compared with
// host.commands("wsl"), which lists one tool's calls by their arguments. The installation probe
// asks this question first, and the next one only when this one succeeds.
const QStringList wslStatus{QStringLiteral("--status")};
const QStringList whichGridloom{QStringLiteral("-u"), QStringLiteral("root"),
                                QStringLiteral("which"), QStringLiteral("gridloom")};

// The folder as Windows names it. Tests pass it through host.drivePath() to reach the real file
// behind it, but compare error texts with the Windows spelling, so the two forms must not be mixed
// up.
const QString startupFolder =
    QStringLiteral("C:\\Users\\demo\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\"
                   "Startup");
const QString batchFile = startupFolder + QStringLiteral("\\gridloom.bat");

// Builds the expected arguments of a command that runs as root in the distribution:
// asRoot({"gridloom", "status"}) gives -u root gridloom status. The word "wsl" is left out, as in
// the lists of host.commands().
QStringList asRoot(const QStringList &args) {
    return QStringList{QStringLiteral("-u"), QStringLiteral("root")} + args;
}

// A file that cannot be opened gives the same empty result as an empty file. That is enough here,
// because the result is compared with text that is not empty, so both cases fail the comparison.
QByteArray readBytes(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Creates the parent folders first and replaces old content. A failed or short write ends the
// whole test program through qFatal, since a test that went on without its prepared file would
// check something else than it claims.
void writeBytes(const QString &path, const QByteArray &bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
}

// User values with everything the Linux shell treats specially; each is also a valid name for a
// Windows folder.
const QStringList hostileValues = {
    QStringLiteral("1; touch /root/injected"),
    QStringLiteral("$(touch /root/injected)"),
    QStringLiteral("`touch /root/injected`"),
    QStringLiteral("it's 2 & $(touch /root/injected) `id` $HOME"),
    QStringLiteral("a'b;c|d>e"),
    QStringLiteral("x\\y $PATH"),
};

} // namespace

// Qt Test runs each private slot as a test and calls the slot of the same name ending in _data
// first for its rows. The tests share one pattern: build a SimHost from a preset, change its state
// or add faults, await one operation of GridLoomService, then compare the logged commands, the
// files and the simulated state. Each test function builds its own host, so the tests do not
// depend on their order. The pause of the clock monitoring and the environment variables belong to
// the process and not to the host, which is why several tests check or restore them.
class GridLoomServiceTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Called before every test function and again before every data row, so the check is in force
    // for each of them.
    void init() { process_checks::failWhenARunningProcessIsDestroyed(); }
    // Runs after the test function has returned, also when it failed, so the function's local
    // SimHost is already destroyed at this point. Processes that are still ending are waited for
    // here and do not run on into the next row.
    void cleanup() { process_checks::waitUntilEveryProcessIsReaped(10000); }

    // installGridLoom
    void installGridLoomCommandsAndFiles();
    void installScriptVersionBranches_data();
    void installScriptVersionBranches();
    void installGridLoomOuterExitCode();
    void installGridLoomReadsAndDropsOutput();
    // Paths with blanks, apostrophes and non-ASCII letters; another drive
    void installGridLoomInUnusualTempDirectories_data();
    void installGridLoomInUnusualTempDirectories();

    // isGridLoomInstalled
    void isGridLoomInstalledPerMachine_data();
    void isGridLoomInstalledPerMachine();
    void failingStatusSkipsNodeClientQuestion();
    void isGridLoomInstalledOutputIsNotLookedAt();

    // the node's control
    void status_data();
    void status();
    void indicators();
    void indicatorsAnswerFalseWithoutWsl();

    void startupBatchFile();
    void startupWithoutAppData();
    void startupFolderMissing();

    void price_data();
    void price();
    void priceRejected();
    void failureReasonOnStandardOutput_data();
    void failureReasonOnStandardOutput();

    void update();
    void updateFailure();

    void start();
    void windowsEndWhenTheyClose_data();
    void windowsEndWhenTheyClose();
    void startRefusedByClock_data();
    void startRefusedByClock();
    void startWithFailingNodeClientCompletes();
    void startPausesMonitoringUntilTheEnd();
    void startAndStopWithoutPowershell();
    void stop_data();
    void stop();
};

// ---------------------------------------------------------------------------------------------
// installGridLoom

void GridLoomServiceTest::installGridLoomCommandsAndFiles() {
    // This preset has WSL but no node client, so the probe at the end of the installation can only
    // succeed if the script really installed it.
    SimHost host(SimHost::Preset::Wsl);
    // a source list of an earlier installation
    QFile old(host.distroPath(u"/etc/apt/sources.list.d/gridloom-registry.list"_qs));
    // Opening for writing and closing leaves an empty file. Its content does not matter, because
    // the test only checks further down that the script removed it.
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.close();
    const auto installed = coro_test::await(GridLoomService::installGridLoom(), 60s);
    QVERIFY2(installed.completed(), qPrintable(installed.describe()));

    // The script has two names: this one, as bash in the distribution sees it, and the Windows one
    // under tempDir, which is used below to look for the file. The window command is written out
    // in full here, so that a change in installWindowCommand() cannot change the expectation along
    // with it.
    const QString script = wslTemp + u"/install_gridloom.sh"_qs;
    const QString window = u"Start-Process powershell -ArgumentList 'wsl -u root bash "_qs
                           "/mnt/c/Users/demo/AppData/Local/Temp/install_gridloom.sh' -PassThru "
                           "-WindowStyle Normal | Wait-Process"_qs;
    QCOMPARE(GridLoomService::installWindowCommand(script), window);
    // Asking for two tools at once gives one list in order of time, with the tool name in front.
    // The script is made executable before the window opens; the outer powershell then starts the
    // window's own one, which starts wsl with bash. Only after that come the two questions of the
    // installation probe.
    QCOMPARE(host.calls({u"wsl"_qs, u"powershell"_qs}),
             (Calls{call({u"wsl"_qs, u"-u"_qs, u"root"_qs, u"chmod"_qs, u"+x"_qs}) << script,
                    QStringList{u"powershell"_qs, u"-Command"_qs, window},
                    call({u"powershell"_qs, u"wsl"_qs, u"-u"_qs, u"root"_qs, u"bash"_qs}) << script,
                    call({u"wsl"_qs, u"-u"_qs, u"root"_qs, u"bash"_qs}) << script,
                    call({u"wsl"_qs, u"--status"_qs}),
                    call({u"wsl"_qs, u"-u"_qs, u"root"_qs, u"which"_qs, u"gridloom"_qs})}));
    // The script is deleted only after a successful installation. The failing cases below expect
    // it to stay.
    QVERIFY(!QFile::exists(host.drivePath(tempDir + u"\\install_gridloom.sh"_qs)));
    // isSymLink() looks at the entry itself, so the check does not depend on whether the link's
    // target can be reached from outside the distribution.
    QVERIFY(QFileInfo(host.distroPath(u"/usr/local/bin/gridloom"_qs)).isSymLink());

    // the package sources, keys and held packages
    QVERIFY(!QFile::exists(host.distroPath(u"/etc/apt/sources.list.d/gridloom-registry.list"_qs)));
    // The whole file is compared, so a second copy of the line, or a missing line end, fails as
    // well as a wrong address or key path.
    QCOMPARE(fileBytes(host.distroPath(u"/etc/apt/sources.list.d/artifact-registry.list"_qs)),
             QByteArray("deb [signed-by=/etc/apt/trusted.gpg.d/us-apt-registry.gpg] "
                        "https://packages.gridloom.network/apt network main\n"));
    QCOMPARE(fileBytes(host.distroPath(u"/etc/apt/sources.list.d/kubernetes.list"_qs)),
             QByteArray("deb [signed-by=/etc/apt/keyrings/kubernetes-apt-keyring.gpg] "
                        "https://pkgs.k8s.io/core:/stable:/v1.30/deb/ /\n"));
    // $(ARCH) must reach the file as it stands: apt replaces it with the architecture when it
    // reads the list. If the shell expanded it while writing, it would try to run a command named
    // ARCH and the address would lose that part.
    QCOMPARE(
        fileBytes(host.distroPath(u"/etc/apt/sources.list.d/nvidia-container-toolkit.list"_qs)),
        QByteArray("deb [signed-by=/usr/share/keyrings/nvidia-container-toolkit-keyring.gpg] "
                   "https://nvidia.github.io/libnvidia-container/stable/deb/$(ARCH) /\n"));
    // The path is also the failure message, so the report tells which of the three keys is wrong.
    for (const char *key : {"/etc/apt/trusted.gpg.d/us-apt-registry.gpg",
                            "/etc/apt/keyrings/kubernetes-apt-keyring.gpg",
                            "/usr/share/keyrings/nvidia-container-toolkit-keyring.gpg"}) {
        QVERIFY2(
            fileBytes(host.distroPath(QString::fromLatin1(key))).startsWith("simulated keyring"),
            key);
    }
    // The mask keeps only the read and write bits for others, and the result must be the read bit
    // alone. Mode 0644 passes; 0640 fails because others cannot read the list, and 0666 because
    // they could change it.
    QCOMPARE(
        QFileInfo(host.distroPath(u"/etc/apt/sources.list.d/kubernetes.list"_qs)).permissions() &
            (QFileDevice::ReadOther | QFileDevice::WriteOther),
        QFileDevice::ReadOther);
    // One single call must hold all six packages. The node client is not among them, so a later
    // upgrade of it is not blocked by a hold.
    QCOMPARE(host.commands(u"apt-mark"_qs),
             Calls{call({u"hold"_qs, u"kubelet"_qs, u"kubeadm"_qs, u"kubectl"_qs, u"containerd"_qs,
                         u"nvidia-container-toolkit"_qs, u"nvidia-container-toolkit-base"_qs})});
    // The script uses apt-get for the node client alone. The tools and the versioned packages go
    // through apt, which the log keeps as a separate tool and which installScriptVersionBranches()
    // checks.
    QCOMPARE(host.commands(u"apt-get"_qs),
             (Calls{call({u"update"_qs}), call({u"install"_qs, u"-y"_qs, u"gridloom"_qs})}));
}

// A row either names the two versions that the script must choose and leaves the message empty, or
// names the message with which it stops and leaves the versions empty. The test tells the two
// kinds apart by the message.
void GridLoomServiceTest::installScriptVersionBranches_data() {
    QTest::addColumn<QString>("versionId");
    QTest::addColumn<QJsonObject>("policy"); // apt-cache versions; empty: the simulator's own
    QTest::addColumn<QString>("containerd"); // empty: the script stops
    QTest::addColumn<QString>("toolkit");
    QTest::addColumn<QString>("message");
    QTest::newRow("24.04: 1.7.x and 1.17.x")
        << u"24.04"_qs << QJsonObject{} << u"1.7.28-0ubuntu1~24.04.1"_qs << u"1.17.8-1"_qs
        << QString();
    // The first two rows use the same list of available versions and differ only in the release
    // number. The different choice, 2.0.5 in place of 1.7.28, therefore comes from the branch and
    // not from the list.
    QTest::newRow("26.04: 2.x.x and 1.x.y")
        << u"26.04"_qs << QJsonObject{} << u"2.0.5-0ubuntu1~24.04.1"_qs << u"1.18.0-1"_qs
        << QString();
    // A release name that is no number must not break the script's comparison: it ends up with the
    // same versions as 24.04.
    QTest::newRow("non-numeric major: second branch")
        << u"rolling"_qs << QJsonObject{} << u"1.7.28-0ubuntu1~24.04.1"_qs << u"1.17.8-1"_qs
        << QString();
    // Three near misses: 2.1.0-1 has another major number, 1.6.9-1 another minor one, and 21.7.1-1
    // contains the text 1.7.1-1 behind a leading 2. A search that did not tie the pattern to the
    // start of the version would wrongly accept the last one.
    QTest::newRow("no containerd 1.7.x")
        << u"24.04"_qs
        << QJsonObject{{u"containerd"_qs, QJsonArray{u"2.1.0-1"_qs, u"1.6.9-1"_qs, u"21.7.1-1"_qs}}}
        << QString() << QString()
        << u"ERROR: could not find a containerd 1.7.x version in apt-cache policy"_qs;
    // Only the toolkit's versions are replaced, so the search for containerd still succeeds and
    // the message is about the toolkit. Version 1.18.0-1, which the 26.04 branch accepts, is not
    // good enough for 22.04.
    QTest::newRow("no toolkit 1.17.x")
        << u"22.04"_qs << QJsonObject{{u"nvidia-container-toolkit"_qs, QJsonArray{u"1.18.0-1"_qs}}}
        << QString() << QString()
        << u"ERROR: could not find a nvidia-container-toolkit 1.17.x version in apt-cache "_qs
           "policy"_qs;
    // The reverse of the older releases: 1.7.x is what 24.04 needs, but here it does not count.
    QTest::newRow("26.04 without containerd 2.x.x")
        << u"26.04"_qs << QJsonObject{{u"containerd"_qs, QJsonArray{u"1.7.28-1"_qs}}} << QString()
        << QString() << u"ERROR: could not find a containerd 2.x.x version in apt-cache policy"_qs;
    // A version is on offer, but 0.9.0-1 does not start with 1. The message speaks of no version
    // at all, because this branch accepts every 1.x.y.
    QTest::newRow("26.04 without any toolkit")
        << u"26.04"_qs << QJsonObject{{u"nvidia-container-toolkit"_qs, QJsonArray{u"0.9.0-1"_qs}}}
        << QString() << QString()
        << u"ERROR: could not find a nvidia-container-toolkit version in apt-cache policy"_qs;
}

void GridLoomServiceTest::installScriptVersionBranches() {
    QFETCH(QString, versionId);
    QFETCH(QJsonObject, policy);
    QFETCH(QString, containerd);
    QFETCH(QString, toolkit);
    QFETCH(QString, message);
    SimHost host(SimHost::Preset::Wsl);
    // JSON arrays and objects are values in Qt, so distros and d are copies. Each changed level
    // has to be put back into the one above it, or the simulator would keep the old release
    // number.
    host.editState([&](QJsonObject &s) {
        QJsonArray distros = s.value(u"distros"_qs).toArray();
        QJsonObject d = distros.at(0).toObject();
        d[u"versionId"_qs] = versionId;
        distros[0] = d;
        s[u"distros"_qs] = distros;
        s[u"apt"_qs] = QJsonObject{{u"policy"_qs, policy}};
    });
    const auto installed = coro_test::await(GridLoomService::installGridLoom(), 60s);
    const QString script = host.drivePath(tempDir + u"\\install_gridloom.sh"_qs);
    const Calls apt = host.commands(u"apt"_qs);
    if (message.isEmpty()) {
        QVERIFY2(installed.completed(), qPrintable(installed.describe()));
        // The last apt call is the one with the fixed versions. The toolkit's version is used
        // twice, because its base package must match it. The two options let apt go back to an
        // older version and change packages that an earlier installation has put on hold.
        QCOMPARE(apt.last(),
                 (call({u"install"_qs, u"-y"_qs, u"kubectl=1.30.13-1.1"_qs,
                        u"kubelet=1.30.13-1.1"_qs, u"kubeadm=1.30.13-1.1"_qs})
                  << u"containerd="_qs + containerd << u"nvidia-container-toolkit="_qs + toolkit
                  << u"nvidia-container-toolkit-base="_qs + toolkit << u"--allow-downgrades"_qs
                  << u"--allow-change-held-packages"_qs));
        QVERIFY(!QFile::exists(script));
        // Everything below describes the rows in which the script stops, so the successful rows
        // end here.
        return;
    }
    // The script stops at its "exit 1" line: the window closes without error, but the node
    // client is not there, so the installation fails and keeps its script.
    QVERIFY2(installed.threw(), qPrintable(installed.describe()));
    QCOMPARE(installed.error,
             u"Installation failed: the GridLoom client was not found after installation"_qs);
    // The line end in the search makes sure that the message ends there and is not just the
    // beginning of a longer line.
    QVERIFY(host.consoleLog().contains(message + u'\n'));
    QVERIFY(host.consoleLog().contains(u"=== window closed, exit code 1 ==="_qs));
    QCOMPARE(apt.size(), 3); // update, install of the tools, update; nothing after the stop
    QVERIFY(host.commands(u"apt-mark"_qs).isEmpty());
    QVERIFY(QFile::exists(script));
}

void GridLoomServiceTest::installGridLoomOuterExitCode() {
    SimHost host(SimHost::Preset::Wsl);
    // The prefix -Command matches the outer powershell, which the service starts itself. The
    // window's own one is logged with wsl as its first argument. The fault takes the place of the
    // real run, so no window opens and the script does not run.
    host.addFault(SimHost::Fault(u"powershell"_qs).argsPrefix({u"-Command"_qs}).exitCode(5));
    const auto installed = coro_test::await(GridLoomService::installGridLoom());
    QVERIFY2(installed.threw(), qPrintable(installed.describe()));
    QCOMPARE(installed.error, u"Installation failed with exit code 5"_qs);
    // After a failure the script stays in the temp folder, with exactly the text that the service
    // generates.
    QCOMPARE(QString::fromUtf8(fileBytes(host.drivePath(tempDir + u"\\install_gridloom.sh"_qs))),
             GridLoomService::installScriptText());
    // only the exit code decided: the node client was not even asked about
    QCOMPARE(host.commands(u"wsl"_qs).size(), 1);

    // A powershell that cannot be started is told apart from one that ran and failed: the text
    // names the start and gives no exit code. Here, too, the script stays.
    host.setToolMissing(u"powershell"_qs);
    const auto missing = coro_test::await(GridLoomService::installGridLoom());
    QVERIFY2(missing.error.startsWith(u"Could not start powershell"_qs), qPrintable(missing.error));
    QVERIFY(QFile::exists(host.drivePath(tempDir + u"\\install_gridloom.sh"_qs)));
}

void GridLoomServiceTest::installGridLoomReadsAndDropsOutput() {
    // The outer powershell writes far more than a pipe holds, on both streams, and invalid
    // UTF-8: the installation neither stalls nor reports it.
    SimHost host(SimHost::Preset::Wsl);
    // 1 << 20 is 1,048,576 bytes for each stream, far above the 64 KiB that a Linux pipe usually
    // holds. If either stream were left unread, the process would block while writing and the wait
    // below would run into its limit.
    const QByteArray lots(1 << 20, 'x');
    host.addFault(SimHost::Fault(u"powershell"_qs)
                      .argsPrefix({u"-Command"_qs})
                      .standardOutputBytes(lots)
                      .standardErrorBytes("\xff\xfe" + lots)
                      .exitCode(0));
    // The fault replaces the window, so nothing gets installed. The client has to be marked as
    // present by hand, or the probe after the window would make the installation fail for another
    // reason.
    host.setNodeClientInstalled(true);
    const auto installed = coro_test::await(GridLoomService::installGridLoom(), 30s);
    QVERIFY2(installed.completed(), qPrintable(installed.describe()));
    QVERIFY(!QFile::exists(host.drivePath(tempDir + u"\\install_gridloom.sh"_qs)));
}

void GridLoomServiceTest::installGridLoomInUnusualTempDirectories_data() {
    // The shared helper supplies the columns temp and wslDir, which the test fetches.
    addUnusualTempDirectoryRows(true);
}

// temp is the Windows path of the folder and wslDir the same folder as the distribution sees it.
// The path passes through PowerShell's quoting, the window's command line and bash, and has to
// survive all of them unchanged.
void GridLoomServiceTest::installGridLoomInUnusualTempDirectories() {
    QFETCH(QString, temp);
    QFETCH(QString, wslDir);
    SimHost host(SimHost::Preset::Wsl);
    host.useTempDir(temp);
    const auto installed = coro_test::await(GridLoomService::installGridLoom(), 60s);
    // The window's text is added to the failure message, because the service does not report why a
    // script stopped.
    QVERIFY2(installed.completed(), qPrintable(installed.describe() + host.consoleLog()));
    QVERIFY(!QFile::exists(host.drivePath(temp + u"\\install_gridloom.sh"_qs)));
    // bash found the script through the window: it ran to its end and installed the client
    const QString script = wslDir + u"/install_gridloom.sh"_qs;
    // Only the first powershell call is the service's own; the window's follows it in the log. The
    // expectation is built with the service's own function, so this line only proves that the
    // right path was used. That the quoting works is proved by the two checks below.
    QCOMPARE(host.commands(u"powershell"_qs).first(),
             (QStringList{u"-Command"_qs, GridLoomService::installWindowCommand(script)}));
    QVERIFY(host.commands(u"apt-get"_qs).contains(call({u"install"_qs, u"-y"_qs, u"gridloom"_qs})));
    QVERIFY(QFileInfo(host.distroPath(u"/usr/local/bin/gridloom"_qs)).isSymLink());
}

// ---------------------------------------------------------------------------------------------
// isGridLoomInstalled

void GridLoomServiceTest::isGridLoomInstalledPerMachine_data() {
    QTest::addColumn<SimHost::Preset>("preset");
    QTest::addColumn<bool>("nodeClientInstalled");
    QTest::addColumn<QList<QStringList>>("nodeClientCommands");
    // On a fresh PC the status question already fails, so asking for the node client would be
    // pointless and must not happen.
    QTest::newRow("fresh PC") << SimHost::Preset::Fresh << false << QList<QStringList>{wslStatus};
    QTest::newRow("WSL without node client")
        << SimHost::Preset::Wsl << false << QList<QStringList>{wslStatus, whichGridloom};
    QTest::newRow("node client installed")
        << SimHost::Preset::Installed << true << QList<QStringList>{wslStatus, whichGridloom};
}

void GridLoomServiceTest::isGridLoomInstalledPerMachine() {
    QFETCH(SimHost::Preset, preset);
    QFETCH(bool, nodeClientInstalled);
    QFETCH(QList<QStringList>, nodeClientCommands);
    SimHost host(preset);
    // The comparison is made with an optional that holds a value, so a probe that gave no answer
    // is not mistaken for the answer false.
    QCOMPARE(probe(GridLoomService::isGridLoomInstalled()),
             std::optional<bool>(nodeClientInstalled));
    QCOMPARE(host.commands(QStringLiteral("wsl")), nodeClientCommands);
}

void GridLoomServiceTest::failingStatusSkipsNodeClientQuestion() {
    // The client is installed here on purpose: had the probe gone on to its second question, the
    // answer would have been yes. The answer no therefore shows that the failing status decided
    // alone.
    SimHost host(SimHost::Preset::Installed);
    host.addFault(SimHost::Fault(QStringLiteral("wsl")).args(wslStatus).exitCode(1));
    QCOMPARE(probe(GridLoomService::isGridLoomInstalled()), no);
    QCOMPARE(host.commands(QStringLiteral("wsl")), QList<QStringList>{wslStatus});
}

void GridLoomServiceTest::isGridLoomInstalledOutputIsNotLookedAt() {
    // Output that is not text in the system code page changes nothing: only exit codes count
    // (the node client is installed: only the failing wsl makes the answer false).
    SimHost host(SimHost::Preset::Installed);
    host.addFault(SimHost::Fault(QStringLiteral("wsl"))
                      .standardOutputBytes(QByteArray::fromBase64("/v8A2ADcgICA"))
                      .exitCode(1));
    QCOMPARE(probe(GridLoomService::isGridLoomInstalled()), no);
}

// ---------------------------------------------------------------------------------------------
// The node's control

void GridLoomServiceTest::status_data() {
    QTest::addColumn<QJsonValue>("statusText"); // Undefined: the node client's own text
    QTest::addColumn<bool>("wallet");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QString>("error");
    QTest::newRow("stopped node") << QJsonValue(QJsonValue::Undefined) << true
                                  << "Node status: stopped" << QString();
    // The blanks and line breaks around the text go, those inside stay: "  \n Ready to connect
    // \n\t" becomes "Ready to connect".
    QTest::newRow("text is trimmed") << QJsonValue(QStringLiteral("  \n Ready to connect \n\t"))
                                     << true << "Ready to connect" << QString();
    // Unlike the status text, the text from standard error is not trimmed: the line end after the
    // last sentence is part of the expected message.
    QTest::newRow("no wallet: standard error after the prefix")
        << QJsonValue(QJsonValue::Undefined) << false << QString()
        << "Failed to get GridLoom status: Error: No wallet found. Run 'gridloom start' to "
           "create one.\n";
}

void GridLoomServiceTest::status() {
    QFETCH(QJsonValue, statusText);
    QFETCH(bool, wallet);
    QFETCH(QString, expected);
    QFETCH(QString, error);
    SimHost host(SimHost::Preset::Installed);
    // An undefined value leaves the simulator's state alone, so the client answers with its own
    // text. For other rows the node object is copied out, changed and written back.
    if (!statusText.isUndefined()) {
        host.editState([&](QJsonObject &state) {
            QJsonObject node = state[QStringLiteral("node")].toObject();
            node[QStringLiteral("statusText")] = statusText;
            state[QStringLiteral("node")] = node;
        });
    }
    // The client counts as having no wallet once its key folder is gone. It is the same folder
    // that walletExists() looks for.
    if (!wallet)
        QDir(host.distroPath(QStringLiteral("/root/.gridloom/key"))).removeRecursively();

    const auto answer = coro_test::await(GridLoomService::getGridLoomStatus());
    // One command, whether it succeeds or fails: the service neither asks first whether the client
    // is installed nor tries again.
    QCOMPARE(host.commands(QStringLiteral("wsl")),
             QList<QStringList>{asRoot({"gridloom", "status"})});
    if (error.isEmpty()) {
        QVERIFY2(answer.completed(), qPrintable(answer.describe()));
        // The value is only there after a completed call. QVERIFY2 leaves the function when it
        // fails, so this line is not reached without one.
        QCOMPARE(*answer.value, expected);
    } else {
        QVERIFY2(answer.threw(), qPrintable(answer.describe()));
        QCOMPARE(answer.error, error);
    }
}

void GridLoomServiceTest::indicators() {
    SimHost host(SimHost::Preset::Installed);
    QCOMPARE(*coro_test::await(GridLoomService::walletExists()).value, true);
    QCOMPARE(*coro_test::await(GridLoomService::authenticationSignatureExists()).value, true);
    QCOMPARE(
        host.commands(QStringLiteral("wsl")),
        (QList<QStringList>{asRoot({"test", "-d", "/root/.gridloom/key"}),
                            asRoot({"test", "-f", "/root/.gridloom/authentication_signature"})}));

    // a file where the wallet folder belongs and a folder where the signature file belongs
    const QString home = host.distroPath(QStringLiteral("/root/.gridloom"));
    // Both names still exist after this, but with the wrong type, so a plain test for existence
    // would answer true twice. The old entries have to go first: a folder cannot be opened as a
    // file, and mkpath cannot create a folder where a file has the name.
    QDir(home + QStringLiteral("/key")).removeRecursively();
    writeBytes(home + QStringLiteral("/key"), "not a folder");
    QFile::remove(home + QStringLiteral("/authentication_signature"));
    QDir().mkpath(home + QStringLiteral("/authentication_signature"));
    QCOMPARE(*coro_test::await(GridLoomService::walletExists()).value, false);
    QCOMPARE(*coro_test::await(GridLoomService::authenticationSignatureExists()).value, false);
}

void GridLoomServiceTest::indicatorsAnswerFalseWithoutWsl() {
    SimHost host(SimHost::Preset::Installed);
    // Without wsl the two yes-or-no questions complete with false, while the status read throws. A
    // caller can therefore use the first two without handling errors, but a false from them does
    // not prove that wsl was there to ask.
    host.setToolMissing(QStringLiteral("wsl"));
    const auto wallet = coro_test::await(GridLoomService::walletExists());
    const auto signature = coro_test::await(GridLoomService::authenticationSignatureExists());
    QVERIFY(wallet.completed() && signature.completed());
    QCOMPARE(*wallet.value, false);
    QCOMPARE(*signature.value, false);
    const auto status = coro_test::await(GridLoomService::getGridLoomStatus());
    QVERIFY2(status.threw() && !status.error.isEmpty(), qPrintable(status.describe()));
}

void GridLoomServiceTest::startupBatchFile() {
    SimHost host(SimHost::Preset::Installed);
    const QString file = host.drivePath(batchFile);
    QCOMPARE(*coro_test::await(GridLoomService::startupFileExists()).value, false);

    for (int round = 0; round < 2; ++round) { // enabling twice writes the same three lines
        const auto enabled = coro_test::await(GridLoomService::enableStartup());
        QVERIFY2(enabled.completed(), qPrintable(enabled.describe()));
        // Compared byte by byte: the lines end with a bare line feed and the last one has no line
        // end. The order matters when the file runs: the shutdown comes first, because after the
        // other two lines it would stop the node again.
        QCOMPARE(
            readBytes(file),
            QByteArray("wsl --shutdown\nwsl --exec dbus-launch true\nwsl -u root gridloom start"));
        QCOMPARE(*coro_test::await(GridLoomService::startupFileExists()).value, true);
    }

    for (int round = 0; round < 2; ++round) { // disabling without a file does nothing
        const auto disabled = coro_test::await(GridLoomService::disableStartup());
        QVERIFY2(disabled.completed(), qPrintable(disabled.describe()));
        QVERIFY(!QFile::exists(file));
        QCOMPARE(*coro_test::await(GridLoomService::startupFileExists()).value, false);
    }
    QVERIFY(host.log().isEmpty()); // no tool was run
}

void GridLoomServiceTest::startupWithoutAppData() {
    SimHost host(SimHost::Preset::Installed);
    // Creates the batch file while APPDATA is still valid, so that the last check of this test has
    // a file that could have been deleted.
    QVERIFY(coro_test::await(GridLoomService::enableStartup()).completed());
    // The text only selects the case: the empty string sets APPDATA to an empty value, the other
    // one removes the variable. Both have to count as missing, or the service would build a path
    // that starts at the root.
    for (const char *value : {"unset", ""}) {
        if (qstrlen(value) == 0)
            qputenv("APPDATA", "");
        else
            qunsetenv("APPDATA");
        // The question answers false, while switching on and off both throw the same text.
        // Switching off must not pass silently here, since the file may well exist where the
        // service cannot look.
        QCOMPARE(*coro_test::await(GridLoomService::startupFileExists()).value, false);
        const auto enabled = coro_test::await(GridLoomService::enableStartup());
        QVERIFY(enabled.threw());
        QCOMPARE(enabled.error, QStringLiteral("Could not find APPDATA environment variable"));
        const auto disabled = coro_test::await(GridLoomService::disableStartup());
        QVERIFY(disabled.threw());
        QCOMPARE(disabled.error, QStringLiteral("Could not find APPDATA environment variable"));
    }
    QVERIFY(QFile::exists(host.drivePath(batchFile))); // nothing was deleted
}

void GridLoomServiceTest::startupFolderMissing() {
    SimHost host(SimHost::Preset::Installed);
    const QString folder = host.drivePath(startupFolder);
    QVERIFY(QDir(folder).removeRecursively());
    const auto enabled = coro_test::await(GridLoomService::enableStartup());
    QVERIFY(enabled.threw());
    // The message names the file by its Windows path, as the user knows it. Only the beginning is
    // compared, so the reason that follows is left open.
    QVERIFY2(enabled.error.startsWith(QStringLiteral("Could not write ") + batchFile),
             qPrintable(enabled.error));
    // The service must not create the missing folder in order to write its file.
    QVERIFY(!QFileInfo::exists(folder));
    QCOMPARE(*coro_test::await(GridLoomService::startupFileExists()).value, false);
}

void GridLoomServiceTest::price_data() {
    QTest::addColumn<QString>("price");
    QTest::addColumn<QString>("error"); // empty: accepted
    QTest::newRow("ordinary price") << "0.75" << QString();
    // Each value appears word for word in the expected message. A shell that had expanded $PATH or
    // run `id` on the way would show up there as a different text. The row name goes through "%s",
    // so a percent sign in a value could not be taken for a format.
    for (const QString &value : hostileValues)
        QTest::addRow("%s", qPrintable(value))
            << value
            << "Failed to set GridLoom price: Error: invalid price '" + value +
                   "': the price must be a positive number\n";
    // The client refuses the blanks, and they are still in its message, so the service passes the
    // text on without trimming it.
    QTest::newRow("blanks around, as typed")
        << " 2 "
        << "Failed to set GridLoom price: Error: invalid price ' 2 ': the price must be a positive "
           "number\n";
}

void GridLoomServiceTest::price() {
    QFETCH(QString, price);
    QFETCH(QString, error);
    SimHost host(SimHost::Preset::Installed);
    const auto set = coro_test::await(GridLoomService::setGridLoomPrice(price));
    // the node client received exactly these three arguments
    QCOMPARE(host.commands(QStringLiteral("gridloom")),
             (QList<QStringList>{{"set", "--price", price}}));
    QCOMPARE(host.commands(QStringLiteral("wsl")).size(), 1);
    // Only the first five arguments are compared for every row, since the sixth may carry quoting
    // for the Linux shell. What arrived behind that quoting was checked above, at the client
    // itself.
    QCOMPARE(host.commands(QStringLiteral("wsl")).first().mid(0, 5),
             (QStringList{"-u", "root", "gridloom", "set", "--price"}));
    // Most of the hostile values would create this file if any part of them were run as a command.
    QVERIFY(!QFileInfo::exists(host.distroPath(QStringLiteral("/root/injected"))));
    if (error.isEmpty()) {
        QVERIFY2(set.completed(), qPrintable(set.describe()));
        QCOMPARE(host.commands(QStringLiteral("wsl")).first(),
                 asRoot({"gridloom", "set", "--price", price})); // passed unchanged
        // The simulated node keeps the price as a number, so both sides are compared as numbers:
        // the text "0.75" has to arrive as 0.75.
        QCOMPARE(host.state()[QStringLiteral("node")][QStringLiteral("price")].toDouble(),
                 price.toDouble());
    } else {
        QVERIFY(set.threw());
        QCOMPARE(set.error, error);
    }
}

void GridLoomServiceTest::priceRejected() {
    SimHost host(SimHost::Preset::Installed);
    host.editState([](QJsonObject &state) {
        QJsonObject node = state[QStringLiteral("node")].toObject();
        node[QStringLiteral("priceRejectMessage")] = QStringLiteral("Error: prices are frozen");
        state[QStringLiteral("node")] = node;
    });
    // The price itself is acceptable, so the refusal comes from the client alone, and its text
    // must follow the prefix unchanged, line end included.
    const auto set = coro_test::await(GridLoomService::setGridLoomPrice(QStringLiteral("3")));
    QVERIFY(set.threw());
    QCOMPARE(set.error, QStringLiteral("Failed to set GridLoom price: Error: prices are frozen\n"));
}

void GridLoomServiceTest::failureReasonOnStandardOutput_data() {
    // wsl writes its own errors to standard output, in UTF-16LE (UTF-8 under WSL_UTF8=1), and
    // exits with -1: the status read and the price show that reason after their prefix.
    QTest::addColumn<QString>("operation");  // "status" or "price"
    QTest::addColumn<QString>("fault");      // "virtualization off", or a fault of the command
    QTest::addColumn<QByteArray>("wslUtf8"); // WSL_UTF8's value; null: unset
    QTest::addColumn<SimHost::Fault>("command");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QString>("language"); // the display language of wsl's messages

    const QString virtualizationOff =
        "WSL2 is unable to start since virtualization is not enabled on this machine.\r\n"
        "Please ensure the \"Virtual Machine Platform\" optional component is enabled and "
        "virtualization is turned on in your computer's firmware settings.\r\n\r\n"
        "Enable \"Virtual Machine Platform\" by running: wsl.exe --install --no-distribution"
        "\r\n\r\nFor information please visit https://aka.ms/enablevirtualization\r\n"
        "Error code: Wsl/Service/CreateInstance/CreateVm/HCS/HCS_E_HYPERV_NOT_INSTALLED";
    const QString noDistribution = "There is no distribution with the supplied name.\r\n"
                                   "Error code: Wsl/Service/WSL_E_DISTRO_NOT_FOUND";
    // The price arguments stop before --price. They are used as a prefix, so the fault matches
    // whatever price follows and however it is quoted.
    const struct {
        const char *name;
        QString prefix;
        QStringList args;
    } operations[] = {
        {"status", "Failed to get GridLoom status: ", {"-u", "root", "gridloom", "status"}},
        {"price", "Failed to set GridLoom price: ", {"-u", "root", "gridloom", "set"}},
    };
    for (const auto &op : operations) {
        // The common start of this operation's faults. Each row copies it before adding output and
        // exit code, so the rows do not affect each other.
        const SimHost::Fault command = SimHost::Fault("wsl").argsPrefix(op.args);
        QTest::addRow("%s: virtualization off, UTF-16LE", op.name)
            << op.name << "virtualization off" << QByteArray() << SimHost::Fault()
            << op.prefix + virtualizationOff << "en";
        QTest::addRow("%s: virtualization off, WSL_UTF8=1", op.name)
            << op.name << "virtualization off" << QByteArray("1") << SimHost::Fault()
            << op.prefix + virtualizationOff << "en";
        // The output ends with a line break that the expected text does not have, while the one
        // between its two lines stays: the reason from standard output is trimmed at its end but
        // not changed inside.
        QTest::addRow("%s: reason on standard output alone", op.name)
            << op.name << "fault" << QByteArray()
            << SimHost::Fault(command)
                   .standardOutput(noDistribution + "\r\n", SimHost::Fault::Encoding::Utf16le)
                   .exitCode(-1)
            << op.prefix + noDistribution << "en";
        for (const wsl_languages::Language &language : wsl_languages::translated()) {
            // A null pointer gives a null QByteArray, which the test takes as "unset", and "1"
            // makes wsl write UTF-8. Every language thus runs in both encodings, which matters
            // most for letters outside ASCII.
            for (const char *utf8 : {static_cast<const char *>(nullptr), "1"}) {
                QTest::addRow("%s: no distribution, in %s%s", op.name, language.code,
                              utf8 ? ", WSL_UTF8=1" : "")
                    << op.name << "no distribution" << QByteArray(utf8) << SimHost::Fault()
                    << op.prefix + language.noDistributions << language.code;
            }
        }
        // When both streams have text, standard error wins, and it keeps its line end. Standard
        // output is only the fallback.
        QTest::addRow("%s: standard error comes first", op.name)
            << op.name << "fault" << QByteArray()
            << SimHost::Fault(command)
                   .standardOutput(noDistribution, SimHost::Fault::Encoding::Utf16le)
                   .standardError("Error: the daemon is not running\n")
                   .exitCode(1)
            << op.prefix + "Error: the daemon is not running\n"
            << "en";
        // Standard error is not empty here but holds just a blank and a line break. In UTF-16LE
        // these come with zero bytes, so the text has to be decoded before the service can see
        // that it is blank and fall back to standard output.
        QTest::addRow("%s: blank standard error", op.name)
            << op.name << "fault" << QByteArray()
            << SimHost::Fault(command)
                   .standardOutput(noDistribution, SimHost::Fault::Encoding::Utf16le)
                   .standardError(" \r\n", SimHost::Fault::Encoding::Utf16le)
                   .exitCode(-1)
            << op.prefix + noDistribution << "en";
    }
}

void GridLoomServiceTest::failureReasonOnStandardOutput() {
    QFETCH(QString, operation);
    QFETCH(QString, fault);
    QFETCH(QByteArray, wslUtf8);
    QFETCH(SimHost::Fault, command);
    QFETCH(QString, expected);
    QFETCH(QString, language);
    SimHost host(SimHost::Preset::Installed);
    host.setWslDisplayLanguage(language);
    // Whether the variable was set is kept apart from its value, because an empty value and a
    // missing variable both read as empty. The guard also runs when a check fails and leaves the
    // function early, so the next row starts with the old environment.
    const bool wasSet = qEnvironmentVariableIsSet("WSL_UTF8");
    const QByteArray saved = qgetenv("WSL_UTF8");
    const auto restore = qScopeGuard([&] {
        if (wasSet)
            qputenv("WSL_UTF8", saved);
        else
            qunsetenv("WSL_UTF8");
    });
    if (wslUtf8.isNull())
        qunsetenv("WSL_UTF8");
    else
        qputenv("WSL_UTF8", wslUtf8);
    // The first two cases change the simulated machine and let the simulated wsl produce its own
    // message. Other rows use the fault that they bring along.
    if (fault == QStringLiteral("virtualization off")) {
        host.editState([](QJsonObject &state) {
            QJsonObject features = state[QStringLiteral("features")].toObject();
            features[QStringLiteral("VirtualMachinePlatform")] = QStringLiteral("disabled");
            state[QStringLiteral("features")] = features;
        });
    } else if (fault == QStringLiteral("no distribution")) {
        host.editState([](QJsonObject &state) { state[QStringLiteral("distros")] = QJsonArray(); });
    } else {
        host.addFault(command);
    }
    // The status read returns a text and the price returns nothing. The small coroutine drops the
    // text, so that both branches of the conditional have the same type. Its exception passes
    // through unchanged.
    const auto failed =
        operation == QStringLiteral("status")
            ? coro_test::await(
                  []() -> QCoro::Task<> { co_await GridLoomService::getGridLoomStatus(); }())
            : coro_test::await(GridLoomService::setGridLoomPrice(QStringLiteral("0.5")));
    QVERIFY2(failed.threw(), qPrintable(failed.describe()));
    // UTF-16LE read as single-byte text would leave a zero character after every ASCII letter.
    // Checking for it separately names the cause more clearly than the long comparison below.
    QVERIFY(!failed.error.contains(QChar(u'\0')));
    QCOMPARE(failed.error, expected);
}

void GridLoomServiceTest::update() {
    SimHost host(SimHost::Preset::Installed);
    const auto updated = coro_test::await(GridLoomService::updateGridLoom());
    QVERIFY2(updated.completed(), qPrintable(updated.describe()));
    const QList<SimLogEntry> log = host.log();
    QVERIFY(!log.isEmpty());
    QCOMPARE(log.first().tool, QStringLiteral("powershell"));
    // The whole pipeline is one argument after -Command. Wait-Process keeps the outer powershell
    // alive until the window closes, so the operation does not end early, and the sleep keeps the
    // window open for five seconds after apt is done.
    QCOMPARE(log.first().args,
             (QStringList{"-Command",
                          "Start-Process powershell -ArgumentList 'wsl -u root apt update; wsl -u "
                          "root apt install --only-upgrade gridloom -y; sleep 5' -PassThru "
                          "-WindowStyle Normal | Wait-Process"}));
    // the window ran the package manager inside the distribution, index first
    QStringList aptCalls;
    for (const SimLogEntry &entry : log)
        if (entry.tool == QStringLiteral("apt"))
            aptCalls << entry.args.join(QLatin1Char(' '));
    QCOMPARE(aptCalls, (QStringList{"update", "install --only-upgrade gridloom -y"}));
    QVERIFY(host.commands(QStringLiteral("gridloom")).isEmpty()); // the node is left alone
}

void GridLoomServiceTest::updateFailure() {
    SimHost host(SimHost::Preset::Installed);
    // Standard error becomes part of the message here, directly behind the prefix. The
    // installation differs: it reports only the exit code.
    host.addFault(
        SimHost::Fault("powershell").exitCode(1).standardError("Start-Process : access denied"));
    const auto updated = coro_test::await(GridLoomService::updateGridLoom());
    QVERIFY(updated.threw());
    QCOMPARE(updated.error,
             QStringLiteral("Failed to upgrade GridLoom: Start-Process : access denied"));
}

namespace {

const QStringList clockCheck{"-u", "root", "gridloom", "clock-check", "--json"};
// The window's commands are separated by a semicolon, so the sleep follows even if the client
// fails, and the window stays readable for ten seconds.
const QString startWindow = QStringLiteral(
    "Start-Process powershell -ArgumentList 'wsl -u root gridloom start; sleep 10' -PassThru "
    "-WindowStyle Normal | Wait-Process");
const QString stopWindow = QStringLiteral(
    "Start-Process powershell -ArgumentList 'wsl -u root gridloom stop; sleep 10' -PassThru "
    "-WindowStyle Normal | Wait-Process");

// The commands that the application itself ran, as "tool arg arg ...", in order: without the
// window's own PowerShell and the node client commands that run inside the window.
QStringList ownCommands(const SimHost &host) {
    // The commands typed into the windows are logged under wsl like the service's own. They have
    // to be named here, or they would turn up in the middle of the expected order.
    const QList<QStringList> insideWindows{{"-u", "root", "gridloom", "start"},
                                           {"-u", "root", "gridloom", "stop"}};
    QStringList lines;
    for (const SimLogEntry &entry : host.log()) {
        // A powershell call counts only if its first argument is -Command. The window's own one
        // starts with wsl and is dropped, as are tools that run inside the distribution, such as
        // gridloom and dbus-launch.
        const bool own =
            (entry.tool == QStringLiteral("wsl") && !insideWindows.contains(entry.args)) ||
            (entry.tool == QStringLiteral("powershell") &&
             entry.args.value(0) == QStringLiteral("-Command"));
        if (own)
            lines << entry.tool + QLatin1Char(' ') + entry.args.join(QLatin1Char(' '));
    }
    return lines;
}

// Replaces the client's whole answer to the clock check, text and exit code together, so nothing
// of an earlier answer remains.
void setClockAnswer(SimHost &host, const QString &stdoutText, int exitCode = 0) {
    host.editState([&](QJsonObject &state) {
        QJsonObject node = state[QStringLiteral("node")].toObject();
        node[QStringLiteral("clock")] = QJsonObject{{QStringLiteral("stdout"), stdoutText},
                                                    {QStringLiteral("exitCode"), exitCode}};
        state[QStringLiteral("node")] = node;
    });
}

// toBool() gives false when the entry is missing, so a state without it reads as a node that is
// not running.
bool nodeRunning(const SimHost &host) {
    return host.state()[QStringLiteral("node")][QStringLiteral("running")].toBool();
}

} // namespace

// A start has a fixed order: boot the distribution, check the clock, shut WSL down, start it again
// with dbus-launch, then open the window. The shutdown comes after the check, so a refused start
// leaves a running distribution untouched.
void GridLoomServiceTest::start() {
    SimHost host(SimHost::Preset::Installed);
    const auto started = coro_test::await(GridLoomService::startGridLoom());
    QVERIFY2(started.completed(), qPrintable(started.describe()));
    // the distribution is booted first, so that the clock check finds it running
    QCOMPARE(ownCommands(host),
             (QStringList{"wsl --exec true", "wsl " + clockCheck.join(' '), "wsl --shutdown",
                          "wsl --exec dbus-launch true", "powershell -Command " + startWindow}));
    // ownCommands() joins the arguments with blanks and so cannot show where one ends. This check
    // makes sure that the window command is one single argument.
    QCOMPARE(host.commands(QStringLiteral("powershell")).first(),
             (QStringList{"-Command", startWindow})); // as one argument
    QCOMPARE(host.commands(QStringLiteral("dbus-launch")), QList<QStringList>{{"true"}});
    QVERIFY(host.commands(QStringLiteral("gridloom")).contains(QStringList{"start"}));
    QVERIFY(nodeRunning(host));
    QVERIFY(!ClockCheckService::isMonitoringPaused());
}

void GridLoomServiceTest::windowsEndWhenTheyClose_data() {
    QTest::addColumn<QString>("operation");
    // A default fault has no tool name, which the test reads as "add nothing": for a start the
    // node itself is the process that stays.
    QTest::addColumn<SimHost::Fault>("leaves");
    // what each window's work leaves running in its session
    QTest::newRow("start: the node") << "start" << SimHost::Fault();
    QTest::newRow("update: a daemon that the upgrade started")
        << "update" << SimHost::Fault("apt").argsPrefix({"install"}).leavesProcess();
    QTest::newRow("installation: a daemon that a package's set-up started")
        << "install" << SimHost::Fault("apt-get").argsPrefix({"install"}).leavesProcess();
}

void GridLoomServiceTest::windowsEndWhenTheyClose() {
    // The window's wsl leaves a Linux process of its session running, which keeps the window's
    // job: the operation still ends when the window has closed.
    QFETCH(QString, operation);
    QFETCH(SimHost::Fault, leaves);
    // The installation needs a machine without the client, the other two operations need one that
    // has it.
    SimHost host(operation == "install" ? SimHost::Preset::Wsl : SimHost::Preset::Installed);
    if (!leaves.tool().isEmpty())
        host.addFault(leaves);
    // Only the chosen branch is evaluated, so just one operation is started. The limit turns an
    // operation that waits for the left-over process into a failure and not an endless run.
    const auto done = coro_test::await(operation == "start"    ? GridLoomService::startGridLoom()
                                       : operation == "update" ? GridLoomService::updateGridLoom()
                                                               : GridLoomService::installGridLoom(),
                                       60s);
    QVERIFY2(done.completed(), qPrintable(done.describe()));
    QVERIFY(host.consoleLog().contains("=== window closed, exit code 0 ===\n"));
    QCOMPARE(process_checks::runningPowershells(host), QList<qint64>{});
    // what the window left behind runs on in the distribution
    QCOMPARE(host.state().value(u"distros"_qs).toArray().at(0).toObject().value(u"state"_qs),
             u"Running"_qs);
    if (operation == "start") {
        QVERIFY(nodeRunning(host));
        // The first check reads what the simulator has recorded; this one looks at the process
        // behind it. JSON keeps the number as a double, hence the conversion.
        QVERIFY(process_checks::isRunning(
            qint64(host.state().value(u"node"_qs).toObject().value(u"processId"_qs).toDouble())));
        QVERIFY(!ClockCheckService::isMonitoringPaused());
    }
}

void GridLoomServiceTest::startRefusedByClock_data() {
    QTest::addColumn<QString>("answer");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");
    // The exit code is 0 in the first two rows, so the state inside the answer is what refuses the
    // start. A clock that could not be verified counts as much as one that is known to be wrong.
    QTest::newRow("skewed")
        << R"({"state":"skewed","message":"Clock is 9 s off.","offset_seconds":9})" << 0
        << "Clock is 9 s off.";
    QTest::newRow("unverified")
        << R"({"state":"unverified","message":"No time source.","offset_seconds":0})" << 0
        << "No time source.";
    // Text that is not JSON must not let the start go on. The expected message is taken from the
    // result class, so its wording is defined in one place.
    QTest::newRow("no usable answer")
        << "garbage" << 1 << ClockCheckResult::noUsableAnswer().message();
}

void GridLoomServiceTest::startRefusedByClock() {
    QFETCH(QString, answer);
    QFETCH(int, exitCode);
    QFETCH(QString, message);
    SimHost host(SimHost::Preset::Installed);
    setClockAnswer(host, answer + QLatin1Char('\n'), exitCode);
    bool refusedByClock = false;
    QString text;
    // The exception is caught by its type inside the coroutine: any other one would leave it and
    // make the outer call fail. The lambda is kept in a variable because the coroutine uses its
    // captures by reference, and they have to live until the coroutine ends.
    auto run = [&]() -> QCoro::Task<> {
        try {
            co_await GridLoomService::startGridLoom();
        } catch (const ClockCheckException &e) {
            refusedByClock = true;
            text = e.text();
        }
    };
    const auto started = coro_test::await(run());
    QVERIFY2(started.completed(), qPrintable(started.describe()));
    QVERIFY(refusedByClock);
    QCOMPARE(text, message);
    // WSL booted for the check, and then left alone: neither shut down nor started again
    QCOMPARE(ownCommands(host), (QStringList{"wsl --exec true", "wsl " + clockCheck.join(' ')}));
    QVERIFY(host.commands(QStringLiteral("powershell")).isEmpty());
    QVERIFY(!ClockCheckService::isMonitoringPaused());
}

void GridLoomServiceTest::startWithFailingNodeClientCompletes() {
    SimHost host(SimHost::Preset::Installed);
    // The fault matches the argument start alone, so the clock check, which runs the same client,
    // still succeeds and the start gets as far as its window.
    host.addFault(SimHost::Fault("gridloom")
                      .args({"start"})
                      .exitCode(1)
                      .standardError("Error: cannot reach the network\n"));
    const auto started = coro_test::await(GridLoomService::startGridLoom());
    // What happens to the client inside the window is not passed on: once the window has closed
    // normally, the start completes. A caller who needs to know whether the node runs has to ask
    // for its status, as below.
    QVERIFY2(started.completed(), qPrintable(started.describe()));
    QVERIFY(!nodeRunning(host));
    const auto status = coro_test::await(GridLoomService::getGridLoomStatus());
    QCOMPARE(*status.value, QStringLiteral("Node status: stopped"));
}

void GridLoomServiceTest::startPausesMonitoringUntilTheEnd() {
    SimHost host(SimHost::Preset::Installed);
    // Slows powershell down by 1.5 seconds. With a sample every 200 ms that leaves room for about
    // seven, of which the check below demands only three, so a slow machine does not fail it.
    host.addFault(SimHost::Fault("powershell").delayMs(1500));
    QList<bool> pausedWhileRunning;
    QTimer probe;
    // The timer can only fire because the wait runs the event loop. Samples are also taken while
    // the clock is checked and WSL restarts, so the pause has to cover these steps too and not
    // just the window.
    QObject::connect(&probe, &QTimer::timeout,
                     [&] { pausedWhileRunning << ClockCheckService::isMonitoringPaused(); });
    probe.start(200);
    const auto started = coro_test::await(GridLoomService::startGridLoom());
    probe.stop();
    QVERIFY2(started.completed(), qPrintable(started.describe()));
    QVERIFY(pausedWhileRunning.size() >= 3);
    QVERIFY(!pausedWhileRunning.contains(false));
    QVERIFY(!ClockCheckService::isMonitoringPaused());
}

void GridLoomServiceTest::startAndStopWithoutPowershell() {
    SimHost host(SimHost::Preset::Installed);
    host.setToolMissing(QStringLiteral("powershell"));
    // The start fails only at its last step, when the monitoring is already paused. The pause has
    // to end on this path as well, or the clock would stay unwatched.
    const auto started = coro_test::await(GridLoomService::startGridLoom());
    QVERIFY2(started.threw() && !started.error.isEmpty(), qPrintable(started.describe()));
    QVERIFY(!ClockCheckService::isMonitoringPaused());
    // Drops the commands of the failed start, so that the last check sees only what the stop did.
    host.clearLog();
    const auto stopped = coro_test::await(GridLoomService::stopGridLoom());
    QVERIFY2(stopped.threw() && !stopped.error.isEmpty(), qPrintable(stopped.describe()));
    QVERIFY(!ClockCheckService::isMonitoringPaused());
    // A powershell that cannot be started ends the stop before the shutdown. One that ran and
    // failed does not, as the second row of stop() shows.
    QVERIFY(host.commands(QStringLiteral("wsl")).isEmpty()); // nothing after the window
}

void GridLoomServiceTest::stop_data() {
    QTest::addColumn<bool>("windowFails");
    QTest::newRow("node stops") << false;
    QTest::newRow("window fails: WSL is shut down anyway") << true;
}

void GridLoomServiceTest::stop() {
    QFETCH(bool, windowFails);
    SimHost host(SimHost::Preset::Installed);
    // The node has to be running first, or the later checks that it has stopped would prove
    // nothing. The fault is added only after this, because it would hit the window of the start
    // too.
    QVERIFY(coro_test::await(GridLoomService::startGridLoom()).completed());
    QVERIFY(nodeRunning(host));
    host.clearLog();
    if (windowFails)
        host.addFault(SimHost::Fault("powershell").exitCode(1).standardError("no"));
    const auto stopped = coro_test::await(GridLoomService::stopGridLoom());
    // The stop completes even when its window failed: the error is not reported, and the shutdown
    // is carried out all the same.
    QVERIFY2(stopped.completed(), qPrintable(stopped.describe()));
    QCOMPARE(ownCommands(host),
             (QStringList{"powershell -Command " + stopWindow, "wsl --shutdown"}));
    QVERIFY(!nodeRunning(host)); // the shutdown stops the node in either case
    const QJsonArray distros = host.state()[QStringLiteral("distros")].toArray();
    QCOMPARE(distros.first()[QStringLiteral("state")].toString(), QStringLiteral("Stopped"));
    // Tells the two ways apart: the client gets its stop command only if the window worked. In the
    // other row the node ends through the shutdown alone.
    QCOMPARE(host.commands(QStringLiteral("gridloom")).contains(QStringList{"stop"}), !windowFails);
    QVERIFY(!ClockCheckService::isMonitoringPaused());
}

// Provides a main() with a QCoreApplication, so the tests run without a display. The moc file has
// to be included after the class, because Q_OBJECT is used in a source file and not in a header.
QTEST_GUILESS_MAIN(GridLoomServiceTest)
#include "tst_gridloom_service.moc"
