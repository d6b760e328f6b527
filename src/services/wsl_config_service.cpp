#include "wsl_config_service.h"

#include "platform/system.h"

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
