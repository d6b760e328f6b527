// GridLoomService: the wallet backup into a folder that the user chose.

#include "gridloom_service.h"

#include "platform/process.h"
#include "platform/system.h"
#include "platform/text_error.h"

namespace {

const QString wslProgram = QStringLiteral("wsl");
const QString walletDirectory = QStringLiteral("/root/.gridloom/key");

// `wsl -u root` followed by args: run as root in the default distribution's shell.
QStringList asRoot(const QStringList &args) {
    return QStringList{QStringLiteral("-u"), QStringLiteral("root")} + args;
}

} // namespace

QCoro::Task<> GridLoomService::backupWallet(QString folder) {
    // Into a folder that is gone, cp would copy the keys as that folder itself, and the steps
    // after it would miss the copy; the user is told instead.
    if (!platform::folderExists(folder)) {
        throw TextError(
            QStringLiteral("Failed to backup wallet: the folder %1 does not exist").arg(folder));
    }
    const QString wslFolder = platform::toWslPath(folder);
    const QStringList copy = asRoot({QStringLiteral("cp"), QStringLiteral("-r"), walletDirectory,
                                     platform::quoteForLinuxShell(wslFolder)});
    const CommandResult copied = co_await platform::run(wslProgram, copy);
    if (copied.exitCode != 0) {
        throw TextError(QStringLiteral("Failed to backup wallet: ") + copied.standardError);
    }

    // The steps after the copy are not examined: the copy stays as they leave it.
    const QStringList permissions =
        asRoot({QStringLiteral("chmod"), QStringLiteral("-R"), QStringLiteral("755"),
                platform::quoteForLinuxShell(wslFolder + QStringLiteral("/key"))});
    co_await platform::run(wslProgram, permissions);

    const QString copyFolder = folder + QStringLiteral("\\key");
    const QStringList grant{copyFolder, QStringLiteral("/grant"),
                            platform::userName() + QStringLiteral(":(OI)(CI)F"),
                            QStringLiteral("/T"), QStringLiteral("/Q")};
    co_await platform::run(QStringLiteral("icacls"), grant);

    const QStringList attributes{QStringLiteral("-R"),
                                 QStringLiteral("-H"),
                                 QStringLiteral("-S"),
                                 QStringLiteral("-A"),
                                 copyFolder + QStringLiteral("\\*.*"),
                                 QStringLiteral("/S")};
    co_await platform::run(QStringLiteral("attrib"), attributes);
}

QCoro::Task<QString> GridLoomService::backupWalletToChosenFolder(QUrl folder) {
    if (!folder.isLocalFile() || folder.toLocalFile().isEmpty()) {
        throw TextError(QStringLiteral("The chosen folder is not a folder of this PC: ") +
                        folder.toDisplayString());
    }
    const QString windowsFolder = platform::windowsPath(folder.toLocalFile());
    co_await backupWallet(windowsFolder);
    co_return windowsFolder;
}
