// WindowsFeaturesService against the simulated Windows host: the quick check (wsl's status, the
// features as Windows reports them and a restart still pending), the script that the elevated
// window really runs (by the simulated PowerShell interpreter, started in the system folder as
// Windows starts it), that what runs elevated is what the application wrote even when another
// process rewrites files while the elevation prompt is open, how its output is read, the launch
// text letter for letter, which files are left behind, and the paths that reach the elevated side
// from unusual working and temporary folders.

#include "coro_harness.h"
#include "expected_commands.h"
#include "platform/quoting.h"
#include "process_checks.h"
#include "service_checks.h"
#include "services/windows_features_service.h"
#include "simhost.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QProcess>
#include <QtTest>

using namespace std::chrono_literals;
using namespace service_checks;

namespace {

// Where the features script was once written and run from (nothing may run it now).
const QString script = tempDir + u"\\check_wsl_features.ps1"_qs;
const QString resultFile = tempDir + u"\\wsl_features_output.txt"_qs;

QStringList statusCall() {
    return call({u"wsl"_qs, u"--status"_qs});
}

// The non-elevated question for the features' install state and a pending restart.
QStringList installStateCall() {
    return QStringList{u"powershell"_qs} + expected::installStateQueryArgs();
}

// powershell's -EncodedCommand value for a text: its UTF-16LE bytes in base64.
QString encoded(const QString &text) {
    QByteArray bytes;
    for (const QChar c : text) {
        bytes.append(char(c.unicode() & 0xff)).append(char(c.unicode() >> 8));
    }
    return QString::fromLatin1(bytes.toBase64());
}

// What the elevated PowerShell runs: the features script as written in the resources, its output
// into the result file.
QString elevatedText(const QString &result) {
    QFile resource(u":/scripts/check_wsl_features.ps1"_qs);
    if (!resource.open(QIODevice::ReadOnly)) {
        return u"(no script resource)"_qs;
    }
    return u"& {\n"_qs + QString::fromUtf8(resource.readAll()) + u"} | Out-File -LiteralPath "_qs +
           platform::quoteForPowerShell(result) + u" -Encoding UTF8"_qs;
}

// The launch of the elevated check for the result file in the demo user's temporary folder,
// letter for letter.
QString launchText() {
    return u"$tempFile = 'C:\\Users\\demo\\AppData\\Local\\Temp\\wsl_features_output.txt'; "_qs
           "Start-Process powershell -ArgumentList \"-NoProfile -ExecutionPolicy Bypass "
           "-EncodedCommand "_qs +
           encoded(elevatedText(resultFile)) +
           u"\" -Verb RunAs -WindowStyle Normal -PassThru | Wait-Process; Start-Sleep -Seconds 1; "_qs
           "$featureState = (Get-Content -LiteralPath $tempFile); Write-Host $featureState; "
           "Remove-Item -LiteralPath $tempFile -ErrorAction SilentlyContinue";
}

QStringList launchCall() {
    return {u"powershell"_qs, u"-NoProfile"_qs, u"-NonInteractive"_qs, u"-Command "_qs,
            launchText()};
}

// The elevated PowerShell as the Windows splitting gives it its arguments.
QStringList elevatedCall() {
    return {u"powershell"_qs, u"-NoProfile"_qs,      u"-ExecutionPolicy"_qs,
            u"Bypass"_qs,     u"-EncodedCommand"_qs, encoded(elevatedText(resultFile))};
}

// The text in an -EncodedCommand value.
QString decoded(const QString &value) {
    const QByteArray bytes = QByteArray::fromBase64(value.toLatin1());
    return QString::fromUtf16(reinterpret_cast<const char16_t *>(bytes.constData()),
                              bytes.size() / 2);
}

void setFeatures(SimHost &host, const QString &vmPlatform, const QString &linux) {
    host.editState([&](QJsonObject &s) {
        s[u"features"_qs] = QJsonObject{{u"VirtualMachinePlatform"_qs, vmPlatform},
                                        {u"Microsoft-Windows-Subsystem-Linux"_qs, linux}};
    });
}

} // namespace

class WindowsFeaturesServiceTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init() { process_checks::failWhenARunningProcessIsDestroyed(); }
    void cleanup();

    void quickCheck_data();
    void quickCheck();
    void restartStillPending_data();
    void restartStillPending();
    // Another process of the user rewrites files while the elevation prompt is open
    void elevatedRunIsWhatTheApplicationWrote_data();
    void elevatedRunIsWhatTheApplicationWrote();
    void featuresScript_data();
    void featuresScript();
    void featuresOutputInterpretation_data();
    void featuresOutputInterpretation();
    void nothingLeftWhenPowerShellCannotStart();
    void staleResultIsNeverRead();
    void featuresLaunchTextLetterForLetter();
    // Paths with blanks, apostrophes, non-ASCII letters, $ and brackets; another drive; started
    // from a working folder like those
    void scriptInUnusualFolders_data();
    void scriptInUnusualFolders();
};

void WindowsFeaturesServiceTest::cleanup() {
    // every command the service started has ended; no result file is left in the working folder
    process_checks::waitUntilEveryProcessIsReaped(5000);
    QVERIFY(!QFile::exists(QDir::current().filePath(u"wsl_features_output.txt"_qs)));
}

void WindowsFeaturesServiceTest::quickCheck_data() {
    QTest::addColumn<SimHost::Preset>("preset");
    QTest::addColumn<QString>("vmPlatform");
    QTest::addColumn<QString>("linux");
    QTest::addColumn<int>("pendingReads");  // a pending feature's InstallState; 0: the default
    QTest::addColumn<bool>("otherRestart"); // a restart pending for another reason (an update)
    QTest::addColumn<SimHost::Fault>("fault");
    QTest::addColumn<QString>("outcome"); // "go on", "restart" (no elevation) or "elevated"
    const SimHost::Fault none;
    const SimHost::Fault statusOnStderr =
        SimHost::Fault(u"wsl"_qs).argsPrefix({u"--status"_qs}).standardError(u"warning"_qs);
    const SimHost::Fault statusSilent =
        SimHost::Fault(u"wsl"_qs).argsPrefix({u"--status"_qs}).standardOutput(QString());
    const auto wsl = SimHost::Preset::Wsl;
    QTest::newRow("WSL answers, both features on")
        << wsl << u"enabled"_qs << u"enabled"_qs << 0 << false << none << u"go on"_qs;
    // wsl --status prints and exits 0 with a feature off: Windows' own answer decides
    QTest::newRow("Virtual Machine Platform off")
        << wsl << u"disabled"_qs << u"enabled"_qs << 0 << false << none << u"elevated"_qs;
    QTest::newRow("WSL component off")
        << wsl << u"enabled"_qs << u"disabled"_qs << 0 << false << none << u"elevated"_qs;
    // Win32_OptionalFeature has no pending value: whichever it reads, RebootPending tells
    QTest::newRow("a feature pending, read as enabled (the default)")
        << wsl << u"pending"_qs << u"enabled"_qs << 0 << false << none << u"restart"_qs;
    QTest::newRow("a feature pending, read as enabled")
        << wsl << u"enabled"_qs << u"pending"_qs << 1 << false << none << u"restart"_qs;
    QTest::newRow("a feature pending, read as disabled")
        << wsl << u"pending"_qs << u"enabled"_qs << 2 << false << none << u"restart"_qs;
    QTest::newRow("both pending, read as disabled")
        << SimHost::Preset::Fresh << u"pending"_qs << u"pending"_qs << 2 << false << none
        << u"restart"_qs;
    QTest::newRow("both on, a restart pending for an update")
        << wsl << u"enabled"_qs << u"enabled"_qs << 0 << true << none << u"restart"_qs;
    QTest::newRow("a feature off, a restart pending for an update")
        << wsl << u"disabled"_qs << u"enabled"_qs << 0 << true << none << u"restart"_qs;
    // wsl without the Store package prints its help: the features still decide
    QTest::newRow("no WSL, features on") << SimHost::Preset::Fresh << u"enabled"_qs << u"enabled"_qs
                                         << 0 << false << none << u"go on"_qs;
    QTest::newRow("status on stderr")
        << wsl << u"enabled"_qs << u"enabled"_qs << 0 << false << statusOnStderr << u"elevated"_qs;
    QTest::newRow("status silent")
        << wsl << u"enabled"_qs << u"enabled"_qs << 0 << false << statusSilent << u"elevated"_qs;
}

void WindowsFeaturesServiceTest::quickCheck() {
    QFETCH(SimHost::Preset, preset);
    QFETCH(QString, vmPlatform);
    QFETCH(QString, linux);
    QFETCH(int, pendingReads);
    QFETCH(bool, otherRestart);
    QFETCH(SimHost::Fault, fault);
    QFETCH(QString, outcome);
    SimHost host(preset);
    setFeatures(host, vmPlatform, linux);
    host.editState([&](QJsonObject &s) {
        if (pendingReads != 0) {
            s[u"cimPendingInstallState"_qs] = pendingReads;
        }
        if (otherRestart) {
            s[u"rebootPending"_qs] = true;
        }
    });
    if (!fault.tool().isEmpty()) {
        host.addFault(fault);
    }
    const auto checked = coro_test::await(WindowsFeaturesService::checkWindowsFeatures(), 30s);
    QVERIFY2(checked.completed(), qPrintable(checked.describe()));
    const Calls calls = host.calls();
    QVERIFY(!calls.isEmpty());
    QCOMPARE(calls.first(), statusCall());
    if (outcome != u"elevated"_qs) {
        // answered without elevation: go on, or restart first
        QCOMPARE(*checked.value, outcome == u"go on"_qs);
        QCOMPARE(calls, (Calls{statusCall(), installStateCall()}));
        QCOMPARE(host.consoleLog(), QString()); // no window opened
        QVERIFY(!QFile::exists(host.drivePath(resultFile)));
    } else {
        // the script ran elevated: features that were off are enabled now, and Windows must
        // restart; with both on, it answers that set-up can go on
        QVERIFY(calls.contains(launchCall()));
        QVERIFY(calls.contains(elevatedCall()));
        QCOMPARE(calls.contains(installStateCall()), fault.tool().isEmpty());
        QCOMPARE(*checked.value, vmPlatform == u"enabled"_qs && linux == u"enabled"_qs);
    }
    QVERIFY(!QFile::exists(host.drivePath(script))); // nothing is written to be run
}

void WindowsFeaturesServiceTest::restartStillPending() {
    // The features are enabled in the elevated window; "Setup" again before the restart asks for
    // it once more without a window, whichever way Windows reads the pending features; after the
    // restart, set-up goes on.
    QFETCH(int, pendingReads);
    SimHost host(SimHost::Preset::Wsl);
    setFeatures(host, u"disabled"_qs, u"disabled"_qs);
    host.editState([&](QJsonObject &s) { s[u"cimPendingInstallState"_qs] = pendingReads; });
    const auto first = coro_test::await(WindowsFeaturesService::checkWindowsFeatures(), 30s);
    QVERIFY2(first.completed(), qPrintable(first.describe()));
    QVERIFY(!*first.value);
    QVERIFY(host.calls().contains(elevatedCall()));

    host.clearLog();
    const QString console = host.consoleLog();
    const auto again = coro_test::await(WindowsFeaturesService::checkWindowsFeatures(), 30s);
    QVERIFY2(again.completed(), qPrintable(again.describe()));
    QVERIFY(!*again.value);
    QCOMPARE(host.calls(), (Calls{statusCall(), installStateCall()}));
    QCOMPARE(host.consoleLog(), console); // no window this time
    const auto quick = coro_test::await(WindowsFeaturesService::quickCheck(10s), 30s);
    QVERIFY2(quick.completed(), qPrintable(quick.describe()));
    QVERIFY(quick.value->restartPending);
    QCOMPARE(*quick.value->installStates, pendingReads == 1 ? u"1 1"_qs : u"2 2"_qs);
    QVERIFY2(quick.value->describe().endsWith(u"; Windows waits for a restart"_qs),
             qPrintable(quick.value->describe()));

    QCOMPARE(QProcess::execute(SimHost::winsimPath(), {u"restart"_qs, host.stateDir()}), 0);
    host.clearLog();
    const auto after = coro_test::await(WindowsFeaturesService::checkWindowsFeatures(), 30s);
    QVERIFY2(after.completed(), qPrintable(after.describe()));
    QVERIFY(*after.value);
    QCOMPARE(host.calls(), (Calls{statusCall(), installStateCall()}));
}

void WindowsFeaturesServiceTest::restartStillPending_data() {
    QTest::addColumn<int>("pendingReads");
    QTest::newRow("pending reads as enabled") << 1;
    QTest::newRow("pending reads as disabled") << 2;
}

void WindowsFeaturesServiceTest::featuresScript_data() {
    QTest::addColumn<QString>("vmPlatform"); // the two features before the run
    QTest::addColumn<QString>("linux");
    QTest::addColumn<QJsonObject>("edit"); // state values set before the run
    QTest::addColumn<QString>("result");   // "true", "false" or the error text
    QTest::addColumn<QString>("vmPlatformAfter");
    QTest::addColumn<QString>("linuxAfter");
    QTest::addColumn<QStringList>("windowShows");
    const QString vmp = u"VirtualMachinePlatform"_qs;
    const QString msl = u"Microsoft-Windows-Subsystem-Linux"_qs;
    QTest::newRow("both disabled: enabled now, restart needed")
        << u"disabled"_qs << u"disabled"_qs << QJsonObject{} << u"false"_qs << u"pending"_qs
        << u"pending"_qs
        << QStringList{u"Feature 'VirtualMachinePlatform' is not enabled. Attempting to enable "_qs
                       "it..."_qs,
                       u"Feature 'VirtualMachinePlatform' enabled successfully."_qs,
                       u"Feature 'Microsoft-Windows-Subsystem-Linux' is not enabled. Attempting "_qs
                       "to enable it..."_qs,
                       u"Feature 'Microsoft-Windows-Subsystem-Linux' enabled successfully."_qs,
                       u"One or more features were enabled. A reboot is recommended."_qs};
    // (wsl --status answers on stderr, so that the script runs although both are on)
    QTest::newRow("already enabled: go on")
        << u"enabled"_qs << u"enabled"_qs
        << QJsonObject{{u"faults"_qs, QJsonArray{SimHost::Fault(u"wsl"_qs)
                                                     .args({u"--status"_qs})
                                                     .standardError(u"warning"_qs)
                                                     .json()}}}
        << u"true"_qs << u"enabled"_qs << u"enabled"_qs
        << QStringList{u"All required features were already enabled."_qs};
    // (wsl --status answers on stderr, so that the script itself finds the pending feature)
    QTest::newRow("pending: restart needed")
        << u"enabled"_qs << u"pending"_qs
        << QJsonObject{{u"faults"_qs, QJsonArray{SimHost::Fault(u"wsl"_qs)
                                                     .args({u"--status"_qs})
                                                     .standardError(u"warning"_qs)
                                                     .json()}}}
        << u"false"_qs << u"enabled"_qs << u"pending"_qs
        << QStringList{
               u"Feature 'Microsoft-Windows-Subsystem-Linux' is pending enable. A reboot "_qs
               "is required."_qs};
    QTest::newRow("enable fails: restart asked")
        << u"disabled"_qs << u"enabled"_qs
        << QJsonObject{{u"enableFeatureError"_qs, u"The component store has been corrupted."_qs}}
        << u"false"_qs << u"disabled"_qs << u"enabled"_qs
        << QStringList{
               u"Failed to enable 'VirtualMachinePlatform': The component store has been "_qs
               "corrupted."_qs};
    QTest::newRow("elevation declined")
        << u"disabled"_qs << u"disabled"_qs << QJsonObject{{u"elevation"_qs, u"decline"_qs}}
        << u"Failed to check Windows features: Failed to run setup script"_qs << u"disabled"_qs
        << u"disabled"_qs << QStringList{};
}

void WindowsFeaturesServiceTest::featuresScript() {
    QFETCH(QString, vmPlatform);
    QFETCH(QString, linux);
    QFETCH(QJsonObject, edit);
    QFETCH(QString, result);
    QFETCH(QString, vmPlatformAfter);
    QFETCH(QString, linuxAfter);
    QFETCH(QStringList, windowShows);
    SimHost host(SimHost::Preset::Fresh); // WSL does not answer, so the script runs
    host.editState([&](QJsonObject &s) {
        s[u"features"_qs] = QJsonObject{{u"VirtualMachinePlatform"_qs, vmPlatform},
                                        {u"Microsoft-Windows-Subsystem-Linux"_qs, linux}};
        for (auto it = edit.begin(); it != edit.end(); ++it) {
            s[it.key()] = it.value();
        }
    });
    const auto checked = coro_test::await(WindowsFeaturesService::checkWindowsFeatures(), 30s);
    if (result == u"true"_qs || result == u"false"_qs) {
        QVERIFY2(checked.completed(), qPrintable(checked.describe()));
        QCOMPARE(*checked.value, result == u"true"_qs);
    } else {
        QVERIFY2(checked.threw(), qPrintable(checked.describe()));
        QCOMPARE(checked.error, result);
    }
    const QJsonObject features = host.state().value(u"features"_qs).toObject();
    QCOMPARE(features.value(u"VirtualMachinePlatform"_qs).toString(), vmPlatformAfter);
    QCOMPARE(features.value(u"Microsoft-Windows-Subsystem-Linux"_qs).toString(), linuxAfter);
    QVERIFY2(!QFile::exists(host.drivePath(script)), "the script file is left behind");

    // WSL is not installed: its help on stdout passes wsl's part of the quick check, and
    // Windows' answer on the features decides
    Calls expected{statusCall()};
    if (!edit.contains(u"faults"_qs)) {
        expected << installStateCall();
    }
    expected << launchCall();
    if (!edit.contains(u"elevation"_qs)) {
        expected << elevatedCall();
    }
    QCOMPARE(host.calls(), expected);
    const QString console = host.consoleLog();
    for (const QString &line : windowShows) {
        QVERIFY2(console.contains(line), qPrintable(console));
    }
}

void WindowsFeaturesServiceTest::featuresOutputInterpretation_data() {
    QTest::addColumn<QString>("output");
    QTest::addColumn<QString>("result");
    QTest::newRow("false with blank lines") << u"\r\n  false\r\n\r\n"_qs << u"true"_qs;
    QTest::newRow("true") << u"true\r\n"_qs << u"false"_qs;
    QTest::newRow("False (letter case counts)") << u"False\r\n"_qs << u"false"_qs;
    QTest::newRow("an error text") << u"Access denied\r\n"_qs << u"false"_qs;
    QTest::newRow("blank") << u" \r\n \r\n"_qs
                           << u"Failed to check Windows features: Failed to run setup script"_qs;
}

void WindowsFeaturesServiceTest::featuresOutputInterpretation() {
    QFETCH(QString, output);
    QFETCH(QString, result);
    SimHost host(SimHost::Preset::Fresh);
    host.addFault(SimHost::Fault(u"powershell"_qs)
                      .argsPrefix({u"-NoProfile"_qs, u"-NonInteractive"_qs, u"-Command "_qs})
                      .standardOutput(output)
                      .exitCode(1));
    const auto checked = coro_test::await(WindowsFeaturesService::checkWindowsFeatures());
    if (result.startsWith(u"Failed"_qs)) {
        QVERIFY2(checked.threw(), qPrintable(checked.describe()));
        QCOMPARE(checked.error, result);
    } else {
        QVERIFY2(checked.completed(), qPrintable(checked.describe()));
        QCOMPARE(*checked.value, result == u"true"_qs);
    }
    QVERIFY(!QFile::exists(host.drivePath(script)));
}

void WindowsFeaturesServiceTest::nothingLeftWhenPowerShellCannotStart() {
    SimHost host(SimHost::Preset::Fresh);
    // (wsl's status on stderr: the quick check asks Windows nothing, the launch is tried)
    host.addFault(SimHost::Fault(u"wsl"_qs).args({u"--status"_qs}).standardError(u"x"_qs));
    host.setToolMissing(u"powershell"_qs);
    const auto checked = coro_test::await(WindowsFeaturesService::checkWindowsFeatures());
    QVERIFY2(checked.threw(), qPrintable(checked.describe()));
    QVERIFY2(checked.error.startsWith(
                 u"Failed to check Windows features: Could not start powershell"_qs),
             qPrintable(checked.error));
    QVERIFY(!QFile::exists(host.drivePath(script)));
    QVERIFY(!QFile::exists(host.drivePath(resultFile)));

    host.setToolMissing(u"wsl"_qs);
    const auto noWsl = coro_test::await(WindowsFeaturesService::checkWindowsFeatures());
    QVERIFY2(noWsl.error.startsWith(u"Failed to check Windows features: Could not start wsl"_qs),
             qPrintable(noWsl.error));
}

void WindowsFeaturesServiceTest::elevatedRunIsWhatTheApplicationWrote_data() {
    QTest::addColumn<QStringList>("rewritten"); // the files rewritten while the prompt is open
    QTest::newRow("the script's old place") << QStringList{script};
    QTest::newRow("the result file") << QStringList{resultFile};
    QTest::newRow("both") << QStringList{script, resultFile};
}

void WindowsFeaturesServiceTest::elevatedRunIsWhatTheApplicationWrote() {
    // While the elevation prompt is open, a process of the user writes a script of its own where
    // the features script used to be run from, and a forged answer ("false": go on) as the
    // result; its script would leave a mark and answer "false". The elevated run must be the
    // features script: both features get enabled, set-up asks for a restart, no mark.
    QFETCH(QStringList, rewritten);
    SimHost host(SimHost::Preset::Fresh);
    const QString mark = u"C:\\Users\\demo\\swapped.txt"_qs;
    const QString payload = u"Write-Output 'ran' | Out-File -LiteralPath '"_qs + mark +
                            u"'\r\nWrite-Output \"false\"\r\n"_qs;
    QJsonObject writes;
    for (const QString &file : rewritten) {
        writes[file] = file == script ? payload : u"\xEF\xBB\xBFfalse\r\n"_qs;
    }
    host.editState([&](QJsonObject &s) { s[u"elevationPromptWrites"_qs] = writes; });
    const auto checked = coro_test::await(WindowsFeaturesService::checkWindowsFeatures(), 30s);
    QVERIFY2(checked.completed(), qPrintable(checked.describe() + host.consoleLog()));
    QVERIFY(!*checked.value); // restart: the features were enabled now
    QVERIFY2(!QFile::exists(host.drivePath(mark)), "the rewritten script ran elevated");
    const QJsonObject features = host.state().value(u"features"_qs).toObject();
    QCOMPARE(features.value(u"VirtualMachinePlatform"_qs).toString(), u"pending"_qs);
    QCOMPARE(features.value(u"Microsoft-Windows-Subsystem-Linux"_qs).toString(), u"pending"_qs);
    QVERIFY(host.calls().contains(elevatedCall()));
    QVERIFY(host.consoleLog().contains(
        u"One or more features were enabled. A reboot is recommended."_qs));
    QVERIFY(!QFile::exists(host.drivePath(resultFile)));
}

void WindowsFeaturesServiceTest::staleResultIsNeverRead() {
    // An answer left beside the script by an earlier run ("false": go on) must not stand for
    // this run's, whose elevation prompt the user declines.
    SimHost host(SimHost::Preset::Fresh);
    host.editState([](QJsonObject &s) { s[u"elevation"_qs] = u"decline"_qs; });
    QFile stale(host.drivePath(resultFile));
    QVERIFY(stale.open(QIODevice::WriteOnly));
    stale.write("\xEF\xBB\xBF"
                "false\r\n");
    stale.close();
    const auto checked = coro_test::await(WindowsFeaturesService::checkWindowsFeatures(), 30s);
    QVERIFY2(checked.threw(), qPrintable(checked.describe()));
    QCOMPARE(checked.error, u"Failed to check Windows features: Failed to run setup script"_qs);
    QVERIFY(!QFile::exists(host.drivePath(resultFile)));
}

void WindowsFeaturesServiceTest::featuresLaunchTextLetterForLetter() {
    SimHost host(SimHost::Preset::Fresh); // (the demo user's temporary folder)
    QCOMPARE(WindowsFeaturesService::launchCommand(resultFile), launchText());
    QCOMPARE(WindowsFeaturesService::resultFilePath(), resultFile);
    // The result path as a single-quoted string in both PowerShells, brackets and all.
    const QString odd = u"C:\\T [1] O'Neil $x\\wsl_features_output.txt"_qs;
    const QString launch = WindowsFeaturesService::launchCommand(odd);
    QVERIFY(launch.startsWith(u"$tempFile = 'C:\\T [1] O''Neil $x\\wsl_features_output.txt'; "_qs));
    const QString encodedValue = launch.section(u"-EncodedCommand "_qs, 1).section(u'"', 0, 0);
    QCOMPARE(decoded(encodedValue), elevatedText(odd));
    QVERIFY(elevatedText(odd).endsWith(
        u"} | Out-File -LiteralPath 'C:\\T [1] O''Neil $x\\wsl_features_output.txt' -Encoding UTF8"_qs));
    // The command line stays far below Windows' limit of 32767 characters.
    QVERIFY2(launchCall().join(u' ').size() < 32767 / 2,
             qPrintable(QString::number(launchCall().join(u' ').size())));
}

void WindowsFeaturesServiceTest::scriptInUnusualFolders_data() {
    QTest::addColumn<QString>("temp");
    QTest::addColumn<QString>("workingFolder");
    QTest::addColumn<QString>("answer"); // how the script answers: "true", "false", "declined"
    const QStringList answers{u"true"_qs, u"false"_qs, u"declined"_qs};
    const QList<std::pair<QString, QString>> folders{
        {u"C:\\Users\\O'Brien Smith\\AppData\\Local\\Temp"_qs,
         u"C:\\Program Files\\Orvane Gridloom Setup"_qs},
        {u"C:\\Users\\José $x [1]\\AppData\\Local\\Temp"_qs,
         u"C:\\Users\\José $x [1]\\O'Neil's $HOME [tools]"_qs},
        {tempDir, u"C:\\Program Files (x86)\\Ørvane [beta]"_qs},
        {u"D:\\Temp"_qs, u"C:\\Program Files\\Orvane Gridloom Setup"_qs},
    };
    for (const auto &[temp, working] : folders) {
        for (const QString &answer : answers) {
            QTest::addRow("%s from %s: %s", qPrintable(temp), qPrintable(working),
                          qPrintable(answer))
                << temp << working << answer;
        }
    }
}

void WindowsFeaturesServiceTest::scriptInUnusualFolders() {
    QFETCH(QString, temp);
    QFETCH(QString, workingFolder);
    QFETCH(QString, answer);
    SimHost host(SimHost::Preset::Fresh);
    host.useTempDir(temp);
    host.setWorkingFolder(workingFolder);
    if (answer == u"true"_qs) { // both features on: the script answers "false", go on
        setFeatures(host, u"enabled"_qs, u"enabled"_qs);
        host.addFault(SimHost::Fault(u"wsl"_qs).args({u"--status"_qs}).standardError(u"x"_qs));
    } else if (answer == u"declined"_qs) {
        host.editState([](QJsonObject &s) { s[u"elevation"_qs] = u"decline"_qs; });
    }

    const QString scriptPath = temp + u"\\check_wsl_features.ps1"_qs;
    const auto checked = coro_test::await(WindowsFeaturesService::checkWindowsFeatures(), 30s);
    if (answer == u"declined"_qs) {
        QVERIFY2(checked.threw(), qPrintable(checked.describe()));
        QCOMPARE(checked.error, u"Failed to check Windows features: Failed to run setup script"_qs);
    } else {
        QVERIFY2(checked.completed(), qPrintable(checked.describe() + host.consoleLog()));
        QCOMPARE(*checked.value, answer == u"true"_qs);
    }
    QVERIFY(!QFile::exists(host.drivePath(scriptPath)));
    QVERIFY(!QFile::exists(host.drivePath(temp + u"\\wsl_features_output.txt"_qs)));
    QVERIFY(!QFile::exists(host.drivePath(workingFolder + u"\\wsl_features_output.txt"_qs)));
    const QString vmPlatform =
        host.state()[u"features"_qs][u"VirtualMachinePlatform"_qs].toString();
    QCOMPARE(vmPlatform, answer == u"false"_qs  ? u"pending"_qs
                         : answer == u"true"_qs ? u"enabled"_qs
                                                : u"disabled"_qs);

    // The elevated side ran in the system folder with the script itself and the result file as
    // an exact path.
    const QList<SimLogEntry> elevated = host.log(u"powershell"_qs);
    const auto window = std::find_if(elevated.cbegin(), elevated.cend(), [](const SimLogEntry &e) {
        return e.args.value(1) == u"-ExecutionPolicy"_qs;
    });
    if (answer == u"declined"_qs) {
        QVERIFY(window == elevated.cend());
        return;
    }
    QVERIFY(window != elevated.cend());
    QCOMPARE(window->cwd, host.drivePath(u"C:\\Windows\\System32"_qs));
    QCOMPARE(window->args.value(3), u"-EncodedCommand"_qs);
    const QString text = decoded(window->args.value(4));
    const QString result = temp + u"\\wsl_features_output.txt"_qs;
    QCOMPARE(text, elevatedText(result));
}

QTEST_GUILESS_MAIN(WindowsFeaturesServiceTest)
#include "tst_windows_features_service.moc"
