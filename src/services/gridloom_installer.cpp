// GridLoomService: installing the node client inside the default distribution.

#include "gridloom_service.h"

#include "platform/process.h"
#include "platform/system.h"
#include "platform/text_error.h"
#include "scripts.h"
#include "time_limits.h"

#include <QStringDecoder>

#include <memory>

QString GridLoomService::installScriptText() {
    return services::scriptResource(QStringLiteral("install_gridloom.sh"));
}

QString GridLoomService::installWindowCommand(const QString &scriptWslPath) {
    return QStringLiteral("Start-Process powershell -ArgumentList 'wsl -u root bash ") +
           platform::quoteLinuxWordForWslWindow(scriptWslPath) +
           QStringLiteral("' -Wait -WindowStyle Normal");
}

QCoro::Task<> GridLoomService::_handleProcessOutput(platform::StartedProcess &process) {
    // Each stream is decoded as UTF-8 and every piece dropped; a decoding error changes nothing.
    const auto listen = [&process](auto signal) {
        auto decoder = std::make_shared<QStringDecoder>(QStringConverter::Utf8);
        QObject::connect(&process, signal, &process,
                         [decoder](const QByteArray &chunk) { (void)decoder->decode(chunk); });
    };
    listen(&platform::StartedProcess::standardOutputChunk);
    listen(&platform::StartedProcess::standardErrorChunk);
    co_return;
}

QCoro::Task<> GridLoomService::installGridLoom() {
    const QString scriptPath = platform::joinWindowsPath(
        {platform::temporaryDirectory(), QStringLiteral("install_gridloom.sh")});
    platform::writeUtf8File(scriptPath, installScriptText());
    const QString wslPath = platform::toWslPath(scriptPath);

    const QStringList chmod{QStringLiteral("-u"), QStringLiteral("root"), QStringLiteral("chmod"),
                            QStringLiteral("+x"), platform::quoteForLinuxShell(wslPath)};
    co_await platform::run(QStringLiteral("wsl"), chmod, services::commandTimeLimit);

    // The visible window has no time limit: package downloads take as long as they take.
    const QStringList window{QStringLiteral("-Command"), installWindowCommand(wslPath)};
    const std::unique_ptr<platform::StartedProcess> process =
        platform::StartedProcess::start(QStringLiteral("powershell"), window);
    co_await _handleProcessOutput(*process);
    const platform::ProcessExit exit = co_await process->exited();
    if (exit.exitCode != 0) {
        throw TextError(QStringLiteral("Installation failed with exit code %1").arg(exit.exitCode));
    }
    // The window cannot tell how the script inside it ended: ask whether the client is there.
    const bool installed = co_await isGridLoomInstalled();
    if (!installed) {
        throw TextError(QStringLiteral(
            "Installation failed: the GridLoom client was not found after installation"));
    }
    platform::deleteFile(scriptPath);
}
