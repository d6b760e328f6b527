#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

// Installs the node client and its container runtime inside the default distribution.
class GridLoomInstaller {
public:
    GridLoomInstaller() = delete;

    // Runs install_gridloom.sh in a visible window, then checks that the node client is there.
    static QCoro::Task<> installGridLoom();
    // The text of install_gridloom.sh.
    static QString installScriptText();
    // The command text of the installation window for the script at its WSL path.
    static QString installWindowCommand(const QString &scriptWslPath);
};
