#include "gridloom_service.h"

#include "platform/process.h"
#include "platform/system.h"
#include "platform/text_error.h"
#include "services/clock_check_service.h"
#include "time_limits.h"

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

QCoro::Task<CommandResult> runWindow(QString commandText) {
    const QStringList args{QStringLiteral("-Command"), commandText};
    co_return co_await platform::run(powershellProgram, args);
}

QCoro::Task<> shutDownWsl() {
    const QStringList args{QStringLiteral("--shutdown")};
    co_await platform::run(wslProgram, args);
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
    const CommandResult result = co_await platform::run(wslProgram, args);
    if (result.exitCode != 0) {
        throw TextError(QStringLiteral("Failed to get GridLoom status: ") + result.standardError);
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
    const CommandResult result = co_await platform::run(wslProgram, args);
    if (result.exitCode != 0) {
        throw TextError(QStringLiteral("Failed to set GridLoom price: ") + result.standardError);
    }
}

QCoro::Task<> GridLoomService::startGridLoom() {
    // Monitoring stays paused until the start has ended, whichever way it ends.
    co_await ClockCheckService::pauseMonitoring();
    try {
        const ClockCheckResult clock = co_await ClockCheckService::check();
        if (!clock.isHealthy()) {
            throw ClockCheckException(clock);
        }
        co_await shutDownWsl();
        // Starts the distribution again, running dbus-launch directly, without the shell.
        const QStringList launch{QStringLiteral("--exec"), QStringLiteral("dbus-launch"),
                                 QStringLiteral("true")};
        co_await platform::run(wslProgram, launch);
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
