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

#include <utility>

namespace {

const QString wslProgram = QStringLiteral("wsl");
const QString powershellProgram = QStringLiteral("powershell");
const QString walletDirectory = QStringLiteral("/root/.gridloom/key");
const QString signatureFile = QStringLiteral("/root/.gridloom/authentication_signature");

// `wsl -u root` followed by args: run as root in the default distribution's shell.
QStringList asRoot(const QStringList &args) {
    return QStringList{QStringLiteral("-u"), QStringLiteral("root")} + args;
}

QCoro::Task<bool> succeedsAsRoot(QStringList args) {
    try {
        const QStringList command = asRoot(args);
        const platform::TimeLimit limit = services::probeTimeLimit;
        const CommandResult result = co_await platform::run(wslProgram, command, limit);
        co_return result.exitCode == 0;
    } catch (...) {
        co_return false;
    }
}

// A hidden wsl command under services::commandTimeLimit: past it the command is killed and the
// run fails with a text that names the command and the limit. Its texts are decoded as wsl writes
// its own messages (UTF-16LE, or UTF-8 under WSL_UTF8) and as the Linux programs that it runs
// write theirs (UTF-8); bytes that are not text become replacement characters.
QCoro::Task<CommandResult> runWsl(QStringList args) {
    const platform::TimeLimit limit = services::commandTimeLimit;
    co_return co_await platform::run(wslProgram, std::move(args), limit,
                                     platform::Decoding::WslTolerant);
}

// A visible window: the user watches it and can close it, so it has no time limit.
QCoro::Task<CommandResult> runWindow(QString commandText) {
    const QStringList args{QStringLiteral("-Command"), commandText};
    co_return co_await platform::run(powershellProgram, args);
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

const QString GridLoomService::startWindowCommand =
    QStringLiteral("Start-Process powershell -ArgumentList 'wsl -u root gridloom start; sleep 10' "
                   "-Wait -WindowStyle Normal ");
const QString GridLoomService::stopWindowCommand =
    QStringLiteral("Start-Process powershell -ArgumentList 'wsl -u root gridloom stop; sleep 10' "
                   "-Wait -WindowStyle Normal ");
const QString GridLoomService::updateWindowCommand = QStringLiteral(
    "Start-Process powershell -ArgumentList 'wsl -u root apt update; wsl -u root apt install "
    "--only-upgrade gridloom -y; sleep 5' -Wait -WindowStyle Normal");

QCoro::Task<bool> GridLoomService::isGridLoomInstalled() {
    try {
        const QString wsl = QStringLiteral("wsl");
        const QStringList status{QStringLiteral("--status")};
        const platform::TimeLimit limit = services::probeTimeLimit;
        const CommandResult wslStatus = co_await platform::run(wsl, status, limit);
        if (wslStatus.exitCode != 0) {
            co_return false;
        }
        const QStringList which{QStringLiteral("-u"), QStringLiteral("root"),
                                QStringLiteral("which"), QStringLiteral("gridloom")};
        const CommandResult found = co_await platform::run(wsl, which, limit);
        co_return found.exitCode == 0;
    } catch (...) {
        co_return false;
    }
}

QCoro::Task<QString> GridLoomService::getGridLoomStatus() {
    const QStringList args = asRoot({QStringLiteral("gridloom"), QStringLiteral("status")});
    const CommandResult result = co_await runWsl(args);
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
    const QStringList args =
        asRoot({QStringLiteral("gridloom"), QStringLiteral("set"), QStringLiteral("--price"),
                platform::quoteForLinuxShell(price)});
    const CommandResult result = co_await runWsl(args);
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
