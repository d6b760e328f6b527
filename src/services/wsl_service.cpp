#include "wsl_service.h"

#include "platform/output_decoding.h"
#include "platform/run.h"
#include "platform/text_error.h"
#include "time_limits.h"
#include "wsl_command.h"

#include <algorithm>

// Each window counts as ended when it has closed (-PassThru and Wait-Process), not when the
// whole job that -Wait would wait for has (wsl leaves processes of the session behind).
const QString WSLService::updateCommand = QStringLiteral(
    "Start-Process powershell -Verb RunAs -ArgumentList 'Get-AppxPackage "
    "MicrosoftCorporationII.WindowsSubsystemforLinux -AllUsers | Remove-AppxPackage; wsl "
    "--update --web-download' -PassThru -WindowStyle Normal | Wait-Process");

// Only the machine-wide steps run elevated: on a standard user's PC the elevated window runs as
// the administrator whose password Windows asked for, and a distribution that it installed
// would be that administrator's.
const QString WSLService::installCommand = QStringLiteral(
    "Start-Process powershell -Verb RunAs -ArgumentList 'Get-AppxPackage "
    "MicrosoftCorporationII.WindowsSubsystemforLinux -AllUsers | Remove-AppxPackage; wsl "
    "--update --web-download' -PassThru -WindowStyle Normal | Wait-Process");

// The distribution is installed by a wsl run as the signed-in user, so that it is theirs.
const QString WSLService::distributionCommand =
    QStringLiteral("Start-Process powershell -ArgumentList 'wsl --install --pre-release "
                   "--no-launch' -PassThru -WindowStyle Normal | Wait-Process");

namespace {

const QString powershell = QStringLiteral("powershell");

// A wsl command whose answer is read as text, so that a name it lists or a reason it gives for a
// failure reaches the user, and whose failure fails the operation: one that cannot run, or ends
// with a non-zero exit code (with wsl's reason), fails with prefix before its text. (The probe
// and the version check look only at the exit code.)
QCoro::Task<CommandResult> runOrFail(QStringList args, QString prefix) {
    CommandResult result;
    try {
        result = co_await WSLCommand::run(std::move(args), services::commandTimeLimit,
                                          WSLCommand::Output::Text);
    } catch (const TextError &error) {
        throw error.prefixed(prefix);
    }
    if (result.exitCode != 0) {
        throw TextError(prefix + result.reason());
    }
    co_return result;
}

} // namespace

QCoro::Task<bool> WSLService::isWSLInstalled() {
    try {
        const QStringList args{QStringLiteral("--status")};
        // A hung wsl must not keep the welcome screen waiting forever.
        const CommandResult result =
            co_await WSLCommand::run(args, services::probeTimeLimit, WSLCommand::Output::Unread);
        co_return result.exitCode == 0;
    } catch (...) {
        co_return false;
    }
}

QCoro::Task<> WSLService::installWSL() {
    try {
        const QStringList version{QStringLiteral("--version")};
        // Only its exit code counts.
        const CommandResult versionResult = co_await WSLCommand::run(
            version, services::commandTimeLimit, WSLCommand::Output::Unread);
        if (versionResult.exitCode != 0) {
            const QStringList update{QStringLiteral("-Command"), updateCommand};
            co_await platform::run(powershell, update);
        }
        const QStringList install{QStringLiteral("-Command"), installCommand};
        const CommandResult elevated = co_await platform::run(powershell, install);
        // A declined elevation (the outer powershell's exit code 1) leaves WSL as it was: no
        // window follows it.
        if (elevated.exitCode == 0) {
            const QStringList distribution{QStringLiteral("-Command"), distributionCommand};
            co_await platform::run(powershell, distribution);
        }
    } catch (const TextError &error) {
        throw error.prefixed(QStringLiteral("Failed to install WSL: "));
    }
}

QStringList WSLService::parseDistributionList(QString output) {
    QStringList names;
    output.remove(QLatin1Char('\r'));
    for (const QString &line : WSLCommand::listingLines(output)) {
        if (const QString name = line.trimmed(); !name.isEmpty()) {
            names << name;
        }
    }
    return names;
}

QCoro::Task<QStringList> WSLService::listDistributions() {
    const QStringList args{QStringLiteral("--list"), QStringLiteral("--quiet")};
    const CommandResult result =
        co_await runOrFail(args, QStringLiteral("Failed to list WSL distributions: "));
    co_return parseDistributionList(result.standardOutput);
}

std::optional<QString> WSLService::latestUbuntu(const QStringList &names) {
    QStringList ubuntus;
    for (const QString &name : names) {
        if (name.toLower().contains(QStringLiteral("ubuntu"))) {
            ubuntus << name;
        }
    }
    if (ubuntus.isEmpty()) {
        return std::nullopt;
    }
    // Plain text order, character code by character code (a prefix sorts below).
    return *std::max_element(ubuntus.cbegin(), ubuntus.cend(),
                             [](const QString &a, const QString &b) {
                                 return QString::compare(a, b, Qt::CaseSensitive) < 0;
                             });
}

QCoro::Task<std::optional<QString>> WSLService::getLatestUbuntuVersion() {
    try {
        const QStringList names = co_await listDistributions();
        co_return latestUbuntu(names);
    } catch (const TextError &error) {
        throw error.prefixed(QStringLiteral("Failed to get latest Ubuntu version: "));
    }
}

QCoro::Task<> WSLService::setDefaultDistribution(QString name) {
    const QStringList args{QStringLiteral("--set-default"), name};
    co_await runOrFail(args, QStringLiteral("Failed to set default distribution: "));
}
