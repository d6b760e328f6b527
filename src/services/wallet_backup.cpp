#include "wallet_backup.h"

QString WalletBackup::summary() const {
    QString text = QStringLiteral("backed up to ") + folder;
    if (!earlierBackup.isEmpty()) {
        text += QStringLiteral("; earlier backup kept as ") + earlierBackup;
    }
    // Set even though the verified copy is in place.
    if (!permissionsProblem.isEmpty()) {
        text += QStringLiteral("; permissions not set: ") + permissionsProblem;
    }
    return text;
}

QString WalletBackup::notification() const {
    QString text = QStringLiteral("Wallet backed up successfully to: ") + folder;
    if (!earlierBackup.isEmpty()) {
        text += QStringLiteral("; the earlier backup was kept as ") + earlierBackup;
    }
    return text;
}
