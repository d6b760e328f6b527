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
    "-Filter \"Name='Microsoft-Windows-Subsystem-Linux'\"; Write-Output \"$($v.InstallState) "
    "$($w.InstallState)\"");

namespace {

const QString scriptName = QStringLiteral("check_wsl_features.ps1");
const QString resultName = QStringLiteral("wsl_features_output.txt");
const QString powershell = QStringLiteral("powershell");

QCoro::Task<bool> featuresInPlace() {
    const WindowsFeaturesService::QuickCheck quick =
        co_await WindowsFeaturesService::quickCheck(services::commandTimeLimit);
    co_return quick.inPlace();
}

QCoro::Task<bool> check() {
    const bool inPlace = co_await featuresInPlace();
    if (inPlace) {
        co_return true;
    }

    const QString scriptPath =
        platform::joinWindowsPath({platform::temporaryDirectory(), scriptName});
    platform::writeUtf8File(scriptPath, WindowsFeaturesService::scriptText());
    // An answer left by an earlier run must never be read as this run's.
    const QString resultPath = WindowsFeaturesService::resultFilePath(scriptPath);
    if (platform::fileExists(resultPath)) {
        platform::deleteFile(resultPath);
    }
    // The "-Command " switch is written with its trailing blank. The elevated window is the
    // user's to watch and close: no time limit.
    const QStringList args{QStringLiteral("-NoProfile"), QStringLiteral("-NonInteractive"),
                           QStringLiteral("-Command "),
                           WindowsFeaturesService::launchCommand(scriptPath)};
    const CommandResult launched = co_await platform::run(powershell, args);
    platform::deleteFile(scriptPath);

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
        answer.installStates = states.standardOutput.trimmed();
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
    return QStringLiteral("VirtualMachinePlatform %1, Microsoft-Windows-Subsystem-Linux %2")
        .arg(word(parts.value(0)), word(parts.value(1)));
}

QString WindowsFeaturesService::scriptText() {
    return services::scriptResource(scriptName);
}

QString WindowsFeaturesService::resultFilePath(const QString &scriptPath) {
    const qsizetype cut = scriptPath.lastIndexOf(QLatin1Char('\\'));
    return platform::joinWindowsPath({scriptPath.left(cut), resultName});
}

QString WindowsFeaturesService::launchCommand(const QString &scriptPath) {
    // Both paths reach the elevated PowerShell as single-quoted strings that survive the first
    // PowerShell's double-quoted text and the Windows splitting of the elevated one's command
    // line (whatever blanks, quotes, $ or non-ASCII letters the folder holds); that PowerShell
    // starts in the system folder, so they are full paths. The call operator takes wildcards,
    // so the script path's brackets are escaped; the result file is named literally.
    const QString quote = QStringLiteral("\"");
    const QString escapedQuote = QStringLiteral("`\"");
    const QString resultPath = resultFilePath(scriptPath);
    return QStringLiteral("$tempFile = ") + platform::quoteForPowerShell(resultPath) +
           QStringLiteral("; Start-Process powershell -ArgumentList ") + quote +
           QStringLiteral("-NoProfile -ExecutionPolicy Bypass -Command & ") + escapedQuote +
           platform::quoteWindowsPathForFeaturesLaunch(
               platform::escapePowerShellWildcards(scriptPath)) +
           escapedQuote + QStringLiteral(" | Out-File -LiteralPath ") + escapedQuote +
           platform::quoteWindowsPathForFeaturesLaunch(resultPath) + escapedQuote +
           QStringLiteral(" -Encoding UTF8") + quote +
           QStringLiteral(" -Verb RunAs -WindowStyle Normal -Wait; Start-Sleep -Seconds 1; "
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
