#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <optional>

// The Windows optional features that WSL 2 needs.
class WindowsFeaturesService {
public:
    WindowsFeaturesService() = delete;

    // Makes sure that "VirtualMachinePlatform" and "Microsoft-Windows-Subsystem-Linux" are
    // enabled, enabling them in an elevated window where needed. Yields true when set-up can go
    // on at once, false when Windows must be restarted first.
    static QCoro::Task<bool> checkWindowsFeatures();

    // What the set-up's quick check (no elevation) reads: whether `wsl --status` answered, and
    // then the two features' install states as Windows reports them ("1 1": both enabled).
    struct QuickCheck {
        bool wslAnswered = false;
        std::optional<QString> installStates; // read only when wsl answered
        // Whether the set-up goes on without its elevated check.
        bool inPlace() const { return installStates == QStringLiteral("1 1"); }
        // The states in words, e.g. "VirtualMachinePlatform enabled, Microsoft-Windows-
        // Subsystem-Linux disabled".
        QString describe() const;
    };
    // Runs the quick check, each command within limit. Fails when a command cannot be run.
    static QCoro::Task<QuickCheck> quickCheck(std::chrono::milliseconds limit);

    // The text of check_wsl_features.ps1.
    static QString scriptText();

    // The PowerShell command text that runs the script at scriptPath (a Windows path) elevated
    // and prints what it reported, through the result file beside it (resultFilePath()).
    static QString launchCommand(const QString &scriptPath);

    // The file in which the elevated script's answer comes back: wsl_features_output.txt in the
    // script's folder.
    static QString resultFilePath(const QString &scriptPath);

    // The PowerShell command text that asks Windows, without elevation, for the install state of
    // the two features: it prints the two numbers of Win32_OptionalFeature's InstallState
    // ("1 1" when both are enabled), whatever the display language.
    static const QString installStateQuery;
};
