#pragma once

#include <QString>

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
    // The green notification of the control panel (and the command line's report): where it
    // went, and where an earlier backup was kept.
    QString notification() const;
    bool operator==(const WalletBackup &) const = default;
};
