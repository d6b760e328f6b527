#pragma once

#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

namespace platform {
class StartedProcess;
}

// What a wallet backup did.
struct WalletBackup {
    // The chosen folder's Windows path; the backup is its sub-folder "key".
    QString folder;
    // The name beside "key" under which an earlier backup was kept; empty when there was none.
    QString earlierBackup;
    // What could not be set on the backup's permissions (each step's reason); empty when all
    // was set.
    QString permissionsProblem;

    // The outcome in words, e.g. "backed up to E:\Backups; earlier backup kept as
    // key-2026-12-17-184512".
    QString summary() const;
    bool operator==(const WalletBackup &) const = default;
};

// Installs and drives the node client inside the default WSL distribution.
//
// Every operation is called on the class itself and runs on the user-interface thread; commands
// fail with a TextError. The probes (walletExists, authenticationSignatureExists,
// startupFileExists, isGridLoomInstalled) never fail: any error answers false.
class GridLoomService {
public:
    GridLoomService() = delete;

    // Whether WSL works and the node client's command is on root's search path inside the
    // default distribution. Never fails.
    static QCoro::Task<bool> isGridLoomInstalled();

    // The node client's status text, trimmed.
    static QCoro::Task<QString> getGridLoomStatus();
    static QCoro::Task<bool> walletExists();
    static QCoro::Task<bool> authenticationSignatureExists();

    // Running the node at Windows logon: a batch file in the user's Startup folder.
    static QCoro::Task<bool> startupFileExists();
    static QCoro::Task<> enableStartup();
    static QCoro::Task<> disableStartup();

    // Backs the wallet keys up into the sub-folder "key" of an existing Windows folder and makes
    // them readable and writable for the signed-in user (gridloom_backup.cpp). The copy is made
    // beside an earlier backup and checked from Windows before it becomes "key"; the earlier one
    // is then kept under a dated name. Fails, leaving the folder as it was, when the copy cannot
    // be made or checked (a drive that WSL does not see, a copy that breaks off); permissions
    // that cannot be set do not fail it, they are told in the result.
    static QCoro::Task<WalletBackup> backupWallet(QString folder);
    // The same for the folder that the folder picker returned, as it returned it (a file URL):
    // every form of the path that the backup needs is made here, once. Fails when the URL names
    // no folder of this PC.
    static QCoro::Task<WalletBackup> backupWalletToChosenFolder(QUrl folder);
    // The backup's Windows permission steps on its "key" folder: full control for the signed-in
    // user by the security identifier of the process token (icacls), and the read-only, hidden,
    // system and archive attributes cleared (attrib). Yields what could not be set, or nothing.
    static QCoro::Task<QString> grantBackupToUser(QString keyFolder);

    // Sets the hourly rental price, passed to the node client as typed.
    static QCoro::Task<> setGridLoomPrice(QString price);

    // Starts the node in a visible window once its clock is verified; a clock that is not
    // verified makes it fail with a ClockCheckException before WSL is touched. Clock monitoring
    // is paused while it runs.
    static QCoro::Task<> startGridLoom();
    // Stops the node in a visible window, then shuts WSL down. Clock monitoring is paused while
    // it runs.
    static QCoro::Task<> stopGridLoom();
    // Upgrades the node client package in a visible window.
    static QCoro::Task<> updateGridLoom();

    // The batch file's path (needs APPDATA; throws a TextError without it) and its content.
    static QString startupFilePath();
    static const QString startupFileContent;

    // The visible windows' command texts (for powershell -Command).
    static const QString startWindowCommand;
    static const QString stopWindowCommand;
    static const QString updateWindowCommand;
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
