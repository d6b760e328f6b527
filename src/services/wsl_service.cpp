#include "wsl_service.h"

#include "platform/process.h"

QCoro::Task<bool> WSLService::isWSLInstalled() {
    try {
        const QStringList args{QStringLiteral("--status")};
        const CommandResult result = co_await platform::run(QStringLiteral("wsl"), args);
        co_return result.exitCode == 0;
    } catch (...) {
        co_return false;
    }
}
