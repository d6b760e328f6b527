#include "gridloom_service.h"

#include "platform/process.h"
#include "probe_limit.h"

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
