// The set-up steps' hidden commands, built for Windows and run under Wine against the Windows side
// of the simulated host: the features step from a working folder and a temporary folder whose
// names need quoting (what powershell.exe received for the launch is recorded and run through the
// Linux side's PowerShell by check_features_launch.sh), each hidden command past its time limit,
// wsl's own reasons for a failure in both of its encodings, and an empty distribution listing.

#include "coro_harness.h"
#include "expected_commands.h"
#include "platform/known_folders.h"
#include "record_fixtures.h"
#include "services/time_limits.h"
#include "services/windows_features_service.h"
#include "services/wsl_config_service.h"
#include "services/wsl_service.h"
#include "winsimhost.h"

#include <QDir>
#include <QFile>
#include <QtTest>

#include <windows.h>

using namespace std::chrono_literals;

namespace {

// Where an installed application starts from.
const QString programFolder = QStringLiteral("C:\\Program Files\\Orvane Gridloom Setup");

// Both names must equal those the service uses: the script's path is part of the expected launch
// arguments, and a stale file planted under another result name would still be there at the final
// folder check.
const QString scriptName = QStringLiteral("check_wsl_features.ps1");
const QString resultName = QStringLiteral("wsl_features_output.txt");

// What `wsl --status` prints on a PC with WSL (on standard output, as wsl writes).
const QString wslStatus =
    QStringLiteral("Default Distribution: Ubuntu-24.04\r\nDefault Version: 2\r\n");

// The message that Start-Process prints when the user declines the elevation prompt.
const QString declinedElevation =
    QStringLiteral("Start-Process : This command cannot be run due to the error: The operation "
                   "was canceled by the user.\r\n");

// The text spans several lines and ends in a line break. The expected errors keep the inner breaks
// and drop the last one.
const QString noDistributions =
    QStringLiteral("Windows Subsystem for Linux has no installed distributions.\r\n"
                   "Use 'wsl.exe --list --online' to list available distributions\r\n"
                   "and 'wsl.exe --install <Distro>' to install.\r\n");
const QString noSuchDistribution =
    QStringLiteral("There is no distribution with the supplied name.\r\n"
                   "Error code: Wsl/Service/WSL_E_DISTRO_NOT_FOUND\r\n");
// A localised wsl, whose message needs more than ASCII.
const QString noSuchDistributionLocalised =
    QStringLiteral("Aucune distribution portant le nom indiqu\u00E9 n\u2019a \u00E9t\u00E9 "
                   "trouv\u00E9e.\r\nCode d\u2019erreur : Wsl/Service/WSL_E_DISTRO_NOT_FOUND\r\n");

QStringList installStateQueryArgs() {
    return expected::installStateQueryArgs();
}

// Works on its own copy, so an answer shared between rows stays as it was. An existing field of
// the same name is replaced.
QJsonObject withField(QJsonObject object, const QString &field, const QJsonValue &value) {
    object.insert(field, value);
    return object;
}

// An answer of powershell to exactly these arguments, as the Windows rules split its command line
// (or, with the key "argvPrefix", to arguments that start with these).
QJsonObject powershellAnswer(const QStringList &argv, int exitCode, const QString &stdoutText,
                             const QString &stderrText = {},
                             const QString &key = QStringLiteral("argv")) {
    QJsonObject object = answer(QStringLiteral("powershell"), QString(), exitCode, stdoutText,
                                QStringLiteral("ansi"));
    object.insert(key, QJsonArray::fromStringList(argv));
    object.insert(QStringLiteral("stderr"), stderrText);
    return object;
}

QJsonObject hung(QJsonObject answer) {
    return withField(std::move(answer), QStringLiteral("hang"), true);
}

// Turns the logged JSON array back into a list that can be compared with the expected arguments as
// a whole, in number, order and content. An entry without args gives an empty list.
QStringList argsOf(const QJsonObject &entry) {
    QStringList args;
    for (const QJsonValue &arg : entry.value(QStringLiteral("args")).toArray()) {
        args << arg.toString();
    }
    return args;
}

// Hidden and system files are listed as well, so a leftover can't escape through its attributes.
// Subfolders are not listed, and a folder that doesn't exist gives an empty list, the same as an
// empty one.
QStringList filesIn(const QString &folder) {
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
}

// Whether the Windows process with this id has ended (or no longer exists), waiting up to
// waitMs for it.
bool processEnded(qint64 pid, DWORD waitMs) {
    // SYNCHRONIZE is the access right that waiting needs. A process that has ended can still be
    // opened while someone holds a handle to it; the wait below then succeeds at once.
    const HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, DWORD(pid));
    if (process == nullptr) {
        return true;
    }
    // A timeout and a failed wait both count as still running, so an unclear result fails the test
    // and does not pass it.
    const bool ended = WaitForSingleObject(process, waitMs) == WAIT_OBJECT_0;
    CloseHandle(process);
    return ended;
}

// Clean-up for a test that is about to fail: it keeps a hung tool from outliving the run. A
// process that can't be opened is passed over in silence, as the caller has already recorded its
// verdict.
void endProcess(qint64 pid) {
    if (const HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, DWORD(pid))) {
        TerminateProcess(process, 1);
        CloseHandle(process);
    }
}

// Data rows carry one of these values and not a task: a QCoro task starts running when it is made,
// which in a _data function would be before the simulated host and the short limits exist.
enum class Operation { CheckFeatures, InstallWSL, ListDistributions, SetDefault, ConfigureWSL };

// Gives services with different result types one common shape. The results are dropped, since the
// callers look at the error: an exception from the service passes through co_await and out of this
// task to the harness.
QCoro::Task<> perform(Operation operation) {
    switch (operation) {
    case Operation::CheckFeatures:
        co_await WindowsFeaturesService::checkWindowsFeatures();
        break;
    case Operation::InstallWSL:
        co_await WSLService::installWSL();
        break;
    case Operation::ListDistributions:
        co_await WSLService::listDistributions();
        break;
    case Operation::SetDefault:
        // The name X is repeated in the rows' "--set-default X" answers and in the expected error
        // of the hung command, so all of them have to change together.
        co_await WSLService::setDefaultDistribution(QStringLiteral("X"));
        break;
    case Operation::ConfigureWSL:
        co_await WSLConfigService::configureWSL();
        break;
    }
}

// The hidden commands' time limits, shortened while it lives.
class ShortLimits {
public:
    // The initialiser copies the four limits before the body overwrites them. The limits are
    // shared by the whole program, so an instance must outlive the awaited task, which a named
    // local does and a bare temporary would not.
    explicit ShortLimits(std::chrono::milliseconds limit)
        : _saved{services::probeTimeLimit, services::commandTimeLimit, services::wslUpdateTimeLimit,
                 services::configurationScriptTimeLimit} {
        services::probeTimeLimit = services::commandTimeLimit = services::wslUpdateTimeLimit =
            services::configurationScriptTimeLimit = limit;
    }
    // Restoring in the destructor also covers the early return of a failed QVERIFY2 or QCOMPARE,
    // so one failing row can't shorten the limits of the next. The indices follow the order of the
    // constructor's list.
    ~ShortLimits() {
        services::probeTimeLimit = _saved[0];
        services::commandTimeLimit = _saved[1];
        services::wslUpdateTimeLimit = _saved[2];
        services::configurationScriptTimeLimit = _saved[3];
    }
    // A copy would write the saved values back a second time when it is destroyed, possibly while
    // another instance still needs its short limits.
    ShortLimits(const ShortLimits &) = delete;
    ShortLimits &operator=(const ShortLimits &) = delete;

private:
    std::chrono::milliseconds _saved[4];
};

} // namespace

// Lets Operation be a column type for addColumn and QFETCH. It stands outside the unnamed
// namespace because the macro specialises a Qt template, which must be done at global scope.
Q_DECLARE_METATYPE(Operation)

class WinSetupTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();

    void featuresStepFromAnyFolder_data();
    void featuresStepFromAnyFolder();
    void wslReasonsReachTheError_data();
    void wslReasonsReachTheError();
    void emptyListingIsNoDistribution_data();
    void emptyListingIsNoDistribution();
    void slowAnswerMeetsItsLimit_data();
    void slowAnswerMeetsItsLimit();
    void hungCommandIsStoppedAtItsLimit_data();
    void hungCommandIsStoppedAtItsLimit();

private:
    // What powershell received for the elevated check, and the files it was to act on.
    struct Launch {
        QString scriptPath;
        QString resultPath;
        QString commandLine;
        QStringList args; // as the Windows rules split the command line
    };

    QString _buildFolder;
    QList<Launch> _launches;
};

void WinSetupTest::initTestCase() {
    // Taken before any test function runs: featuresStepFromAnyFolder gives the host another
    // working folder, and cleanupTestCase still has to write its file here.
    _buildFolder = QDir::currentPath();
}

void WinSetupTest::cleanupTestCase() {
    // For check_features_launch.sh, which runs each launch through the Linux side's PowerShell:
    // NUL-terminated fields, per launch the script path, the result path, the raw command line,
    // the number of arguments and the arguments.
    QFile file(QDir(_buildFolder).filePath(QStringLiteral("features-launches.bin")));
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    const auto field = [&file](const QString &text) { file.write(text.toUtf8() + '\0'); };
    for (const Launch &launch : std::as_const(_launches)) {
        field(launch.scriptPath);
        field(launch.resultPath);
        field(launch.commandLine);
        field(QString::number(launch.args.size()));
        for (const QString &arg : launch.args) {
            field(arg);
        }
    }
}

void WinSetupTest::featuresStepFromAnyFolder_data() {
    QTest::addColumn<QString>("temp");
    QTest::addColumn<QString>("installState"); // what the CIM and registry query prints
    QTest::addColumn<QString>("launchOutput"); // what the elevated check's launch prints
    QTest::addColumn<int>("launchExit");
    QTest::addColumn<QString>("launchError");
    QTest::addColumn<bool>("launched");
    QTest::addColumn<QString>("failure"); // null: the step completes
    QTest::addColumn<bool>("ready");      // its answer: no restart needed

    const QString failed =
        QStringLiteral("Failed to check Windows features: Failed to run setup script");
    const QList<std::pair<const char *, QString>> temps{
        {"apostrophe, blank", QStringLiteral("C:\\Users\\O'Brien Smith\\AppData\\Local\\Temp")},
        {"accent, $, brackets",
         QStringLiteral("C:\\Users\\Jos\u00E9 $x [1]\\AppData\\Local\\Temp")}};
    for (const auto &[name, temp] : temps) {
        QTest::addRow("%s: already enabled", name)
            << temp << QStringLiteral("1 2 False\r\n") << QStringLiteral("false\r\n") << 0
            << QString() << true << QString() << true;
        QTest::addRow("%s: enabled now, restart", name)
            << temp << QStringLiteral("1 2 False\r\n") << QStringLiteral("true\r\n") << 0
            << QString() << true << QString() << false;
        QTest::addRow("%s: elevation declined", name)
            << temp << QStringLiteral("2 2 False\r\n") << QStringLiteral("\r\n") << 1
            << declinedElevation << true << failed << false;
    }
    QTest::addRow("both enabled: no elevated window")
        << temps.first().second << QStringLiteral("1 1 False\r\n") << QString() << 0 << QString()
        << false << QString() << true;
    // a restart pending (RebootPending), whichever way the features read: no elevated window
    QTest::addRow("restart pending, features read enabled")
        << temps.first().second << QStringLiteral("1 1 True\r\n") << QString() << 0 << QString()
        << false << QString() << false;
    QTest::addRow("restart pending, features read disabled")
        << temps.first().second << QStringLiteral("2 2 True\r\n") << QString() << 0 << QString()
        << false << QString() << false;
}

void WinSetupTest::featuresStepFromAnyFolder() {
    QFETCH(QString, temp);
    QFETCH(QString, installState);
    QFETCH(QString, launchOutput);
    QFETCH(int, launchExit);
    QFETCH(QString, launchError);
    QFETCH(bool, launched);
    QFETCH(QString, failure);
    QFETCH(bool, ready);

    WinSimHost host;
    QVERIFY(host.isValid());
    QVERIFY(host.setWorkingFolder(programFolder));
    QVERIFY(host.setTemporaryFolder(temp));
    // The folder as Windows names it on disk (Wine's C:\users, for one), letter case aside.
    const QString folder = platform::temporaryDirectory();
    QVERIFY2(folder.compare(temp, Qt::CaseInsensitive) == 0, qPrintable(folder));

    const QString scriptPath = folder + QLatin1Char('\\') + scriptName;
    const QString resultPath = folder + QLatin1Char('\\') + resultName;
    if (launched) {
        // A result file left by an earlier run, with the answer Out-File writes.
        QFile stale(resultPath);
        QVERIFY(stale.open(QIODevice::WriteOnly));
        stale.write("\xEF\xBB\xBF"
                    "false\r\n");
    }
    // The launch is the powershell call after the CIM query; what it does is checked by running
    // the command line it received through the Linux side's PowerShell (check_features_launch.sh).
    host.setAnswers(
        {answer(QStringLiteral("wsl"), QStringLiteral("--status"), 0, wslStatus,
                QStringLiteral("wsl")),
         powershellAnswer(installStateQueryArgs(), 0, installState),
         powershellAnswer({QStringLiteral("-NoProfile"), QStringLiteral("-NonInteractive")},
                          launchExit, launchOutput, launchError, QStringLiteral("argvPrefix"))});

    const auto result = coro_test::await(WindowsFeaturesService::checkWindowsFeatures(), 60s);
    if (failure.isNull()) {
        QVERIFY2(result.completed(), qPrintable(result.describe()));
        QCOMPARE(*result.value, ready);
    } else {
        QVERIFY2(result.threw(), qPrintable(result.describe()));
        QCOMPARE(result.error, failure);
    }

    const QList<QJsonObject> log = host.log();
    QCOMPARE(log.size(), launched ? 3 : 2);
    QCOMPARE(argsOf(log.at(0)), QStringList{QStringLiteral("--status")});
    // The CIM query reaches powershell as the arguments it was.
    QCOMPARE(log.at(1).value(QStringLiteral("tool")).toString(), QStringLiteral("powershell"));
    QCOMPARE(argsOf(log.at(1)), installStateQueryArgs());
    if (launched) {
        QCOMPARE(log.at(2).value(QStringLiteral("tool")).toString(), QStringLiteral("powershell"));
        _launches << Launch{scriptPath, resultPath,
                            log.at(2).value(QStringLiteral("commandLine")).toString(),
                            argsOf(log.at(2))};
    }
    if (launched) {
        // The stale answer gave way to an empty result file before the launch, which (run for
        // real by check_features_launch.sh) reads and removes it.
        QFile result(resultPath);
        QVERIFY(result.open(QIODevice::ReadOnly));
        QCOMPARE(result.readAll(), QByteArray());
        result.close();
        QVERIFY(result.remove());
    }
    // No script is written, and nothing else stays behind, here or where the application started.
    QCOMPARE(filesIn(folder), QStringList());
    QCOMPARE(filesIn(programFolder), QStringList());
}

void WinSetupTest::wslReasonsReachTheError_data() {
    QTest::addColumn<Operation>("operation");
    QTest::addColumn<QJsonArray>("answers");
    QTest::addColumn<QString>("wslUtf8"); // WSL_UTF8 in the environment; null: not set
    QTest::addColumn<QString>("error");

    // The message goes to standard output with exit code -1, so the service has to take its reason
    // from there and not from the error stream.
    const auto failing = [](const QString &args, const QString &message) {
        return answer(QStringLiteral("wsl"), args, -1, message, QStringLiteral("wsl"));
    };
    const auto trimmed = [](const QString &message) { return message.trimmed(); };
    // Each message is tried twice with the same expected error: once with WSL_UTF8 not set, for
    // which the null string stands, and once with it set to 1.
    const QList<std::pair<const char *, QString>> encodings{{"UTF-16LE", QString()},
                                                            {"WSL_UTF8=1", QStringLiteral("1")}};
    for (const auto &[encoding, wslUtf8] : encodings) {
        QTest::addRow("--list --quiet, %s", encoding)
            << Operation::ListDistributions
            << QJsonArray{failing(QStringLiteral("--list --quiet"), noDistributions)} << wslUtf8
            << QStringLiteral("Failed to list WSL distributions: ") + trimmed(noDistributions);
        QTest::addRow("--set-default, %s", encoding)
            << Operation::SetDefault
            << QJsonArray{failing(QStringLiteral("--set-default X"), noSuchDistribution)} << wslUtf8
            << QStringLiteral("Failed to set default distribution: ") + trimmed(noSuchDistribution);
        // The accents show a wrong decoding that plain ASCII would hide. The apostrophe U+2019 is
        // the bytes 19 20 in UTF-16LE and E2 80 99 in UTF-8; dropping zero bytes restores ASCII
        // letters but not this character.
        QTest::addRow("--set-default, localised, %s", encoding)
            << Operation::SetDefault
            << QJsonArray{failing(QStringLiteral("--set-default X"), noSuchDistributionLocalised)}
            << wslUtf8
            << QStringLiteral("Failed to set default distribution: ") +
                   trimmed(noSuchDistributionLocalised);
        // Unlike the listing and the default setting, this step passes wsl's reason on without a
        // prefix of its own, so the expected error is the trimmed message alone.
        QTest::addRow("whoami, %s", encoding)
            << Operation::ConfigureWSL
            << QJsonArray{failing(QStringLiteral("-u root whoami"), noDistributions)} << wslUtf8
            << trimmed(noDistributions);
    }
    // Where wsl runs the command and it answers someone else, the reason is the user's.
    QTest::addRow("whoami answers another user")
        << Operation::ConfigureWSL
        << QJsonArray{answer(QStringLiteral("wsl"), QStringLiteral("-u root whoami"), 0,
                             QStringLiteral("demo\n"), QStringLiteral("utf8"))}
        << QString()
        << QStringLiteral("Password is required to configure WSL when not running as root");
}

void WinSetupTest::wslReasonsReachTheError() {
    QFETCH(Operation, operation);
    QFETCH(QJsonArray, answers);
    QFETCH(QString, wslUtf8);
    QFETCH(QString, error);

    WinSimHost host;
    // Set in both cases, before the task starts: a null value becomes nullopt, so that a WSL_UTF8
    // already present in the tester's environment can't decide the row.
    host.setEnvironmentVariable(L"WSL_UTF8",
                                wslUtf8.isNull() ? std::nullopt : std::optional(wslUtf8));
    host.setAnswers(answers);
    const auto result = coro_test::await(perform(operation), 60s);
    QVERIFY2(result.threw(), qPrintable(result.describe()));
    QCOMPARE(result.error, error);
    QCOMPARE(host.log().size(), 1); // nothing runs after the failure
}

void WinSetupTest::emptyListingIsNoDistribution_data() {
    QTest::addColumn<QString>("output");
    QTest::addColumn<QString>("encoding");
    QTest::newRow("nothing") << QString() << QStringLiteral("wsl");
    // The text is given in hex, so the output is the two bytes FF FE. Once decoded they must not
    // pass for a distribution name.
    QTest::newRow("a UTF-16LE byte-order mark alone")
        << QStringLiteral("fffe") << QStringLiteral("hex");
    QTest::newRow("blank lines") << QStringLiteral("\r\n\r\n") << QStringLiteral("wsl");
}

void WinSetupTest::emptyListingIsNoDistribution() {
    QFETCH(QString, output);
    QFETCH(QString, encoding);
    WinSimHost host;
    host.setAnswers(
        {answer(QStringLiteral("wsl"), QStringLiteral("--list --quiet"), 0, output, encoding)});
    const auto listed = coro_test::await(WSLService::listDistributions(), 60s);
    QVERIFY2(listed.completed(), qPrintable(listed.describe()));
    // The list must have no entries at all; one empty string, as a careless split of blank output
    // gives, would fail here.
    QCOMPARE(*listed.value, QStringList());
    const auto latest = coro_test::await(WSLService::getLatestUbuntuVersion(), 60s);
    QVERIFY2(latest.completed(), qPrintable(latest.describe()));
    // Having no Ubuntu is an answer and not an error: the task completes and its optional is
    // empty.
    QVERIFY(!latest.value->has_value());
}

void WinSetupTest::slowAnswerMeetsItsLimit_data() {
    QTest::addColumn<int>("delayMs");
    QTest::addColumn<int>("limitMs");
    QTest::addColumn<QString>("error"); // null: the names are listed
    QTest::newRow("slow, within the limit") << 2000 << 5000 << QString();
    // The answer would come after 4 seconds, the limit falls at 2. The message gives 2000 ms as "2
    // seconds", without a decimal part, while 1500 ms elsewhere in these tests reads "1.5
    // seconds".
    QTest::newRow("slower than the limit")
        << 4000 << 2000
        << QStringLiteral(
               "Failed to list WSL distributions: The command wsl --list --quiet did not finish "
               "within 2 seconds and was stopped");
}

void WinSetupTest::slowAnswerMeetsItsLimit() {
    // WSL booting after a shutdown answers late; the answer counts when it comes within the limit.
    QFETCH(int, delayMs);
    QFETCH(int, limitMs);
    QFETCH(QString, error);
    WinSimHost host;
    host.setAnswers({withField(answer(QStringLiteral("wsl"), QStringLiteral("--list --quiet"), 0,
                                      QStringLiteral("Ubuntu-24.04\r\n"), QStringLiteral("wsl")),
                               QStringLiteral("delayMs"), delayMs)});
    const ShortLimits limits{std::chrono::milliseconds(limitMs)};
    const auto result = coro_test::await(WSLService::listDistributions(), 60s);
    if (error.isNull()) {
        QVERIFY2(result.completed(), qPrintable(result.describe()));
        QCOMPARE(*result.value, QStringList{QStringLiteral("Ubuntu-24.04")});
        // Shows that the delay really took place: a quicker result would mean that the row never
        // tested a late answer.
        QVERIFY2(result.elapsedMs >= delayMs, qPrintable(result.describe()));
    } else {
        QVERIFY2(result.threw(), qPrintable(result.describe()));
        QCOMPARE(result.error, error);
    }
}

void WinSetupTest::hungCommandIsStoppedAtItsLimit_data() {
    QTest::addColumn<Operation>("operation");
    QTest::addColumn<QJsonArray>("answers");
    QTest::addColumn<QString>("error");

    const auto wsl = [](const QString &args, int exitCode = 0, const QString &out = {}) {
        return answer(QStringLiteral("wsl"), args, exitCode, out, QStringLiteral("wsl"));
    };
    // This answer and the next let an operation get past its first command, so that the second one
    // is the one that hangs: status leads on to the CIM query, and root leads on to the update.
    const QJsonObject status = wsl(QStringLiteral("--status"), 0, wslStatus);
    const QJsonObject root = answer(QStringLiteral("wsl"), QStringLiteral("-u root whoami"), 0,
                                    QStringLiteral("root\n"), QStringLiteral("utf8"));
    // Belongs to the 1500 ms that hungCommandIsStoppedAtItsLimit sets; the two must change
    // together.
    const QString stopped = QStringLiteral(" did not finish within 1.5 seconds and was stopped");

    QTest::newRow("wsl --status")
        << Operation::CheckFeatures << QJsonArray{hung(wsl(QStringLiteral("--status")))}
        << QStringLiteral("Failed to check Windows features: The command wsl --status") + stopped;
    // The error shows the long query cut off with three dots, so this text depends on how
    // installStateQuery begins. An edit to the start of the query has to be repeated here.
    QTest::newRow("the CIM query")
        << Operation::CheckFeatures
        << QJsonArray{status, hung(powershellAnswer(installStateQueryArgs(), 0, QString()))}
        << QStringLiteral("Failed to check Windows features: The command powershell -NoProfile "
                          "-NonInteractive -Command \"$v = Get-CimInstance -ClassName "
                          "Win32_OptionalFeature -Filter \"Name='VirtualMachinePlatform'\"; "
                          "$w...\"") +
               stopped;
    QTest::newRow("wsl --version")
        << Operation::InstallWSL << QJsonArray{hung(wsl(QStringLiteral("--version")))}
        << QStringLiteral("Failed to install WSL: The command wsl --version") + stopped;
    QTest::newRow("wsl --list --quiet")
        << Operation::ListDistributions << QJsonArray{hung(wsl(QStringLiteral("--list --quiet")))}
        << QStringLiteral("Failed to list WSL distributions: The command wsl --list --quiet") +
               stopped;
    QTest::newRow("wsl --set-default")
        << Operation::SetDefault << QJsonArray{hung(wsl(QStringLiteral("--set-default X")))}
        << QStringLiteral("Failed to set default distribution: The command wsl --set-default X") +
               stopped;
    QTest::newRow("wsl -u root whoami")
        << Operation::ConfigureWSL << QJsonArray{hung(wsl(QStringLiteral("-u root whoami")))}
        << QStringLiteral("The command wsl -u root whoami") + stopped;
    QTest::newRow("wsl --update --pre-release")
        << Operation::ConfigureWSL
        << QJsonArray{root, hung(wsl(QStringLiteral("--update --pre-release")))}
        << QStringLiteral("The command wsl --update --pre-release") + stopped;
}

void WinSetupTest::hungCommandIsStoppedAtItsLimit() {
    QFETCH(Operation, operation);
    QFETCH(QJsonArray, answers);
    QFETCH(QString, error);

    WinSimHost host;
    host.setAnswers(answers);
    const ShortLimits limits(1500ms);
    InstalledRecord installed;
    const auto result = coro_test::await(perform(operation), 60s);
    const QDateTime stepEnded = QDateTime::currentDateTime();
    QVERIFY2(result.threw(), qPrintable(result.describe()));
    QCOMPARE(result.error, error);

    // The hung command, and only it, was stopped at its limit, measured from its own start
    // (the commands before it may take their time), and the step ended soon after.
    const auto &entries = installed.record.entries();
    QCOMPARE(qsizetype(entries.size()), answers.size());
    const platform::CommandEntry &hungEntry = entries.back();
    QCOMPARE(hungEntry.outcome, platform::CommandOutcome::TimedOut);
    QVERIFY2(hungEntry.durationMs >= 1500 && hungEntry.durationMs < 1500 + 5000,
             qPrintable(hungEntry.headerLine()));
    const qint64 afterHung = hungEntry.started.addMSecs(hungEntry.durationMs).msecsTo(stepEnded);
    QVERIFY2(afterHung < 5000, qPrintable(QString::number(afterHung)));

    // The hung command is the last one asked, and its process is gone.
    const QList<QJsonObject> log = host.log();
    QCOMPARE(log.size(), answers.size());
    const qint64 pid = log.last().value(QStringLiteral("pid")).toInteger();
    QVERIFY(pid > 0);
    const bool ended = processEnded(pid, 5000);
    if (!ended) {
        endProcess(pid);
    }
    QVERIFY2(ended, "the hung tool still runs after its time limit");
}

QTEST_GUILESS_MAIN(WinSetupTest)
#include "tst_win_setup.moc"
