// The fault matrix: every operation of the services, against every fault the simulated host can
// put in the way: of a tool (missing, hanging, crashing, undecodable output, exit codes 1 and -1,
// a declined elevation prompt, full output pipes) and of the PC (an unset environment variable,
// a missing or unwritable folder, an unreadable file). Each cell names the answer or the error
// the operation gives; none may crash, none may wait beyond its time limit, none may leave a
// program running or clock monitoring paused. Operations without a time limit (the visible
// windows of the set-up and of the node, which wait as long as the user takes) are not put against
// the hang. hiddenSetUpCommandHung and hiddenNodeCommandHung put each hidden command of the set-up
// and of the node's control against a hang of its own.

#include "coro_harness.h"
#include "platform/process.h"
#include "process_checks.h"
#include "record_fixtures.h"
#include "services/clock_check_service.h"
#include "services/gridloom_service.h"
#include "services/time_limits.h"
#include "services/windows_features_service.h"
#include "services/wsl_config_service.h"
#include "services/wsl_service.h"
#include "simhost.h"

#include <QDir>
#include <QJsonObject>
#include <QtTest>

#include <algorithm>
#include <csignal>
#include <functional>

using namespace std::chrono_literals;

namespace {

// The limit of the commands that have one, while a cell puts them against a hang; the other
// cells give them room enough for a flood under the sanitizers.
constexpr auto hangLimit = 1500ms;
constexpr auto roomyLimit = 30s;

// The folder that the wallet backup copies into: it exists on every simulated PC of the matrix.
const QString backupFolder = QStringLiteral("C:\\Users\\demo\\Backups");

QString describeBool(bool value) {
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

QString describeClock(const ClockCheckResult &result) {
    if (result == ClockCheckResult::wslUnavailable()) {
        return QStringLiteral("clock: WSL unavailable");
    }
    if (result == ClockCheckResult::noUsableAnswer()) {
        return QStringLiteral("clock: no usable answer");
    }
    if (result == ClockCheckResult::stopped()) {
        return QStringLiteral("clock: stopped");
    }
    return QStringLiteral("clock: ") + result.state();
}

// Whether the process has ended and only waits for its parent to collect it.
bool isZombie(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) {
        return true; // gone
    }
    const QByteArray text = stat.readAll();
    const qsizetype end = text.lastIndexOf(')');
    return end >= 0 && text.mid(end + 2, 1) == "Z";
}

// The beginning of the error of a command killed at the hang limit: the command as it starts.
QString hung(const QString &commandStart) {
    return QStringLiteral("The command ") + commandStart;
}

QString describeText(const QString &text) {
    return text;
}

// Runs the named operation to its end and describes what it gave: its value, "done", or
// "error: TEXT".
using Operation = std::function<QString(qint64 &elapsedMs)>;

template<typename T, typename Describe>
QString outcome(QCoro::Task<T> task, Describe describe, qint64 &elapsedMs) {
    const auto awaited = coro_test::await(std::move(task), 45s);
    elapsedMs = awaited.elapsedMs;
    if (awaited.threw()) {
        return QStringLiteral("error: ") + awaited.error;
    }
    if (!awaited.completed()) {
        return QStringLiteral("(did not end)");
    }
    if constexpr (std::is_void_v<T>) {
        return QStringLiteral("done");
    } else {
        return describe(*awaited.value);
    }
}

template<typename T> QString done(QCoro::Task<T> task, qint64 &elapsedMs) {
    return outcome(std::move(task), describeText, elapsedMs);
}

const QMap<QString, Operation> &operations() {
    static const QMap<QString, Operation> all{
        // probes
        {QStringLiteral("isWSLInstalled"),
         [](qint64 &ms) { return outcome(WSLService::isWSLInstalled(), describeBool, ms); }},
        {QStringLiteral("isGridLoomInstalled"),
         [](qint64 &ms) {
             return outcome(GridLoomService::isGridLoomInstalled(), describeBool, ms);
         }},
        {QStringLiteral("isRootUser"),
         [](qint64 &ms) { return outcome(WSLConfigService::isRootUser(), describeBool, ms); }},
        {QStringLiteral("hasMirroredNetworking"),
         [](qint64 &ms) {
             return outcome(WSLConfigService::hasMirroredNetworking(), describeBool, ms);
         }},
        // the set-up
        {QStringLiteral("checkWindowsFeatures"),
         [](qint64 &ms) {
             return outcome(WindowsFeaturesService::checkWindowsFeatures(), describeBool, ms);
         }},
        {QStringLiteral("installWSL"),
         [](qint64 &ms) { return done(WSLService::installWSL(), ms); }},
        {QStringLiteral("listDistributions"),
         [](qint64 &ms) {
             return outcome(
                 WSLService::listDistributions(),
                 [](const QStringList &names) { return names.join(QLatin1Char(',')); }, ms);
         }},
        {QStringLiteral("getLatestUbuntuVersion"),
         [](qint64 &ms) {
             return outcome(
                 WSLService::getLatestUbuntuVersion(),
                 [](const std::optional<QString> &name) {
                     return name.value_or(QStringLiteral("(none)"));
                 },
                 ms);
         }},
        {QStringLiteral("setDefaultDistribution"),
         [](qint64 &ms) {
             return done(WSLService::setDefaultDistribution(QStringLiteral("Ubuntu-24.04")), ms);
         }},
        {QStringLiteral("configureWSL"),
         [](qint64 &ms) { return done(WSLConfigService::configureWSL(), ms); }},
        {QStringLiteral("installGridLoom"),
         [](qint64 &ms) { return done(GridLoomService::installGridLoom(), ms); }},
        // the node
        {QStringLiteral("getGridLoomStatus"),
         [](qint64 &ms) { return done(GridLoomService::getGridLoomStatus(), ms); }},
        {QStringLiteral("walletExists"),
         [](qint64 &ms) { return outcome(GridLoomService::walletExists(), describeBool, ms); }},
        {QStringLiteral("authenticationSignatureExists"),
         [](qint64 &ms) {
             return outcome(GridLoomService::authenticationSignatureExists(), describeBool, ms);
         }},
        {QStringLiteral("enableStartup"),
         [](qint64 &ms) { return done(GridLoomService::enableStartup(), ms); }},
        {QStringLiteral("disableStartup"),
         [](qint64 &ms) { return done(GridLoomService::disableStartup(), ms); }},
        {QStringLiteral("backupWallet"),
         [](qint64 &ms) {
             return outcome(
                 GridLoomService::backupWallet(backupFolder),
                 [](const WalletBackup &backup) { return backup.summary(); }, ms);
         }},
        {QStringLiteral("setGridLoomPrice"),
         [](qint64 &ms) {
             return done(GridLoomService::setGridLoomPrice(QStringLiteral("0.75")), ms);
         }},
        {QStringLiteral("startGridLoom"),
         [](qint64 &ms) { return done(GridLoomService::startGridLoom(), ms); }},
        {QStringLiteral("stopGridLoom"),
         [](qint64 &ms) { return done(GridLoomService::stopGridLoom(), ms); }},
        {QStringLiteral("updateGridLoom"),
         [](qint64 &ms) { return done(GridLoomService::updateGridLoom(), ms); }},
        // the clock
        {QStringLiteral("clock check"),
         [](qint64 &ms) { return outcome(ClockCheckService::check(), describeClock, ms); }},
        {QStringLiteral("clock monitoring"),
         [](qint64 &ms) { return outcome(ClockCheckService::checkRunning(), describeClock, ms); }},
    };
    return all;
}

// The faults of a tool, each applied to every invocation of it (inside the visible windows too).
enum class Fault {
    None,
    Missing,
    Hang,
    Crash,
    Undecodable,
    ExitOne,
    ExitMinusOne,
    DeclinedElevation, // the user answers No to every elevation prompt
    FullPipes,         // first 4 MiB of blank lines on each stream, 64 times what a pipe
                       // holds (8 MiB in all), then the normal answer
};

const char *faultName(Fault fault) {
    static const char *const names[] = {
        "no fault",           "missing",     "hanging",      "crashing",
        "undecodable output", "exit code 1", "exit code -1", "declined elevation",
        "full pipes"};
    return names[int(fault)];
}

void apply(SimHost &host, const QString &tool, Fault fault) {
    SimHost::Fault toolFault(tool);
    switch (fault) {
    case Fault::None:
        return;
    case Fault::Missing:
        toolFault.missing();
        break;
    case Fault::Hang:
        toolFault.hang();
        break;
    case Fault::Crash:
        toolFault.crash();
        break;
    case Fault::Undecodable:
        // Not UTF-8 and not UTF-16LE: "\xC3(\xFF\xFE" then a line feed
        toolFault.standardOutputBytes(QByteArray::fromBase64("wyj//go=")).exitCode(0);
        break;
    case Fault::ExitOne:
        toolFault.standardError(QStringLiteral("boom")).exitCode(1);
        break;
    case Fault::ExitMinusOne:
        toolFault.exitCode(-1);
        break;
    case Fault::DeclinedElevation:
        host.editState([](QJsonObject &state) {
            state[QStringLiteral("elevation")] = QStringLiteral("decline");
        });
        return;
    case Fault::FullPipes:
        toolFault.flood(4 * 1024 * 1024);
        break;
    }
    host.addFault(toolFault);
}

using Preset = SimHost::Preset;

// One row of a table: an operation on a simulated PC, and one expected cell per column. A cell
// is the answer, or "error: " and the beginning of the error's text; a null cell is not run.
struct Row {
    const char *operation;
    Preset preset;
    QStringList cells;
};

// Makes the simulated PC of a cell, with the backup folder in place.
std::unique_ptr<SimHost> makeHost(Preset preset) {
    auto host = std::make_unique<SimHost>(preset);
    if (!QDir().mkpath(host->drivePath(backupFolder))) {
        qFatal("cannot make the backup folder");
    }
    return host;
}

// Runs the operation and checks its outcome against the cell, and what no operation may leave
// behind: a program still running, or clock monitoring paused.
void setLimits(bool hangs) {
    const std::chrono::milliseconds limit = hangs ? hangLimit : roomyLimit;
    services::probeTimeLimit = limit;
    services::commandTimeLimit = limit;
    services::wslUpdateTimeLimit = limit;
    services::configurationScriptTimeLimit = limit;
    ClockCheckService::setCommandLimit(limit);
}

void runCell(const SimHost &host, const QString &operation, const QString &expected, bool hangs) {
    setLimits(hangs);
    ClockCheckService::setCommandLimit(hangs ? hangLimit : roomyLimit);
    qint64 elapsedMs = 0;
    QVERIFY2(operations().contains(operation), qPrintable(operation));
    InstalledRecord installed;
    const QString answer = operations().value(operation)(elapsedMs);
    const QDateTime ended = QDateTime::currentDateTime();
    if (expected.startsWith(QStringLiteral("error: "))) {
        QVERIFY2(answer.startsWith(expected), qPrintable(answer));
    } else if (expected.endsWith(QStringLiteral("..."))) { // the rest is the platform's own text
        QVERIFY2(answer.startsWith(expected.chopped(3)), qPrintable(answer));
    } else {
        QCOMPARE(answer, expected);
    }
    if (hangs) {
        // Each hung command was stopped at its limit, measured from its own start, and the
        // operation ended soon after the last one (whatever ran before it, however slowly).
        const platform::CommandEntry *lastHung = nullptr;
        for (const platform::CommandEntry &entry : installed.record.entries()) {
            if (entry.outcome == platform::CommandOutcome::TimedOut) {
                QVERIFY2(entry.durationMs >= hangLimit.count() &&
                             entry.durationMs < hangLimit.count() + 3000,
                         qPrintable(entry.headerLine()));
                lastHung = &entry;
            }
        }
        QVERIFY2(lastHung, "no command was stopped at its limit");
        const qint64 afterHung = lastHung->started.addMSecs(lastHung->durationMs).msecsTo(ended);
        QVERIFY2(afterHung < 3000, qPrintable(QString::number(afterHung)));
        // ... and none of the programs it started runs on
        for (const SimLogEntry &entry : host.log()) {
            QTRY_VERIFY2(
                ::kill(pid_t(entry.pid), 0) != 0 || isZombie(entry.pid),
                qPrintable(entry.tool + QLatin1Char(' ') + entry.args.join(QLatin1Char(' '))));
        }
    }
    QVERIFY(!ClockCheckService::isMonitoringPaused());
    process_checks::waitUntilEveryProcessIsReaped(5000);
}

} // namespace

class FaultMatrixTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void init() { process_checks::failWhenARunningProcessIsDestroyed(); }
    void toolFaults_data();
    void toolFaults();
    void environmentFaults_data();
    void environmentFaults();
    void profileFaults_data();
    void profileFaults();
    void hiddenSetUpCommandHung_data();
    void hiddenSetUpCommandHung();
    void hiddenNodeCommandHung_data();
    void hiddenNodeCommandHung();

private:
    QList<std::chrono::milliseconds> _limits;
};

void FaultMatrixTest::initTestCase() {
    _limits = {services::probeTimeLimit, services::commandTimeLimit, services::wslUpdateTimeLimit,
               services::configurationScriptTimeLimit, ClockCheckService::commandLimit()};
}

void FaultMatrixTest::cleanupTestCase() {
    services::probeTimeLimit = _limits.at(0);
    services::commandTimeLimit = _limits.at(1);
    services::wslUpdateTimeLimit = _limits.at(2);
    services::configurationScriptTimeLimit = _limits.at(3);
    ClockCheckService::setCommandLimit(_limits.at(4));
}

void FaultMatrixTest::toolFaults_data() {
    QTest::addColumn<QString>("tool");
    QTest::addColumn<QString>("operation");
    QTest::addColumn<Preset>("preset");
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<QString>("expected");

    const QString noLimit;     // not run: the operation has no time limit
    const QString noElevation; // not run: the operation asks for no administrator rights
    const auto addTable = [](const QString &tool, const QList<Fault> &columns,
                             const QList<Row> &rows) {
        for (const Row &row : rows) {
            Q_ASSERT(row.cells.size() == columns.size());
            for (qsizetype i = 0; i < columns.size(); ++i) {
                if (row.cells.at(i).isNull()) {
                    continue;
                }
                QTest::addRow("%s, %s %s", row.operation, faultName(columns.at(i)),
                              qPrintable(tool))
                    << tool << QString::fromLatin1(row.operation) << row.preset << columns.at(i)
                    << row.cells.at(i);
            }
        }
    };
    const QList<Fault> toolColumns{Fault::None,         Fault::Missing,     Fault::Hang,
                                   Fault::Crash,        Fault::Undecodable, Fault::ExitOne,
                                   Fault::ExitMinusOne, Fault::FullPipes};

    // wsl. The PCs: Installed is WSL with Ubuntu-24.04 as the default distribution, stopped, and
    // the node client with its wallet; Wsl lacks the node client.
    const QString couldNotStart = QStringLiteral("Could not start wsl");
    const QString crashed = QStringLiteral("wsl ended abnormally");
    const QString list = QStringLiteral("error: Failed to list WSL distributions: ");
    const QString latest = QStringLiteral("error: Failed to get latest Ubuntu version: ") +
                           list.mid(QStringLiteral("error: ").size());
    const QString setDefault = QStringLiteral("error: Failed to set default distribution: ");
    const QString unavailable = QStringLiteral("clock: WSL unavailable");
    const QString features = QStringLiteral("error: Failed to check Windows features: ");
    const QString installWsl = QStringLiteral("error: Failed to install WSL: ");
    const QString notRoot =
        QStringLiteral("error: Password is required to configure WSL when not running as root");
    const QString notFound = QStringLiteral(
        "error: Installation failed: the GridLoom client was not found after installation");
    const QString status = QStringLiteral("error: Failed to get GridLoom status: ");
    const QString backup = QStringLiteral("error: Failed to backup wallet: ");
    const QString backedUp = QStringLiteral("backed up to ") + backupFolder;
    const QString price = QStringLiteral("error: Failed to set GridLoom price: ");
    const QString clockRefused = QStringLiteral("error: Unable to verify the Ubuntu/WSL clock.");
    const QString noAnswer = QStringLiteral("error: The node clock could not be verified.");
    // The status text keeps bytes that are not text as replacement characters; wsl's listing is
    // UTF-16LE, whose code units any bytes are (the odd last byte dropped).
    const QString garbage = QStringLiteral("\uFFFD(\uFFFD\uFFFD");
    const QString garbageListing = QStringLiteral("\u28C3\uFEFF");
    const QString e = QStringLiteral("error: ");
    // clang-format off
    addTable(QStringLiteral("wsl"), toolColumns, {
        //                          none / missing / hang / crash / undecodable / exit 1 / exit -1 / full pipes
        {"isWSLInstalled", Preset::Installed,
         {"true", "false", "false", "false", "true", "false", "false", "true"}},
        {"isGridLoomInstalled", Preset::Installed,
         {"true", "false", "false", "false", "true", "false", "false", "true"}},
        {"isRootUser", Preset::Installed,
         {"true", "false", "false", "false", "false", "false", "false", "true"}},
        {"checkWindowsFeatures", Preset::Installed, // a failing quick check runs the script
         {"true", features + couldNotStart, features + hung("wsl --status"), features + crashed,
          "true", "true", "true", "true"}},
        {"installWSL", Preset::Installed, // the windows' outcome is not examined
         {"done", installWsl + couldNotStart, installWsl + hung("wsl --version"),
          installWsl + crashed, "done", "done", "done", "done"}},
        {"listDistributions", Preset::Installed,
         {"Ubuntu-24.04", list + couldNotStart, list + hung("wsl --list --quiet"), list + crashed,
          garbageListing,
          list + QStringLiteral("boom"), list, "Ubuntu-24.04"}},
        {"getLatestUbuntuVersion", Preset::Installed,
         {"Ubuntu-24.04", latest + couldNotStart, latest + hung("wsl --list --quiet"),
          latest + crashed, "(none)",
          latest + QStringLiteral("boom"), latest, "Ubuntu-24.04"}},
        {"setDefaultDistribution", Preset::Installed,
         {"done", setDefault + couldNotStart, setDefault + hung("wsl --set-default Ubuntu-24.04"),
          setDefault + crashed, "done",
          setDefault + QStringLiteral("boom"), setDefault, "done"}},
        {"configureWSL", Preset::Installed, // wsl's reason, else: not root
         {"done", e + couldNotStart, e + hung("wsl -u root whoami"), e + crashed, notRoot,
          e + QStringLiteral("boom"), notRoot, "done"}},
        {"installGridLoom", Preset::Wsl, // the script runs in a window: only the check tells
         {"done", e + couldNotStart, e + hung("wsl -u root chmod +x"), e + crashed, "done",
          notFound, notFound, "done"}},
        {"getGridLoomStatus", Preset::Installed,
         {"Node status: stopped", e + couldNotStart, e + hung("wsl -u root gridloom status"),
          e + crashed, garbage,
          status + QStringLiteral("boom"), status, "Node status: stopped"}},
        {"walletExists", Preset::Installed,
         {"true", "false", "false", "false", "true", "false", "false", "true"}},
        {"authenticationSignatureExists", Preset::Installed,
         {"true", "false", "false", "false", "true", "false", "false", "true"}},
        {"backupWallet", Preset::Installed, // the drive is looked at first, inside WSL
         {backedUp, e + couldNotStart,
          backup + hung("wsl -u root findmnt -n -o TARGET --target /mnt/c"), e + crashed,
          backup + QStringLiteral("drive C: is not visible to WSL. Restart WSL (or the PC) after "
                                  "attaching the drive, or choose a folder on a local drive."),
          backup + QStringLiteral("boom"), backup, backedUp}},
        {"setGridLoomPrice", Preset::Installed,
         {"done", e + couldNotStart, e + hung("wsl -u root gridloom set --price 0.75"),
          e + crashed, "done", price + QStringLiteral("boom"), price, "done"}},
        // the boot before the clock check is only a wait; the clock check refuses the start
        {"startGridLoom", Preset::Installed,
         {"done", clockRefused, clockRefused, clockRefused, clockRefused, noAnswer, noAnswer,
          "done"}},
        // the shutdown after the window is not examined; a hung wsl hangs in the window first
        {"stopGridLoom", Preset::Installed,
         {"done", e + couldNotStart, noLimit, e + crashed, "done", "done", "done", "done"}},
        {"updateGridLoom", Preset::Installed, // wsl runs inside the window alone
         {"done", "done", noLimit, "done", "done", "done", "done", "done"}},
        {"clock check", Preset::Installed,
         {"clock: ok", unavailable, unavailable, unavailable, unavailable,
          "clock: no usable answer", "clock: no usable answer", "clock: ok"}},
        // undecodable: the listings read as UTF-16LE hold no running default distribution
        {"clock monitoring", Preset::Installed,
         {"clock: stopped", unavailable, unavailable, unavailable, "clock: stopped", unavailable,
          unavailable, "clock: stopped"}},
    });

    // powershell, outside and inside the windows. No operation that runs it has a time limit:
    // the windows wait for the user and for the downloads. Fresh is a PC without WSL and with
    // both features disabled, so that the features check runs its script.
    const QString couldNotStartPs = QStringLiteral("Could not start powershell");
    const QString crashedPs = QStringLiteral("powershell ended abnormally");
    const QString noResult = features + QStringLiteral("Failed to run setup script");
    const QString upgrade = QStringLiteral("error: Failed to upgrade GridLoom: ");
    const QString installFailed = QStringLiteral("error: Installation failed with exit code ");
    addTable(QStringLiteral("powershell"),
             {Fault::None, Fault::Missing, Fault::Hang, Fault::Crash, Fault::Undecodable,
              Fault::ExitOne, Fault::ExitMinusOne, Fault::DeclinedElevation, Fault::FullPipes}, {
        //                    none / missing / hang / crash / undecodable / exit 1 / exit -1 / declined / full pipes
        {"checkWindowsFeatures", Preset::Fresh, // "false": restart, the features were enabled
         {"false", features + couldNotStartPs, features + hung("powershell -NoProfile"),
          features + crashedPs, "false", noResult, noResult, noResult, "false"}},
        {"installWSL", Preset::Fresh, // the windows' outcome is not examined
         {"done", installWsl + couldNotStartPs, noLimit, installWsl + crashedPs, "done", "done",
          "done", "done", "done"}},
        {"installGridLoom", Preset::Wsl,
         {"done", e + couldNotStartPs, noLimit, e + crashedPs, notFound, installFailed + "1",
          installFailed + "-1", noElevation, "done"}},
        {"startGridLoom", Preset::Installed,
         {"done", e + couldNotStartPs, noLimit, e + crashedPs, "done", "done", "done", noElevation,
          "done"}},
        {"stopGridLoom", Preset::Installed,
         {"done", e + couldNotStartPs, noLimit, e + crashedPs, "done", "done", "done", noElevation,
          "done"}},
        {"updateGridLoom", Preset::Installed,
         {"done", e + couldNotStartPs, noLimit, e + crashedPs, "done", upgrade + "boom", upgrade,
          noElevation, "done"}},
    });

    // icacls and attrib: the wallet backup's permission steps after the verified copy. Whatever
    // goes wrong there keeps the backup and tells what could not be set.
    for (const QString &tool : {QStringLiteral("icacls"), QStringLiteral("attrib")}) {
        const QString notSet = backedUp + QStringLiteral("; permissions not set: ") + tool +
                               QStringLiteral(": ");
        addTable(tool, toolColumns, {
            //         none / missing / hang / crash / undecodable / exit 1 / exit -1 / full pipes
            {"backupWallet", Preset::Installed,
             {backedUp, notSet + QStringLiteral("Could not start ") + tool + QStringLiteral("..."),
              notSet + QStringLiteral("The command ") + tool + QStringLiteral("..."),
              notSet + tool + QStringLiteral(" ended abnormally (it crashed or was stopped)"),
              backedUp, notSet + QStringLiteral("boom"), notSet + QStringLiteral("exit code -1"),
              backedUp}},
        });
    }
    // clang-format on
}

void FaultMatrixTest::toolFaults() {
    QFETCH(QString, tool);
    QFETCH(QString, operation);
    QFETCH(Preset, preset);
    QFETCH(Fault, fault);
    QFETCH(QString, expected);
    const std::unique_ptr<SimHost> host = makeHost(preset);
    apply(*host, tool, fault);
    runCell(*host, operation, expected, fault == Fault::Hang);
}

void FaultMatrixTest::environmentFaults_data() {
    QTest::addColumn<QString>("operation");
    QTest::addColumn<Preset>("preset");
    QTest::addColumn<QStringList>("variables"); // the variables it reads
    QTest::addColumn<QString>("folder");        // the folder it writes into
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("expected");

    const QString temp = QStringLiteral("C:\\Users\\demo\\AppData\\Local\\Temp");
    const QString startup = QStringLiteral(
        "C:\\Users\\demo\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\Startup");
    // Without TMP and TEMP the temporary directory is the profile folder, as on Windows.
    const QStringList tempVariables{QStringLiteral("TMP"), QStringLiteral("TEMP")};
    const QString features = QStringLiteral("error: Failed to check Windows features: ");
    const auto notWritten = [](const QString &folder, const char *file) {
        return QStringLiteral("error: Could not write ") + folder + QLatin1Char('\\') +
               QLatin1String(file);
    };
    const QString noAppData = QStringLiteral("error: Could not find APPDATA environment variable");
    const QString backup = QStringLiteral("error: Failed to backup wallet: ");
    const QString backedUp = QStringLiteral("backed up to ") + backupFolder;

    struct EnvironmentRow {
        const char *operation;
        Preset preset;
        QStringList variables;
        QString folder;
        QString none, unset, missing, unwritable;
    };
    // clang-format off
    const QList<EnvironmentRow> rows{
        //                                                 none / variables unset / folder missing / folder unwritable
        {"checkWindowsFeatures", Preset::Fresh, tempVariables, temp,
         // (the result file, emptied before the elevated window opens)
         "false", "false", features + notWritten(temp, "wsl_features_output.txt").mid(7),
         features + notWritten(temp, "wsl_features_output.txt").mid(7)},
        {"configureWSL", Preset::Installed, tempVariables, temp,
         "done", "done", notWritten(temp, "configure_wsl.sh"), notWritten(temp, "configure_wsl.sh")},
        {"installGridLoom", Preset::Wsl, tempVariables, temp,
         "done", "done", notWritten(temp, "install_gridloom.sh"),
         notWritten(temp, "install_gridloom.sh")},
        {"enableStartup", Preset::Installed, {QStringLiteral("APPDATA")}, startup,
         "done", noAppData, notWritten(startup, "gridloom.bat"), notWritten(startup, "gridloom.bat")},
        {"disableStartup", Preset::Installed, {QStringLiteral("APPDATA")}, startup,
         "done", noAppData, "done", "done"},
        // the simulated process token that names the user in the access grant; without it the
        // grant names the user by name
        {"backupWallet", Preset::Installed, {QStringLiteral("ORVANE_SIM_USER_SID")},
         backupFolder, backedUp, backedUp,
         backup + QStringLiteral("the folder ") + backupFolder + QStringLiteral(" does not exist"),
         backup + QStringLiteral("cp: cannot create directory")},
    };
    // clang-format on
    for (const EnvironmentRow &row : rows) {
        const QList<std::pair<const char *, QString>> cells{{"no fault", row.none},
                                                            {"variables unset", row.unset},
                                                            {"folder missing", row.missing},
                                                            {"folder unwritable", row.unwritable}};
        for (const auto &[fault, expected] : cells) {
            QTest::addRow("%s, %s", row.operation, fault)
                << QString::fromLatin1(row.operation) << row.preset << row.variables << row.folder
                << QString::fromLatin1(fault) << expected;
        }
    }
}

void FaultMatrixTest::environmentFaults() {
    QFETCH(QString, operation);
    QFETCH(Preset, preset);
    QFETCH(QStringList, variables);
    QFETCH(QString, folder);
    QFETCH(QString, fault);
    QFETCH(QString, expected);
    const std::unique_ptr<SimHost> host = makeHost(preset);
    QList<std::pair<QByteArray, std::optional<QByteArray>>> saved;
    const auto restore = qScopeGuard([&saved] {
        for (const auto &[name, value] : saved) {
            if (value) {
                qputenv(name.constData(), *value);
            } else {
                qunsetenv(name.constData());
            }
        }
    });
    if (fault == QStringLiteral("variables unset")) {
        for (const QString &variable : variables) {
            const QByteArray name = variable.toLatin1();
            saved.append({name, qEnvironmentVariableIsSet(name.constData())
                                    ? std::optional(qgetenv(name.constData()))
                                    : std::nullopt});
            qunsetenv(name.constData());
        }
    } else if (fault == QStringLiteral("folder missing")) {
        QVERIFY(QDir(host->drivePath(folder)).removeRecursively());
    } else if (fault == QStringLiteral("folder unwritable")) {
        host->makeFolderUnwritable(folder);
    }
    runCell(*host, operation, expected, false);
}

void FaultMatrixTest::hiddenSetUpCommandHung_data() {
    QTest::addColumn<QString>("operation");
    QTest::addColumn<SimHost::Fault>("command"); // the one command that hangs
    QTest::addColumn<QString>("expected");

    const QString wsl = QStringLiteral("wsl");
    const QString limit = QStringLiteral(" did not finish within 1.5 seconds and was stopped");
    const QString features = QStringLiteral("error: Failed to check Windows features: ");
    const auto row = [&](const char *name, const char *operation, const SimHost::Fault &command,
                         const QString &expected) {
        QTest::newRow(name) << QString::fromLatin1(operation) << command << expected;
    };
    const auto wslFault = [&](const QStringList &prefix) {
        return SimHost::Fault(wsl).argsPrefix(prefix);
    };
    const QString temp = QStringLiteral("/mnt/c/Users/demo/AppData/Local/Temp/");
    row("features: wsl --status", "checkWindowsFeatures", wslFault({QStringLiteral("--status")}),
        features + hung(QStringLiteral("wsl --status")) + limit);
    row("features: the install state", "checkWindowsFeatures",
        SimHost::Fault(QStringLiteral("powershell"))
            .argsPrefix({QStringLiteral("-NoProfile"), QStringLiteral("-NonInteractive"),
                         QStringLiteral("-Command")}),
        features +
            hung(QStringLiteral("powershell -NoProfile -NonInteractive -Command \"$v = "
                                "Get-CimInstance -ClassName Win32_OptionalFeature -Filter "
                                "\"Name='VirtualMachinePlatform'\"; $w...\"")) +
            limit);
    row("WSL: wsl --version", "installWSL", wslFault({QStringLiteral("--version")}),
        QStringLiteral("error: Failed to install WSL: ") + hung(QStringLiteral("wsl --version")) +
            limit);
    row("listing", "listDistributions", wslFault({QStringLiteral("--list")}),
        QStringLiteral("error: Failed to list WSL distributions: ") +
            hung(QStringLiteral("wsl --list --quiet")) + limit);
    row("default distribution", "setDefaultDistribution",
        wslFault({QStringLiteral("--set-default")}),
        QStringLiteral("error: Failed to set default distribution: ") +
            hung(QStringLiteral("wsl --set-default Ubuntu-24.04")) + limit);
    row("configuration: whoami (boots the distribution)", "configureWSL",
        wslFault({QStringLiteral("-u"), QStringLiteral("root"), QStringLiteral("whoami")}),
        QStringLiteral("error: ") + hung(QStringLiteral("wsl -u root whoami")) + limit);
    row("configuration: the update", "configureWSL", wslFault({QStringLiteral("--update")}),
        QStringLiteral("error: ") + hung(QStringLiteral("wsl --update --pre-release")) + limit);
    row("configuration: the default version", "configureWSL",
        wslFault({QStringLiteral("--set-default-version")}),
        QStringLiteral("error: ") + hung(QStringLiteral("wsl --set-default-version 2")) + limit);
    row("configuration: chmod", "configureWSL",
        wslFault({QStringLiteral("-u"), QStringLiteral("root"), QStringLiteral("chmod")}),
        QStringLiteral("error: ") +
            hung(QStringLiteral("wsl -u root chmod +x ") + temp +
                 QStringLiteral("configure_wsl.sh")) +
            limit);
    row("configuration: the script", "configureWSL",
        wslFault({QStringLiteral("-u"), QStringLiteral("root"), QStringLiteral("bash")}),
        QStringLiteral("error: ") +
            hung(QStringLiteral("wsl -u root bash ") + temp + QStringLiteral("configure_wsl.sh")) +
            limit);
    row("configuration: the shutdown", "configureWSL", wslFault({QStringLiteral("--shutdown")}),
        QStringLiteral("error: ") + hung(QStringLiteral("wsl --shutdown")) + limit);
    row("node client: chmod", "installGridLoom",
        wslFault({QStringLiteral("-u"), QStringLiteral("root"), QStringLiteral("chmod")}),
        QStringLiteral("error: ") +
            hung(QStringLiteral("wsl -u root chmod +x ") + temp +
                 QStringLiteral("install_gridloom.sh")) +
            limit);
    // the probe after the window answers false at its limit
    row("node client: the probe after the window", "installGridLoom",
        wslFault({QStringLiteral("-u"), QStringLiteral("root"), QStringLiteral("which")}),
        QStringLiteral("error: Installation failed: the GridLoom client was not found after "
                       "installation"));
}

void FaultMatrixTest::hiddenSetUpCommandHung() {
    // Every command of the set-up that the user does not see has a time limit: one hung command
    // ends its step with a text naming it and the limit, soon after the limit, and leaves nothing
    // running.
    QFETCH(QString, operation);
    QFETCH(SimHost::Fault, command);
    QFETCH(QString, expected);
    const std::unique_ptr<SimHost> host = makeHost(Preset::Wsl);
    host->addFault(SimHost::Fault(command).hang());
    runCell(*host, operation, expected, true);
    const QList<SimLogEntry> log = host->log();
    QVERIFY2(std::any_of(log.cbegin(), log.cend(),
                         [&](const SimLogEntry &entry) { return command.selects(entry); }),
             "the command meant to hang never ran");
}

void FaultMatrixTest::hiddenNodeCommandHung_data() {
    QTest::addColumn<QString>("operation");
    QTest::addColumn<SimHost::Fault>("command"); // the one command that hangs
    QTest::addColumn<QString>("expected");

    const QString limit = QStringLiteral(" did not finish within 1.5 seconds and was stopped");
    const auto row = [](const char *name, const char *operation, const SimHost::Fault &command,
                        const QString &expected) {
        QTest::newRow(name) << QString::fromLatin1(operation) << command << expected;
    };
    const auto wsl = [](const QStringList &args) {
        return SimHost::Fault(QStringLiteral("wsl")).args(args);
    };
    const auto asRoot = [](const QStringList &args) {
        return SimHost::Fault(QStringLiteral("wsl"))
            .argsPrefix(QStringList{QStringLiteral("-u"), QStringLiteral("root")} + args);
    };
    const QString e = QStringLiteral("error: ");
    row("status", "getGridLoomStatus",
        asRoot({QStringLiteral("gridloom"), QStringLiteral("status")}),
        e + hung(QStringLiteral("wsl -u root gridloom status")) + limit);
    // the probes answer false at their limit
    row("wallet probe", "walletExists", asRoot({QStringLiteral("test"), QStringLiteral("-d")}),
        QStringLiteral("false"));
    row("signature probe", "authenticationSignatureExists",
        asRoot({QStringLiteral("test"), QStringLiteral("-f")}), QStringLiteral("false"));
    row("price", "setGridLoomPrice", asRoot({QStringLiteral("gridloom"), QStringLiteral("set")}),
        e + hung(QStringLiteral("wsl -u root gridloom set --price 0.75")) + limit);
    // the boot is only a wait: past its limit, the start goes on to the clock check
    row("start: the boot", "startGridLoom", wsl({QStringLiteral("--exec"), QStringLiteral("true")}),
        QStringLiteral("done"));
    // the clock check ends at its own limit as WSL unavailable, which refuses the start
    row("start: the clock check", "startGridLoom",
        asRoot({QStringLiteral("gridloom"), QStringLiteral("clock-check")}),
        e + ClockCheckResult::wslUnavailable().message());
    row("start: the shutdown", "startGridLoom", wsl({QStringLiteral("--shutdown")}),
        e + hung(QStringLiteral("wsl --shutdown")) + limit);
    row("start: dbus-launch", "startGridLoom",
        wsl({QStringLiteral("--exec"), QStringLiteral("dbus-launch"), QStringLiteral("true")}),
        e + hung(QStringLiteral("wsl --exec dbus-launch true")) + limit);
    row("stop: the shutdown", "stopGridLoom", wsl({QStringLiteral("--shutdown")}),
        e + hung(QStringLiteral("wsl --shutdown")) + limit);
}

void FaultMatrixTest::hiddenNodeCommandHung() {
    // Every command of the node's control that the user does not see has a time limit: one hung
    // command ends the operation soon after the limit with a text naming it and the limit (a
    // probe answers false), leaves nothing running and clock monitoring resumed.
    QFETCH(QString, operation);
    QFETCH(SimHost::Fault, command);
    QFETCH(QString, expected);
    const std::unique_ptr<SimHost> host = makeHost(Preset::Installed);
    host->addFault(SimHost::Fault(command).hang());
    runCell(*host, operation, expected, true);
    const QList<SimLogEntry> log = host->log();
    QVERIFY2(std::any_of(log.cbegin(), log.cend(),
                         [&](const SimLogEntry &entry) { return command.selects(entry); }),
             "the command meant to hang never ran");
}

void FaultMatrixTest::profileFaults_data() {
    QTest::addColumn<QByteArray>("wslConfig"); // the file's bytes; null: no file
    QTest::addColumn<QString>("profile");      // "unset", "missing folder" or "" (the user's)
    QTest::addColumn<QString>("expected");

    const QByteArray mirrored = "[wsl2]\nnetworkingMode=mirrored\n";
    QTest::newRow("mirrored") << mirrored << QString() << "true";
    QTest::newRow("no file") << QByteArray() << QString() << "false";
    QTest::newRow("profile variable unset") << mirrored << "unset"
                                            << "false";
    QTest::newRow("profile folder missing") << mirrored << "missing folder"
                                            << "false";
    QTest::newRow("file not UTF-8")
        << QByteArray("networkingMode=mirrored\n\xC3(") << QString() << "false";
}

void FaultMatrixTest::profileFaults() {
    QFETCH(QByteArray, wslConfig);
    QFETCH(QString, profile);
    QFETCH(QString, expected);
    SimHost host(SimHost::Preset::Installed);
    if (!wslConfig.isNull()) {
        host.writeWslConfig(wslConfig);
    }
    const QByteArray saved = qgetenv("USERPROFILE");
    const auto restore = qScopeGuard([saved] { qputenv("USERPROFILE", saved); });
    if (profile == QStringLiteral("unset")) {
        qunsetenv("USERPROFILE");
    } else if (profile == QStringLiteral("missing folder")) {
        qputenv("USERPROFILE", "C:\\Users\\nobody-here");
    }
    qint64 elapsedMs = 0;
    QCOMPARE(operations().value(QStringLiteral("hasMirroredNetworking"))(elapsedMs), expected);
}

QTEST_GUILESS_MAIN(FaultMatrixTest)
#include "tst_fault_matrix.moc"
