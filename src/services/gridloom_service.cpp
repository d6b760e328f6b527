#include "gridloom_service.h"

#include "platform/environment.h"
#include "platform/files.h"
#include "platform/output_decoding.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/quoting.h"
#include "platform/run.h"
#include "platform/text_error.h"
#include "services/clock_check_service.h"
#include "time_limits.h"
#include "wsl_command.h"
#include "wsl_service.h"

#include <QDebug>

#include <utility>

namespace {

const QString walletDirectory = QStringLiteral("/root/.gridloom/key");
const QString signatureFile = QStringLiteral("/root/.gridloom/authentication_signature");

// A probe inside the default distribution: whether the command succeeds as root.
QCoro::Task<bool> succeedsAsRoot(QStringList command) {
    try {
        const CommandResult result = co_await WSLCommand::runAsRoot(
            command, services::probeTimeLimit, WSLCommand::Output::Unread);
        co_return result.exitCode == 0;
    } catch (...) {
        co_return false;
    }
}

// A hidden wsl command under services::commandTimeLimit, its texts read as wsl's messages or as
// the output of the Linux program that it runs.
QCoro::Task<CommandResult> runWsl(QStringList args) {
    return WSLCommand::run(std::move(args), services::commandTimeLimit, WSLCommand::Output::Text);
}

QCoro::Task<CommandResult> runAsRoot(const QStringList &command) {
    return WSLCommand::runAsRoot(command, services::commandTimeLimit, WSLCommand::Output::Text);
}

// A visible window: the user watches it and can close it, so it has no time limit.
QCoro::Task<CommandResult> runWindow(QString commandText) {
    const QStringList args{QStringLiteral("-Command"), commandText};
    co_return co_await platform::run(QStringLiteral("powershell"), args);
}

QCoro::Task<> shutDownWsl() {
    const QStringList args{QStringLiteral("--shutdown")};
    co_await runWsl(args);
}

// Boots the default distribution, if it is stopped, by running `true` in it directly (no shell,
// so neither a login script nor the default user's shell can slow or stop it). The first command
// after a shutdown waits for the boot, 40 to 90 seconds on some PCs: this one does so under
// commandTimeLimit, so that the clock check after it, with its own 20 seconds, finds the
// distribution running. Its exit code is not examined: a WSL that cannot run the distribution
// is reported by the clock check.
QCoro::Task<> bootDistribution() {
    // Only a wait: a WSL that cannot run the distribution (missing, crashing, hung past the
    // limit) is left for the clock check to report, which refuses the start as it always has.
    try {
        const QStringList args{QStringLiteral("--exec"), QStringLiteral("true")};
        co_await runWsl(args);
    } catch (const TextError &) {
    }
}

} // namespace

const QString GridLoomService::startupFileContent =
    QStringLiteral("wsl --shutdown\nwsl --exec dbus-launch true\nwsl -u root gridloom start");

// The windows count as ended when they have closed (-PassThru and Wait-Process): the job that
// -Wait waits for holds the node that the start leaves running in the session.
const QString GridLoomService::startWindowCommand =
    QStringLiteral("Start-Process powershell -ArgumentList 'wsl -u root gridloom start; sleep 10' "
                   "-PassThru -WindowStyle Normal | Wait-Process");
const QString GridLoomService::stopWindowCommand =
    QStringLiteral("Start-Process powershell -ArgumentList 'wsl -u root gridloom stop; sleep 10' "
                   "-PassThru -WindowStyle Normal | Wait-Process");
const QString GridLoomService::updateWindowCommand = QStringLiteral(
    "Start-Process powershell -ArgumentList 'wsl -u root apt update; wsl -u root apt install "
    "--only-upgrade gridloom -y; sleep 5' -PassThru -WindowStyle Normal | Wait-Process");

QCoro::Task<bool> GridLoomService::isGridLoomInstalled() {
    const bool wslWorks = co_await WSLService::isWSLInstalled();
    if (!wslWorks) {
        co_return false;
    }
    const QStringList which{QStringLiteral("which"), QStringLiteral("gridloom")};
    co_return co_await succeedsAsRoot(which);
}

QCoro::Task<QString> GridLoomService::getGridLoomStatus() {
    const QStringList status{QStringLiteral("gridloom"), QStringLiteral("status")};
    const CommandResult result = co_await runAsRoot(status);
    if (result.exitCode != 0) {
        // wsl writes its own errors (no distribution, virtualization off) to standard output
        throw TextError(QStringLiteral("Failed to get GridLoom status: ") + result.reason());
    }
    co_return result.standardOutput.trimmed();
}

QCoro::Task<bool> GridLoomService::walletExists() {
    return succeedsAsRoot({QStringLiteral("test"), QStringLiteral("-d"), walletDirectory});
}

QCoro::Task<bool> GridLoomService::authenticationSignatureExists() {
    return succeedsAsRoot({QStringLiteral("test"), QStringLiteral("-f"), signatureFile});
}

QString GridLoomService::startupFilePath() {
    const auto appData = platform::environmentVariable(QStringLiteral("APPDATA"));
    // Windows holds no empty environment variables: an empty value counts as not set.
    if (!appData || appData->isEmpty()) {
        throw TextError(QStringLiteral("Could not find APPDATA environment variable"));
    }
    return platform::joinWindowsPath({*appData, QStringLiteral("Microsoft"),
                                      QStringLiteral("Windows"), QStringLiteral("Start Menu"),
                                      QStringLiteral("Programs"), QStringLiteral("Startup"),
                                      QStringLiteral("gridloom.bat")});
}

namespace {

QString flagText(bool value) {
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

} // namespace

bool NodeOverview::isConnected() const {
    return GridLoomService::statusContainsWord(status, QStringLiteral("connected"));
}

bool NodeOverview::isConnecting() const {
    return GridLoomService::statusContainsWord(status, QStringLiteral("connecting"));
}

QString NodeOverview::state() const {
    if (isConnected()) {
        return QStringLiteral("connected");
    }
    return isConnecting() ? QStringLiteral("connecting") : QStringLiteral("not connected");
}

bool GridLoomService::statusContainsWord(const QString &status, const QString &word) {
    return status.toLower().contains(QLatin1Char(' ') + word + QLatin1Char(' '));
}

bool GridLoomService::isNoWalletYet(const QString &errorText) {
    return errorText.contains(QStringLiteral("No wallet found"));
}

QCoro::Task<NodeOverview> GridLoomService::getOverview() {
    NodeOverview overview;
    overview.status = co_await getGridLoomStatus();
    overview.walletExists = co_await walletExists();
    qDebug().noquote() << QStringLiteral("walletExists: ") + flagText(overview.walletExists);
    overview.authenticationSignatureExists = co_await authenticationSignatureExists();
    qDebug().noquote() << QStringLiteral("authenticationSignatureExists: ") +
                              flagText(overview.authenticationSignatureExists);
    overview.startupEnabled = co_await startupFileExists();
    co_return overview;
}

QCoro::Task<bool> GridLoomService::startupFileExists() {
    try {
        co_return platform::fileExists(startupFilePath());
    } catch (...) {
        co_return false;
    }
}

QCoro::Task<> GridLoomService::enableStartup() {
    // The Startup folder is not created: a missing folder makes the write fail.
    platform::writeUtf8File(startupFilePath(), startupFileContent);
    co_return;
}

QCoro::Task<> GridLoomService::disableStartup() {
    const QString path = startupFilePath();
    if (platform::fileExists(path)) {
        platform::deleteFile(path);
    }
    co_return;
}

QCoro::Task<> GridLoomService::setGridLoomPrice(QString price) {
    const QStringList set{QStringLiteral("gridloom"), QStringLiteral("set"),
                          QStringLiteral("--price"), platform::quoteForLinuxShell(price)};
    const CommandResult result = co_await runAsRoot(set);
    if (result.exitCode != 0) {
        throw TextError(QStringLiteral("Failed to set GridLoom price: ") + result.reason());
    }
}

QCoro::Task<> GridLoomService::startGridLoom() {
    // Monitoring stays paused until the start has ended, whichever way it ends.
    co_await ClockCheckService::pauseMonitoring();
    try {
        co_await bootDistribution();
        const ClockCheckResult clock = co_await ClockCheckService::check();
        if (!clock.isHealthy()) {
            throw ClockCheckException(clock);
        }
        co_await shutDownWsl();
        // Starts the distribution again, running dbus-launch directly, without the shell; after
        // the shutdown this boots it once more, under the same limit.
        const QStringList launch{QStringLiteral("--exec"), QStringLiteral("dbus-launch"),
                                 QStringLiteral("true")};
        co_await runWsl(launch);
        co_await runWindow(startWindowCommand);
    } catch (...) {
        ClockCheckService::resumeMonitoring();
        throw;
    }
    ClockCheckService::resumeMonitoring();
}

QCoro::Task<> GridLoomService::stopGridLoom() {
    co_await ClockCheckService::pauseMonitoring();
    try {
        co_await runWindow(stopWindowCommand);
        co_await shutDownWsl();
    } catch (...) {
        ClockCheckService::resumeMonitoring();
        throw;
    }
    ClockCheckService::resumeMonitoring();
}

QCoro::Task<> GridLoomService::updateGridLoom() {
    const CommandResult result = co_await runWindow(updateWindowCommand);
    if (result.exitCode != 0) {
        throw TextError(QStringLiteral("Failed to upgrade GridLoom: ") + result.standardError);
    }
}
