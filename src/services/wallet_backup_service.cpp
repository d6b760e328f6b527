#include "wallet_backup_service.h"

#include "platform/files.h"
#include "platform/output_decoding.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/quoting.h"
#include "platform/run.h"
#include "platform/text_error.h"
#include "platform/user.h"
#include "time_limits.h"
#include "wsl_command.h"

#include <QDateTime>
#include <QRegularExpression>

namespace {

const QString walletDirectory = QStringLiteral("/root/.gridloom/key");
const QString failurePrefix = QStringLiteral("Failed to backup wallet: ");
const QString backupName = QStringLiteral("key");

// Awaits a hidden command of the backup, started under services::commandTimeLimit; a command
// past it fails the backup with the runner's text.
QCoro::Task<CommandResult> step(QCoro::Task<CommandResult> command) {
    try {
        co_return co_await command;
    } catch (const platform::TimedOutError &error) {
        throw error.prefixed(failurePrefix);
    }
}

// A step inside the default distribution, as root. wsl writes names as UTF-8 and its reasons in
// its own encoding.
QCoro::Task<CommandResult> stepAsRoot(const QStringList &command) {
    return step(
        WSLCommand::runAsRoot(command, services::commandTimeLimit, WSLCommand::Output::Text));
}

// A step of a Windows tool, read in the system's code page.
QCoro::Task<CommandResult> windowsStep(const QString &program, const QStringList &args) {
    return step(platform::run(program, args, services::commandTimeLimit));
}

// The drive letter of a Windows path ("E"), or nothing.
QString driveLetter(const QString &windowsPath) {
    static const QRegularExpression drive(QStringLiteral("^([A-Za-z]):(\\\\|/|$)"));
    const auto match = drive.match(windowsPath);
    return match.hasMatch() ? match.captured(1).toUpper() : QString();
}

// Asks inside the distribution whether the folder's drive is mounted under /mnt: WSL mounts a
// drive only when it was there as the distribution started (not a USB stick attached later, never
// a mapped network drive), and a copy to /mnt/e/... then lands on the distribution's own disk
// without an error. The drive's own mount point is asked, not the folder, so that a folder that
// is a link to elsewhere is not taken for another drive.
QCoro::Task<> checkVisibleToWsl(QString folder) {
    const QString letter = driveLetter(folder);
    if (letter.isEmpty()) {
        throw TextError(failurePrefix +
                        QStringLiteral("the folder %1 is not on a drive that WSL can see. Choose "
                                       "a folder on a local drive.")
                            .arg(folder));
    }
    const QString mountPoint = platform::toWslPath(letter + QLatin1Char(':'));
    const QStringList findmnt{QStringLiteral("findmnt"),  QStringLiteral("-n"),
                              QStringLiteral("-o"),       QStringLiteral("TARGET"),
                              QStringLiteral("--target"), platform::quoteForLinuxShell(mountPoint)};
    const CommandResult result = co_await stepAsRoot(findmnt);
    // findmnt answers 1 without a word when the mount point is not there at all
    const bool answered =
        result.exitCode == 0 || (result.exitCode == 1 && result.reason().isEmpty());
    if (!answered) {
        throw TextError(failurePrefix + result.reason());
    }
    if (result.standardOutput.trimmed() != mountPoint) {
        throw TextError(failurePrefix +
                        QStringLiteral("drive %1: is not visible to WSL. Restart WSL (or the PC) "
                                       "after attaching the drive, or choose a folder on a local "
                                       "drive.")
                            .arg(letter));
    }
}

// The wallet's files, by path relative to the wallet folder, with their sizes, as the
// distribution sees them.
QCoro::Task<QMap<QString, qint64>> listWallet() {
    const QStringList find{
        QStringLiteral("find"),    walletDirectory,
        QStringLiteral("-type"),   QStringLiteral("f"),
        QStringLiteral("-printf"), platform::quoteForLinuxShell(QStringLiteral("%P\\t%s\\n"))};
    const CommandResult result = co_await stepAsRoot(find);
    if (result.exitCode != 0) {
        throw TextError(failurePrefix + result.reason());
    }
    QMap<QString, qint64> files;
    for (const QString &line : result.standardOutput.split(QLatin1Char('\n'))) {
        if (line.trimmed().isEmpty()) {
            continue;
        }
        const qsizetype tab = line.lastIndexOf(QLatin1Char('\t'));
        bool isNumber = false;
        const qint64 size = tab > 0 ? line.mid(tab + 1).trimmed().toLongLong(&isNumber) : 0;
        if (!isNumber) {
            throw TextError(failurePrefix +
                            QStringLiteral("the wallet's list of files could not be read: ") +
                            line);
        }
        files.insert(line.left(tab), size);
    }
    co_return files;
}

// Checks from Windows that every file of the wallet arrived in the copy with its size, and
// nothing else.
void verifyCopy(const QString &folder, const QString &copy, const QMap<QString, qint64> &wallet) {
    const auto arrived = platform::filesBelow(copy);
    if (!arrived) {
        throw TextError(
            failurePrefix +
            QStringLiteral("the copy did not arrive in %1 (Windows does not see it)").arg(folder));
    }
    QStringList problems;
    for (auto it = wallet.cbegin(); it != wallet.cend(); ++it) {
        if (!arrived->contains(it.key())) {
            problems << QStringLiteral("%1 is missing").arg(it.key());
        } else if (arrived->value(it.key()) != it.value()) {
            problems << QStringLiteral("%1 has %2 of its %3 bytes")
                            .arg(it.key())
                            .arg(arrived->value(it.key()))
                            .arg(it.value());
        }
    }
    for (auto it = arrived->cbegin(); it != arrived->cend(); ++it) {
        if (!wallet.contains(it.key())) {
            problems << QStringLiteral("%1 is not in the wallet").arg(it.key());
        }
    }
    if (!problems.isEmpty()) {
        const QString more = problems.size() > 1
                                 ? QStringLiteral(" (and %1 more)").arg(problems.size() - 1)
                                 : QString();
        throw TextError(failurePrefix +
                        QStringLiteral("the copy in %1 is incomplete: ").arg(folder) +
                        problems.first() + more);
    }
}

QString timeStamp(const QDateTime &time) {
    return time.toString(QStringLiteral("yyyy-MM-dd-HHmmss"));
}

// base, or base-2, base-3, ... : the first name that nothing in the folder has.
QString freeName(const QString &folder, const QString &base) {
    QString name = base;
    for (int n = 2; platform::pathExists(platform::joinWindowsPath({folder, name})); ++n) {
        name = base + QStringLiteral("-%1").arg(n);
    }
    return name;
}

// One permission step, the command already started: what it could not do, or nothing.
QCoro::Task<QString> permissionStep(QString label, QCoro::Task<CommandResult> command) {
    try {
        const CommandResult result = co_await command;
        if (result.exitCode == 0) {
            co_return QString();
        }
        const QString reason = result.reason().simplified();
        co_return label + QStringLiteral(": ") +
            (reason.isEmpty() ? QStringLiteral("exit code %1").arg(result.exitCode) : reason);
    } catch (const TextError &error) {
        QString text = error.text();
        if (text.startsWith(failurePrefix)) {
            text = text.mid(failurePrefix.size());
        }
        co_return label + QStringLiteral(": ") + text.simplified();
    }
}

} // namespace

QCoro::Task<WalletBackup> WalletBackupService::backupWallet(QString folder) {
    // Into a folder that is gone, cp would copy the keys as that folder itself, and the steps
    // after it would miss the copy; the user is told instead.
    if (!platform::folderExists(folder)) {
        throw TextError(failurePrefix + QStringLiteral("the folder %1 does not exist").arg(folder));
    }
    co_await checkVisibleToWsl(folder);
    const QMap<QString, qint64> wallet = co_await listWallet();

    const QString incompleteName = freeName(folder, QStringLiteral("key.incomplete-") +
                                                        timeStamp(QDateTime::currentDateTime()));
    const QString incomplete = platform::joinWindowsPath({folder, incompleteName});
    try {
        const QStringList copy{QStringLiteral("cp"), QStringLiteral("-r"), walletDirectory,
                               platform::quoteForLinuxShell(platform::toWslPath(incomplete))};
        const CommandResult copied = co_await stepAsRoot(copy);
        if (copied.exitCode != 0) {
            throw TextError(failurePrefix + copied.reason());
        }
        verifyCopy(folder, incomplete, wallet);
    } catch (...) {
        platform::removeFolder(incomplete);
        throw;
    }

    // The verified copy replaces the earlier backup, which stays beside it under a dated name.
    WalletBackup backup;
    backup.folder = folder;
    const QString key = platform::joinWindowsPath({folder, backupName});
    if (platform::pathExists(key)) {
        const QDateTime changed = platform::lastModified(key);
        backup.earlierBackup = freeName(
            folder, backupName + QLatin1Char('-') +
                        timeStamp(changed.isValid() ? changed : QDateTime::currentDateTime()));
        try {
            platform::renamePath(key, platform::joinWindowsPath({folder, backup.earlierBackup}));
        } catch (const TextError &error) {
            platform::removeFolder(incomplete);
            throw TextError(failurePrefix +
                            QStringLiteral("the earlier backup could not be kept: ") +
                            error.text());
        }
    }
    try {
        platform::renamePath(incomplete, key);
    } catch (const TextError &error) {
        if (!backup.earlierBackup.isEmpty()) {
            try {
                platform::renamePath(platform::joinWindowsPath({folder, backup.earlierBackup}),
                                     key);
            } catch (const TextError &) {
                // the earlier backup stays under its dated name, untouched
            }
        }
        platform::removeFolder(incomplete);
        throw TextError(failurePrefix + error.text());
    }

    // Readable and writable for the signed-in user: each step is tried, and what could not be
    // set is told, the verified backup staying as it is.
    const QStringList chmod{QStringLiteral("chmod"), QStringLiteral("-R"), QStringLiteral("755"),
                            platform::quoteForLinuxShell(platform::toWslPath(key))};
    QCoro::Task<CommandResult> chmodRun = stepAsRoot(chmod);
    const QString chmodProblem =
        co_await permissionStep(QStringLiteral("chmod"), std::move(chmodRun));
    const QString grantProblem = co_await grantBackupToUser(key);
    QStringList problems{chmodProblem, grantProblem};
    problems.removeAll(QString());
    backup.permissionsProblem = problems.join(QStringLiteral("; "));
    co_return backup;
}

QCoro::Task<QString> WalletBackupService::grantBackupToUser(QString keyFolder) {
    // The user's security identifier always resolves; a name may not (Azure AD accounts).
    const QString sid = platform::userSid();
    const QString account = sid.isEmpty() ? platform::userName() : QLatin1Char('*') + sid;
    const QStringList grant{keyFolder, QStringLiteral("/grant"),
                            account + QStringLiteral(":(OI)(CI)F"), QStringLiteral("/T"),
                            QStringLiteral("/Q")};
    const QStringList attributes{QStringLiteral("-R"),
                                 QStringLiteral("-H"),
                                 QStringLiteral("-S"),
                                 QStringLiteral("-A"),
                                 keyFolder + QStringLiteral("\\*.*"),
                                 QStringLiteral("/S")};
    QCoro::Task<CommandResult> icaclsRun = windowsStep(QStringLiteral("icacls"), grant);
    const QString icaclsProblem =
        co_await permissionStep(QStringLiteral("icacls"), std::move(icaclsRun));
    QCoro::Task<CommandResult> attribRun = windowsStep(QStringLiteral("attrib"), attributes);
    const QString attribProblem =
        co_await permissionStep(QStringLiteral("attrib"), std::move(attribRun));
    QStringList problems{icaclsProblem, attribProblem};
    problems.removeAll(QString());
    co_return problems.join(QStringLiteral("; "));
}

QCoro::Task<WalletBackup> WalletBackupService::backupWalletToChosenFolder(QUrl folder) {
    const QString windowsFolder = platform::windowsPathOfChosen(folder);
    if (windowsFolder.isEmpty()) {
        throw TextError(QStringLiteral("The chosen folder is not a folder of this PC: ") +
                        folder.toDisplayString());
    }
    co_return co_await backupWallet(windowsFolder);
}
