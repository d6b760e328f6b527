#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

namespace platform {
class StartedProcess;
}

// Installs and drives the node client inside the default WSL distribution.
class GridLoomService {
public:
    GridLoomService() = delete;

    // Whether WSL works and the node client's command is on root's search path inside the
    // default distribution. Never fails.
    static QCoro::Task<bool> isGridLoomInstalled();

    // Installs the node client and its container runtime with install_gridloom.sh in a visible
    // window (gridloom_install.cpp).
    static QCoro::Task<> installGridLoom();
    // The text of install_gridloom.sh.
    static QString installScriptText();
    // The command text of the installation window for the script at its WSL path.
    static QString installWindowCommand(const QString &scriptWslPath);

private:
    // Reads both output streams of the started process and discards what they carry.
    static QCoro::Task<> _handleProcessOutput(platform::StartedProcess &process);
};
