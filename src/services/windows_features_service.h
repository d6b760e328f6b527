#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

// The Windows optional features that WSL 2 needs.
class WindowsFeaturesService {
public:
    WindowsFeaturesService() = delete;

    // Makes sure that "VirtualMachinePlatform" and "Microsoft-Windows-Subsystem-Linux" are
    // enabled, enabling them in an elevated window where needed. Yields true when set-up can go
    // on at once, false when Windows must be restarted first.
    static QCoro::Task<bool> checkWindowsFeatures();

    // The text of check_wsl_features.ps1.
    static QString scriptText();

    // The PowerShell command text that runs the script at scriptPath (a Windows path) elevated
    // and prints what it reported.
    static QString launchCommand(const QString &scriptPath);
};
