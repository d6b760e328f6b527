#include "windows_features_service.h"

#include "platform/files.h"
#include "platform/known_folders.h"
#include "platform/paths.h"
#include "platform/quoting.h"
#include "platform/run.h"
#include "platform/text_error.h"
#include "scripts.h"
#include "time_limits.h"
#include "wsl_command.h"

const QString WindowsFeaturesService::installStateQuery = QStringLiteral(
    "$v = Get-CimInstance -ClassName Win32_OptionalFeature -Filter "
    "\"Name='VirtualMachinePlatform'\"; $w = Get-CimInstance -ClassName Win32_OptionalFeature "
    "-Filter \"Name='Microsoft-Windows-Subsystem-Linux'\"; $r = Test-Path -LiteralPath "
    "'HKLM:\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Component Based "
    "Servicing\\RebootPending'; Write-Output \"$($v.InstallState) $($w.InstallState) $r\"");

namespace {

const QString scriptName = QStringLiteral("check_wsl_features.ps1");
const QString resultName = QStringLiteral("wsl_features_output.txt");
const QString powershell = QStringLiteral("powershell");

QCoro::Task<bool> check() {
    const WindowsFeaturesService::QuickCheck quick =
        co_await WindowsFeaturesService::quickCheck(services::commandTimeLimit);
    // Windows waits for a restart (most likely that of the features enabled by an earlier run,
    // which read as enabled until it): set-up can go on only after it, and the elevated check
    // could not tell more.
    if (quick.restartPending) {
        co_return false;
    }
    if (quick.inPlace()) {
        co_return true;
    }

    // An answer left by an earlier run must never be read as this run's: the result file starts
    // empty (which also fails here, before any prompt, when the folder cannot be written).
    const QString resultPath = WindowsFeaturesService::resultFilePath();
    platform::writeUtf8File(resultPath, QString());
    // The "-Command " switch is written with its trailing blank. The elevated window is the
    // user's to watch and close: no time limit.
    const QStringList args{QStringLiteral("-NoProfile"), QStringLiteral("-NonInteractive"),
                           QStringLiteral("-Command "),
                           WindowsFeaturesService::launchCommand(resultPath)};
    CommandResult launched;
    try {
        launched = co_await platform::run(powershell, args);
    } catch (...) {
        // (the launch read and removes the file whenever it ran)
        if (platform::fileExists(resultPath)) {
            platform::deleteFile(resultPath);
        }
        throw;
    }

    const QString output = launched.standardOutput.trimmed();
    if (output.isEmpty()) {
        throw TextError(QStringLiteral("Failed to run setup script"));
    }
    co_return output == QLatin1String("false");
}

} // namespace

// The quick check: WSL answers its status, and Windows itself reports both features enabled.
// wsl --status prints and exits 0 also when a feature is off, so its answer alone says little;
// the features are read through CIM, which needs no elevation (and so no prompt for the user).
QCoro::Task<WindowsFeaturesService::QuickCheck>
WindowsFeaturesService::quickCheck(std::chrono::milliseconds limit) {
    QuickCheck answer;
    const QStringList status{QStringLiteral("--status")};
    const CommandResult quick = co_await WSLCommand::run(status, limit, WSLCommand::Output::Unread);
    if (!quick.standardError.isEmpty() || quick.standardOutput.isEmpty()) {
        co_return answer;
    }
    answer.wslAnswered = true;
    const QStringList query{QStringLiteral("-NoProfile"), QStringLiteral("-NonInteractive"),
                            QStringLiteral("-Command"), WindowsFeaturesService::installStateQuery};
    const CommandResult states = co_await platform::run(powershell, query, limit);
    if (states.exitCode == 0) {
        // "1 1 False": the two install states, then whether RebootPending exists
        const QString text = states.standardOutput.trimmed();
        const qsizetype cut = text.lastIndexOf(QLatin1Char(' '));
        const QString pending = text.mid(cut + 1);
        if (cut > 0 && (pending == QLatin1String("True") || pending == QLatin1String("False"))) {
            answer.installStates = text.left(cut).trimmed();
            answer.restartPending = pending == QLatin1String("True");
        } else {
            answer.installStates = text;
        }
    }
    co_return answer;
}

QString WindowsFeaturesService::QuickCheck::describe() const {
    if (!wslAnswered) {
        return QStringLiteral("not read: wsl --status gave no answer (the set-up asks in its "
                              "elevated window)");
    }
    if (!installStates) {
        return QStringLiteral("not read: Windows did not report them (the set-up asks in its "
                              "elevated window)");
    }
    // Win32_OptionalFeature's InstallState.
    const auto word = [](const QString &state) {
        if (state == QLatin1String("1")) {
            return QStringLiteral("enabled");
        }
        if (state == QLatin1String("2")) {
            return QStringLiteral("disabled");
        }
        if (state == QLatin1String("3")) {
            return QStringLiteral("absent");
        }
        return QStringLiteral("unknown (%1)").arg(state);
    };
    const QStringList parts = installStates->split(QLatin1Char(' '), Qt::SkipEmptyParts);
    return QStringLiteral("VirtualMachinePlatform %1, Microsoft-Windows-Subsystem-Linux %2%3")
        .arg(word(parts.value(0)), word(parts.value(1)),
             restartPending ? QStringLiteral("; Windows waits for a restart") : QString());
}

QString WindowsFeaturesService::scriptText() {
    return services::scriptResource(scriptName);
}

QString WindowsFeaturesService::resultFilePath() {
    return platform::joinWindowsPath({platform::temporaryDirectory(), resultName});
}

QString WindowsFeaturesService::elevatedCommand(const QString &resultPath) {
    // The script as a script block, so that its output goes down the pipeline as a script
    // file's would; the result file is named literally.
    const QString script = scriptText();
    const QString end = script.endsWith(QLatin1Char('\n')) ? QString() : QStringLiteral("\n");
    return QStringLiteral("& {\n") + script + end + QStringLiteral("} | Out-File -LiteralPath ") +
           platform::quoteForPowerShell(resultPath) + QStringLiteral(" -Encoding UTF8");
}

QString WindowsFeaturesService::launchCommand(const QString &resultPath) {
    // What the elevated PowerShell runs is in its command line, encoded: no file that a process
    // of the user could rewrite while the elevation prompt is open is run. The execution policy
    // stays bypassed for the modules the script loads (their format files count as scripts).
    // The result path reaches the first PowerShell as a single-quoted string.
    return QStringLiteral("$tempFile = ") + platform::quoteForPowerShell(resultPath) +
           QStringLiteral("; Start-Process powershell -ArgumentList \"-NoProfile "
                          "-ExecutionPolicy Bypass -EncodedCommand ") +
           platform::encodePowerShellCommand(elevatedCommand(resultPath)) +
           QStringLiteral("\" -Verb RunAs -WindowStyle Normal -PassThru | Wait-Process; "
                          "Start-Sleep -Seconds 1; "
                          "$featureState = (Get-Content -LiteralPath $tempFile); Write-Host "
                          "$featureState; Remove-Item -LiteralPath $tempFile -ErrorAction "
                          "SilentlyContinue");
}

QCoro::Task<bool> WindowsFeaturesService::checkWindowsFeatures() {
    try {
        co_return co_await check();
    } catch (const TextError &error) {
        throw error.prefixed(QStringLiteral("Failed to check Windows features: "));
    }
}
