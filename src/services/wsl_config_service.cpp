#include "wsl_config_service.h"

#include "platform/environment.h"
#include "platform/files.h"
#include "platform/known_folders.h"
#include "platform/output_decoding.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/quoting.h"
#include "platform/run.h"
#include "platform/text_error.h"
#include "scripts.h"
#include "time_limits.h"
#include "wsl_command.h"

#include <QRegularExpression>

const QString WSLConfigService::mirroredNetworkingWarning = QStringLiteral(
    "GridLoom is incompatible with networkingMode=mirrored in your .wslconfig file. Please "
    "remove or change that setting and restart WSL before starting.");

bool WSLConfigService::selectsMirroredNetworking(const QString &wslConfig) {
    static const QRegularExpression mirrored(QStringLiteral("^\\s*networkingMode\\s*=\\s*mirrored"),
                                             QRegularExpression::MultilineOption |
                                                 QRegularExpression::CaseInsensitiveOption);
    return mirrored.match(wslConfig).hasMatch();
}

QCoro::Task<bool> WSLConfigService::hasMirroredNetworking() {
    try {
        const auto profile = platform::environmentVariable(QStringLiteral("USERPROFILE"));
        if (!profile) {
            co_return false;
        }
        const QString path = platform::joinWindowsPath({*profile, QStringLiteral(".wslconfig")});
        if (!platform::fileExists(path)) {
            co_return false;
        }
        co_return selectsMirroredNetworking(platform::readUtf8File(path));
    } catch (...) {
        co_return false;
    }
}

QString WSLConfigService::scriptText() {
    return services::scriptResource(QStringLiteral("configure_wsl.sh"));
}

namespace {

const QString passwordRequired =
    QStringLiteral("Password is required to configure WSL when not running as root");

// `wsl -u root whoami`, which boots the default distribution when it is stopped. Its output is
// the Linux program's, or wsl's own reason for a failure.
QCoro::Task<CommandResult> whoAmI() {
    const QStringList whoami{QStringLiteral("whoami")};
    return WSLCommand::runAsRoot(whoami, services::commandTimeLimit, WSLCommand::Output::Text);
}

bool answersRoot(const CommandResult &result) {
    return result.standardOutput.trimmed() == QLatin1String("root");
}

} // namespace

QCoro::Task<bool> WSLConfigService::isRootUser() {
    try {
        const CommandResult result = co_await whoAmI();
        co_return answersRoot(result);
    } catch (...) {
        co_return false;
    }
}

QCoro::Task<> WSLConfigService::configureWSL() {
    // Whether commands run as root, as isRootUser() asks, but with the reason when they cannot
    // run at all: wsl's own message (a PC without WSL, a distribution that fails to start), or
    // the failure to start wsl or its time limit.
    const CommandResult who = co_await whoAmI();
    if (!answersRoot(who)) {
        const QString reason = who.reason();
        throw TextError(who.exitCode != 0 && !reason.isEmpty() ? reason : passwordRequired);
    }
    const QStringList update{QStringLiteral("--update"), QStringLiteral("--pre-release")};
    co_await WSLCommand::run(update, services::wslUpdateTimeLimit, WSLCommand::Output::Unread);
    const QStringList defaultVersion{QStringLiteral("--set-default-version"), QStringLiteral("2")};
    co_await WSLCommand::run(defaultVersion, services::commandTimeLimit,
                             WSLCommand::Output::Unread);

    const QString scriptPath = platform::joinWindowsPath(
        {platform::temporaryDirectory(), QStringLiteral("configure_wsl.sh")});
    platform::writeUtf8File(scriptPath, scriptText());
    // The path is one word for the Linux shell however the profile folder is named.
    const QString wslPath = platform::quoteForLinuxShell(platform::toWslPath(scriptPath));
    const QStringList chmod{QStringLiteral("chmod"), QStringLiteral("+x"), wslPath};
    co_await WSLCommand::runAsRoot(chmod, services::commandTimeLimit, WSLCommand::Output::Unread);

    // The started process reads both of its streams as the data arrives (and drops it), so the
    // script never waits on a full pipe.
    const QStringList bash{QStringLiteral("bash"), wslPath};
    const std::unique_ptr<platform::StartedProcess> process =
        WSLCommand::startAsRoot(bash, services::configurationScriptTimeLimit);
    const platform::ProcessExit exit = co_await process->exited();
    if (exit.exitCode != 0) {
        throw TextError(
            QStringLiteral("WSL configuration failed with exit code %1").arg(exit.exitCode));
    }
    platform::deleteFile(scriptPath);
    const QStringList shutdown{QStringLiteral("--shutdown")};
    co_await WSLCommand::run(shutdown, services::commandTimeLimit, WSLCommand::Output::Unread);
}
