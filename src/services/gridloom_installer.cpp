#include "gridloom_installer.h"

#include "gridloom_service.h"

#include "platform/files.h"
#include "platform/known_folders.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/quoting.h"
#include "platform/run.h"
#include "platform/text_error.h"
#include "scripts.h"
#include "time_limits.h"
#include "wsl_command.h"

#include <memory>

QString GridLoomInstaller::installScriptText() {
    return services::scriptResource(QStringLiteral("install_gridloom.sh"));
}

QString GridLoomInstaller::installWindowCommand(const QString &scriptWslPath) {
    return QStringLiteral("Start-Process powershell -ArgumentList 'wsl -u root bash ") +
           platform::quoteLinuxWordForWslWindow(scriptWslPath) +
           QStringLiteral("' -PassThru -WindowStyle Normal | Wait-Process");
}

QCoro::Task<> GridLoomInstaller::installGridLoom() {
    const QString scriptPath = platform::joinWindowsPath(
        {platform::temporaryDirectory(), QStringLiteral("install_gridloom.sh")});
    platform::writeUtf8File(scriptPath, installScriptText());
    const QString wslPath = platform::toWslPath(scriptPath);

    const QStringList chmod{QStringLiteral("chmod"), QStringLiteral("+x"),
                            platform::quoteForLinuxShell(wslPath)};
    co_await WSLCommand::runAsRoot(chmod, services::commandTimeLimit, WSLCommand::Output::Unread);

    // The visible window has no time limit: package downloads take as long as they take. The
    // started process reads both of its streams as the data arrives (and drops it), so the
    // window never waits on a full pipe; nothing here reads them.
    const QStringList window{QStringLiteral("-Command"), installWindowCommand(wslPath)};
    const std::unique_ptr<platform::StartedProcess> process =
        platform::StartedProcess::start(QStringLiteral("powershell"), window);
    const platform::ProcessExit exit = co_await process->exited();
    if (exit.exitCode != 0) {
        throw TextError(QStringLiteral("Installation failed with exit code %1").arg(exit.exitCode));
    }
    // The window cannot tell how the script inside it ended: ask whether the client is there.
    const bool installed = co_await GridLoomService::isGridLoomInstalled();
    if (!installed) {
        throw TextError(QStringLiteral(
            "Installation failed: the GridLoom client was not found after installation"));
    }
    platform::deleteFile(scriptPath);
}
