// WindowsFeaturesService against the simulated Windows host: the quick check (wsl's status and
// the features as Windows reports them), the script that the elevated window really runs (by the
// simulated PowerShell interpreter, started in the system folder as Windows starts it), how its
// output is read, the launch text letter for letter, which files are left behind, and the paths
// that reach the elevated side from unusual working and temporary folders.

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
#include <QtTest>

using namespace std::chrono_literals;
using namespace service_checks;

namespace {

const QString script = tempDir + u"\\check_wsl_features.ps1"_qs;
const QString resultFile = tempDir + u"\\wsl_features_output.txt"_qs;

QStringList statusCall() {
    return call({u"wsl"_qs, u"--status"_qs});
}

// The non-elevated question for the features' install state.
QStringList installStateCall() {
    return QStringList{u"powershell"_qs} + expected::installStateQueryArgs();
}

// The launch of the elevated check for the script in the demo user's temporary folder, letter
// for letter.
const QString launchText =
    u"$tempFile = 'C:\\Users\\demo\\AppData\\Local\\Temp\\wsl_features_output.txt'; "_qs
    "Start-Process powershell -ArgumentList \"-NoProfile -ExecutionPolicy Bypass -Command "
    "& `\"C:\\Users\\demo\\AppData\\Local\\Temp\\check_wsl_features.ps1`\" | Out-File "
    "-LiteralPath `\"C:\\Users\\demo\\AppData\\Local\\Temp\\wsl_features_output.txt`\" "
    "-Encoding UTF8\" -Verb RunAs -WindowStyle Normal -Wait; Start-Sleep -Seconds 1; "
    "$featureState = (Get-Content -LiteralPath $tempFile); Write-Host $featureState; "
    "Remove-Item -LiteralPath $tempFile -ErrorAction SilentlyContinue";

QStringList launchCall() {
    return {u"powershell"_qs, u"-NoProfile"_qs, u"-NonInteractive"_qs, u"-Command "_qs, launchText};
}

// The elevated PowerShell as the Windows splitting gives it its arguments, for ordinary paths.
QStringList elevatedCall() {
    return {u"powershell"_qs,
            u"-NoProfile"_qs,
            u"-ExecutionPolicy"_qs,
            u"Bypass"_qs,
            u"-Command"_qs,
            u"&"_qs,
            script,
            u"|"_qs,
            u"Out-File"_qs,
            u"-LiteralPath"_qs,
            resultFile,
            u"-Encoding"_qs,
            u"UTF8"_qs};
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
    void featuresScript_data();
    void featuresScript();
    void featuresOutputInterpretation_data();
    void featuresOutputInterpretation();
    void featuresScriptLeftOnlyWhenPowerShellDidNotRun();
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
    QTest::addColumn<SimHost::Fault>("fault");
    QTest::addColumn<bool>("passes"); // else the elevated script runs
    const SimHost::Fault none;
    const SimHost::Fault statusOnStderr =
        SimHost::Fault(u"wsl"_qs).argsPrefix({u"--status"_qs}).standardError(u"warning"_qs);
    const SimHost::Fault statusSilent =
        SimHost::Fault(u"wsl"_qs).argsPrefix({u"--status"_qs}).standardOutput(QString());
    QTest::newRow("WSL answers, both features on")
        << SimHost::Preset::Wsl << u"enabled"_qs << u"enabled"_qs << none << true;
    // wsl --status prints and exits 0 with a feature off: Windows' own answer decides
    QTest::newRow("Virtual Machine Platform off")
        << SimHost::Preset::Wsl << u"disabled"_qs << u"enabled"_qs << none << false;
    QTest::newRow("WSL component off")
        << SimHost::Preset::Wsl << u"enabled"_qs << u"disabled"_qs << none << false;
    QTest::newRow("a feature pending a restart")
        << SimHost::Preset::Wsl << u"pending"_qs << u"enabled"_qs << none << false;
    // wsl without the Store package prints its help: the features still decide
    QTest::newRow("no WSL, features on")
        << SimHost::Preset::Fresh << u"enabled"_qs << u"enabled"_qs << none << true;
    QTest::newRow("status on stderr")
        << SimHost::Preset::Wsl << u"enabled"_qs << u"enabled"_qs << statusOnStderr << false;
    QTest::newRow("status silent")
        << SimHost::Preset::Wsl << u"enabled"_qs << u"enabled"_qs << statusSilent << false;
}

void WindowsFeaturesServiceTest::quickCheck() {
    QFETCH(SimHost::Preset, preset);
    QFETCH(QString, vmPlatform);
    QFETCH(QString, linux);
    QFETCH(SimHost::Fault, fault);
    QFETCH(bool, passes);
    SimHost host(preset);
    setFeatures(host, vmPlatform, linux);
    if (!fault.tool().isEmpty()) {
        host.addFault(fault);
    }
    const auto checked = coro_test::await(WindowsFeaturesService::checkWindowsFeatures(), 30s);
    QVERIFY2(checked.completed(), qPrintable(checked.describe()));
    const Calls calls = host.calls();
    QVERIFY(!calls.isEmpty());
    QCOMPARE(calls.first(), statusCall());
    if (passes) {
        QVERIFY(*checked.value);
        QCOMPARE(calls, (Calls{statusCall(), installStateCall()}));
        QVERIFY(!QFile::exists(host.drivePath(script)));
    } else {
        // the script ran elevated: features that were off are enabled now, and Windows must
        // restart; with both on, it answers that set-up can go on
        QVERIFY(calls.contains(launchCall()));
        QVERIFY(calls.contains(elevatedCall()));
        QCOMPARE(calls.contains(installStateCall()), fault.tool().isEmpty());
        QCOMPARE(*checked.value, vmPlatform == u"enabled"_qs && linux == u"enabled"_qs);
    }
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
    QTest::newRow("pending: restart needed")
        << u"enabled"_qs << u"pending"_qs << QJsonObject{} << u"false"_qs << u"enabled"_qs
        << u"pending"_qs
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

void WindowsFeaturesServiceTest::featuresScriptLeftOnlyWhenPowerShellDidNotRun() {
    SimHost host(SimHost::Preset::Fresh);
    const QString script = host.drivePath(tempDir + u"\\check_wsl_features.ps1"_qs);
    // a stale script from an earlier run is replaced
    QFile stale(script);
    QVERIFY(stale.open(QIODevice::WriteOnly));
    stale.write("Write-Output \"stale\"\n");
    stale.close();
    // (wsl's status on stderr: the quick check asks Windows nothing, the script is written)
    host.addFault(SimHost::Fault(u"wsl"_qs).args({u"--status"_qs}).standardError(u"x"_qs));
    host.setToolMissing(u"powershell"_qs);
    const auto checked = coro_test::await(WindowsFeaturesService::checkWindowsFeatures());
    QVERIFY2(checked.threw(), qPrintable(checked.describe()));
    QVERIFY2(checked.error.startsWith(
                 u"Failed to check Windows features: Could not start powershell"_qs),
             qPrintable(checked.error));
    QCOMPARE(QString::fromUtf8(fileBytes(script)), WindowsFeaturesService::scriptText());

    host.setToolMissing(u"wsl"_qs);
    const auto noWsl = coro_test::await(WindowsFeaturesService::checkWindowsFeatures());
    QVERIFY2(noWsl.error.startsWith(u"Failed to check Windows features: Could not start wsl"_qs),
             qPrintable(noWsl.error));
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
    QCOMPARE(WindowsFeaturesService::launchCommand(tempDir + u"\\check_wsl_features.ps1"_qs),
             launchText);
    // Brackets are wildcards for the call operator: escaped there, and only there.
    QCOMPARE(WindowsFeaturesService::launchCommand(u"C:\\T [1]\\check_wsl_features.ps1"_qs)
                 .section(u" | "_qs, 0, 0)
                 .section(u"-Command "_qs, 1),
             u"& `\"'C:\\T ``[1``]\\check_wsl_features.ps1'`\""_qs);
    QCOMPARE(WindowsFeaturesService::resultFilePath(u"D:\\a b\\check_wsl_features.ps1"_qs),
             u"D:\\a b\\wsl_features_output.txt"_qs);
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

    // The elevated side ran in the system folder with the script and the result file as exact
    // paths: the script as a wildcard pattern that matches only itself, the result literally.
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
    const QString text = window->args.mid(4).join(u' ');
    const QString result = temp + u"\\wsl_features_output.txt"_qs;
    QVERIFY2(text.contains(u"Out-File -LiteralPath "_qs + result) ||
                 text.contains(u"Out-File -LiteralPath "_qs + platform::quoteForPowerShell(result)),
             qPrintable(text));
}

QTEST_GUILESS_MAIN(WindowsFeaturesServiceTest)
#include "tst_windows_features_service.moc"
