#include "windows_features_service.h"

#include "platform/process.h"
#include "platform/system.h"
#include "platform/text_error.h"
#include "scripts.h"

namespace {

const QString scriptName = QStringLiteral("check_wsl_features.ps1");

QCoro::Task<bool> check() {
    const QStringList status{QStringLiteral("--status")};
    const CommandResult quick = co_await platform::run(QStringLiteral("wsl"), status);
    if (quick.standardError.isEmpty() && !quick.standardOutput.isEmpty()) {
        co_return true;
    }

    const QString scriptPath =
        platform::joinWindowsPath({platform::temporaryDirectory(), scriptName});
    platform::writeUtf8File(scriptPath, WindowsFeaturesService::scriptText());
    // The "-Command " switch is written with its trailing blank.
    const QStringList args{QStringLiteral("-NoProfile"), QStringLiteral("-NonInteractive"),
                           QStringLiteral("-Command "),
                           WindowsFeaturesService::launchCommand(scriptPath)};
    const CommandResult launched = co_await platform::run(QStringLiteral("powershell"), args);
    platform::deleteFile(scriptPath);

    const QString output = launched.standardOutput.trimmed();
    if (output.isEmpty()) {
        throw TextError(QStringLiteral("Failed to run setup script"));
    }
    co_return output == QLatin1String("false");
}

} // namespace

QString WindowsFeaturesService::scriptText() {
    return services::scriptResource(scriptName);
}

QString WindowsFeaturesService::launchCommand(const QString &scriptPath) {
    const QString quote = QStringLiteral("\"");
    const QString escapedQuote = QStringLiteral("`\"");
    return QStringLiteral("$tempFile = Join-Path -Path (Get-Location) -ChildPath ") + quote +
           QStringLiteral("wsl_features_output.txt") + quote +
           QStringLiteral("; Start-Process powershell -ArgumentList ") + quote +
           QStringLiteral("-NoProfile -ExecutionPolicy Bypass -Command & ") + escapedQuote +
           platform::quoteWindowsPathForFeaturesLaunch(scriptPath) + escapedQuote +
           QStringLiteral(" | Out-File -FilePath ") + escapedQuote + QStringLiteral("$tempFile") +
           escapedQuote + QStringLiteral(" -Encoding UTF8") + quote +
           QStringLiteral(" -Verb RunAs -WindowStyle Normal -Wait; Start-Sleep -Seconds 1; "
                          "$featureState = (Get-Content $tempFile); Write-Host $featureState; "
                          "Remove-Item $tempFile -ErrorAction SilentlyContinue");
}

QCoro::Task<bool> WindowsFeaturesService::checkWindowsFeatures() {
    try {
        co_return co_await check();
    } catch (const TextError &error) {
        throw error.prefixed(QStringLiteral("Failed to check Windows features: "));
    }
}
