#pragma once

#include "gridloom_installer.h"
#include "wallet_backup_service.h"

#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <utility>

// What the control panel shows of the node: its status text and its indicators.
struct NodeOverview {
    QString status;
    bool walletExists = false;
    bool authenticationSignatureExists = false;
    bool startupEnabled = false;

    bool isConnected() const;
    bool isConnecting() const;
    // "connected", "connecting" or "not connected", from the status text.
    QString state() const;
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
    // The status text, then the wallet, the signature and the start at logon, one after
    // another (the control panel's refresh); fails as getGridLoomStatus does.
    static QCoro::Task<NodeOverview> getOverview();
    // Whether a status text holds the word with one blank before it and one after it, in any
    // letter case ("connected", "connecting").
    static bool statusContainsWord(const QString &status, const QString &word);
    // Whether the error of a status query only says that the node has no wallet yet (the first
    // start creates one): no error to show.
    static bool isNoWalletYet(const QString &errorText);
    static QCoro::Task<bool> authenticationSignatureExists();

    // Running the node at Windows logon: a batch file in the user's Startup folder.
    static QCoro::Task<bool> startupFileExists();
    static QCoro::Task<> enableStartup();
    static QCoro::Task<> disableStartup();

    // The wallet backup (WalletBackupService).
    static QCoro::Task<WalletBackup> backupWallet(QString folder) {
        return WalletBackupService::backupWallet(std::move(folder));
    }
    static QCoro::Task<WalletBackup> backupWalletToChosenFolder(QUrl folder) {
        return WalletBackupService::backupWalletToChosenFolder(std::move(folder));
    }
    static QCoro::Task<QString> grantBackupToUser(QString keyFolder) {
        return WalletBackupService::grantBackupToUser(std::move(keyFolder));
    }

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

    // The installation of the node client (GridLoomInstaller).
    static QCoro::Task<> installGridLoom() { return GridLoomInstaller::installGridLoom(); }
    static QString installScriptText() { return GridLoomInstaller::installScriptText(); }
    static QString installWindowCommand(const QString &scriptWslPath) {
        return GridLoomInstaller::installWindowCommand(scriptWslPath);
    }
};
