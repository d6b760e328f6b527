#pragma once

#include "wallet_backup.h"

#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

// The wallet backup into a folder that the user chose.
//
// The newest backup is always the complete sub-folder "key" of the chosen folder. The wallet is
// copied into a new sibling first (key.incomplete-<time>), checked from Windows file by file, and
// only then does an earlier "key" move aside to a dated name and the copy become "key": a copy
// that fails leaves the earlier backup as it was and nothing of itself. Only the names and sizes
// of the wallet's files are read, never their content.
class WalletBackupService {
public:
    WalletBackupService() = delete;

    // Backs the wallet keys up into the sub-folder "key" of an existing Windows folder and makes
    // them readable and writable for the signed-in user. The copy is made beside an earlier
    // backup and checked from Windows before it becomes "key"; the earlier one is then kept under
    // a dated name. Fails, leaving the folder as it was, when the copy cannot be made or checked
    // (a drive that WSL does not see, a copy that breaks off); permissions that cannot be set do
    // not fail it, they are told in the result.
    static QCoro::Task<WalletBackup> backupWallet(QString folder);
    // The same for the folder that the folder picker returned, as it returned it (a file URL),
    // turned into its Windows path by platform::windowsPathOfChosen(). Fails when the URL names
    // no folder of this PC.
    static QCoro::Task<WalletBackup> backupWalletToChosenFolder(QUrl folder);
    // The backup's Windows permission steps on its "key" folder: full control for the signed-in
    // user by the security identifier of the process token (icacls), and the read-only, hidden,
    // system and archive attributes cleared (attrib). Yields what could not be set, or nothing.
    static QCoro::Task<QString> grantBackupToUser(QString keyFolder);
};
