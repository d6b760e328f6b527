/*
 * Builds a backup's outcome text, adding a clause for each optional field that is set.
 */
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
