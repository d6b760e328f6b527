#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

// The WSL configuration: the user's .wslconfig and the set-up of the default distribution.
class WSLConfigService {
public:
    WSLConfigService() = delete;

    // Shown while the user's .wslconfig selects mirrored networking, which the node cannot
    // run with.
    static const QString mirroredNetworkingWarning;

    // Whether %USERPROFILE%\.wslconfig exists and has a line that sets networkingMode to
    // mirrored. Never fails.
    static QCoro::Task<bool> hasMirroredNetworking();

    // Whether a .wslconfig text has such a line, in any section and in any letter case.
    static bool selectsMirroredNetworking(const QString &wslConfig);

    // Whether commands can run as root in the default distribution. Never fails.
    static QCoro::Task<bool> isRootUser();

    // Updates WSL, makes version 2 the default, writes the kernel modules, start-up script and
    // wsl.conf inside the default distribution with configure_wsl.sh, and shuts WSL down.
    static QCoro::Task<> configureWSL();

    // The text of configure_wsl.sh.
    static QString scriptText();
};
