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
    // then the two features' install states as Windows reports them ("1 1": both enabled) and
    // whether Windows waits for a restart.
    struct QuickCheck {
        bool wslAnswered = false;
        std::optional<QString> installStates; // read only when wsl answered
        // Component Based Servicing's RebootPending key exists: Windows waits for a restart (a
        // feature enabled but not yet in effect reads as enabled or disabled, never as pending)
        bool restartPending = false;
        // Whether the set-up goes on without its elevated check.
        bool inPlace() const { return installStates == QStringLiteral("1 1") && !restartPending; }
        // The states in words, e.g. "VirtualMachinePlatform enabled, Microsoft-Windows-
        // Subsystem-Linux disabled".
        QString describe() const;
    };
    // Runs the quick check, each command within limit. Fails when a command cannot be run.
    static QCoro::Task<QuickCheck> quickCheck(std::chrono::milliseconds limit);

    // The text of check_wsl_features.ps1.
    static QString scriptText();

    // What the elevated PowerShell runs: the script's text itself, in a script block whose output
    // goes to the result file at resultPath (a Windows path) as UTF-8.
    static QString elevatedCommand(const QString &resultPath);

    // The PowerShell command text that runs elevatedCommand(resultPath) in an elevated window and
    // prints what it reported through that result file. The elevated PowerShell gets the command
    // itself (-EncodedCommand), so nothing on disk that another process could change is run.
    static QString launchCommand(const QString &resultPath);

    // The file in which the elevated script's answer comes back: wsl_features_output.txt in the
    // temporary directory.
    static QString resultFilePath();

    // The PowerShell command text that asks Windows, without elevation, for the install state of
    // the two features and whether a restart is pending: it prints the two numbers of
    // Win32_OptionalFeature's InstallState and True or False ("1 1 False" when both are enabled
    // and no restart is pending), whatever the display language.
    static const QString installStateQuery;
};
