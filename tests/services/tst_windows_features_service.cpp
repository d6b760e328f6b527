// WindowsFeaturesService against the simulated Windows host: the quick check, the script that
// the elevated window really runs (by the simulated PowerShell interpreter), how its output is
// read, the launch text letter for letter, and which files are left behind.

#include "coro_harness.h"
#include "process_checks.h"
#include "service_checks.h"
#include "services/windows_features_service.h"
#include "simhost.h"

#include <QDir>
#include <QFile>
#include <QtTest>

using namespace std::chrono_literals;
using namespace service_checks;

namespace {

const QString featuresResultFile = QDir::currentPath() + u"\\wsl_features_output.txt"_qs;

} // namespace

class WindowsFeaturesServiceTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init() { process_checks::failWhenARunningProcessIsDestroyed(); }
    void cleanup();

    void featuresQuickCheckRunsNothingElse();
    void featuresScript_data();
    void featuresScript();
    void featuresOutputInterpretation_data();
    void featuresOutputInterpretation();
    void featuresScriptLeftOnlyWhenPowerShellDidNotRun();
    void featuresLaunchTextLetterForLetter();
    // Paths with blanks, apostrophes and non-ASCII letters; another drive
    void scriptInUnusualTempDirectories_data();
    void scriptInUnusualTempDirectories();
};

void WindowsFeaturesServiceTest::cleanup() {
    // every command the service started has ended, and the script's result file is gone
    process_checks::waitUntilEveryProcessIsReaped(5000);
    QVERIFY(!QFile::exists(QDir::current().filePath(u"wsl_features_output.txt"_qs)));
}

void WindowsFeaturesServiceTest::featuresQuickCheckRunsNothingElse() {
    SimHost host(SimHost::Preset::Wsl);
    // output on stdout and nothing on stderr: true, whatever the exit code
    host.addFault(SimHost::Fault(u"wsl"_qs)
                      .argsPrefix({u"--status"_qs})
                      .exitCode(3)
                      .standardOutput(u"Default"_qs));
    const auto checked = coro_test::await(WindowsFeaturesService::checkWindowsFeatures());
    QVERIFY2(checked.completed(), qPrintable(checked.describe()));
    QVERIFY(*checked.value);
    QCOMPARE(host.calls(), Calls{call({u"wsl"_qs, u"--status"_qs})});
    QVERIFY(!QFile::exists(host.drivePath(tempDir + u"\\check_wsl_features.ps1"_qs)));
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
    QTest::newRow("already enabled, WSL missing: go on")
        << u"enabled"_qs << u"enabled"_qs << QJsonObject{} << u"true"_qs << u"enabled"_qs
        << u"enabled"_qs << QStringList{u"All required features were already enabled."_qs};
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
    const QString script = tempDir + u"\\check_wsl_features.ps1"_qs;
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

    Calls expected{call({u"wsl"_qs, u"--status"_qs}),
                   QStringList{u"powershell"_qs, u"-NoProfile"_qs, u"-NonInteractive"_qs,
                               u"-Command "_qs, WindowsFeaturesService::launchCommand(script)}};
    if (!edit.contains(u"elevation"_qs)) {
        expected << QStringList{u"powershell"_qs,
                                u"-NoProfile"_qs,
                                u"-ExecutionPolicy"_qs,
                                u"Bypass"_qs,
                                u"-Command"_qs,
                                u"&"_qs,
                                script,
                                u"|"_qs,
                                u"Out-File"_qs,
                                u"-FilePath"_qs,
                                featuresResultFile,
                                u"-Encoding"_qs,
                                u"UTF8"_qs};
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
                      .argsPrefix({u"-NoProfile"_qs, u"-NonInteractive"_qs})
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
    QVERIFY(!QFile::exists(host.drivePath(tempDir + u"\\check_wsl_features.ps1"_qs)));
}

void WindowsFeaturesServiceTest::featuresScriptLeftOnlyWhenPowerShellDidNotRun() {
    SimHost host(SimHost::Preset::Fresh);
    const QString script = host.drivePath(tempDir + u"\\check_wsl_features.ps1"_qs);
    // a stale script from an earlier run is replaced
    QFile stale(script);
    QVERIFY(stale.open(QIODevice::WriteOnly));
    stale.write("Write-Output \"stale\"\n");
    stale.close();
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

void WindowsFeaturesServiceTest::featuresLaunchTextLetterForLetter() {
    QCOMPARE(
        WindowsFeaturesService::launchCommand(tempDir + u"\\check_wsl_features.ps1"_qs),
        u"$tempFile = Join-Path -Path (Get-Location) -ChildPath \"wsl_features_output.txt\"; "_qs
        "Start-Process powershell -ArgumentList \"-NoProfile -ExecutionPolicy Bypass -Command "
        "& `\"C:\\Users\\demo\\AppData\\Local\\Temp\\check_wsl_features.ps1`\" | Out-File "
        "-FilePath `\"$tempFile`\" -Encoding UTF8\" -Verb RunAs -WindowStyle Normal -Wait; "
        "Start-Sleep -Seconds 1; $featureState = (Get-Content $tempFile); Write-Host "
        "$featureState; Remove-Item $tempFile -ErrorAction SilentlyContinue"_qs);
}

void WindowsFeaturesServiceTest::scriptInUnusualTempDirectories_data() {
    addUnusualTempDirectoryRows();
}

void WindowsFeaturesServiceTest::scriptInUnusualTempDirectories() {
    QFETCH(QString, temp);
    SimHost host(SimHost::Preset::Fresh);
    host.useTempDir(temp);

    // the features script, run elevated from the launch text
    const auto checked = coro_test::await(WindowsFeaturesService::checkWindowsFeatures(), 30s);
    QVERIFY2(checked.completed(), qPrintable(checked.describe() + host.consoleLog()));
    QCOMPARE(*checked.value, false); // enabled now, restart needed
    QCOMPARE(host.state()
                 .value(u"features"_qs)
                 .toObject()
                 .value(u"VirtualMachinePlatform"_qs)
                 .toString(),
             u"pending"_qs);
    QVERIFY(!QFile::exists(host.drivePath(temp + u"\\check_wsl_features.ps1"_qs)));
}

QTEST_GUILESS_MAIN(WindowsFeaturesServiceTest)
#include "tst_windows_features_service.moc"
