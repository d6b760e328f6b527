#pragma once

#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <optional>

// Operations on WSL itself.
class WSLService {
public:
    WSLService() = delete;

    // Whether `wsl --status` runs and exits with code 0. Never fails.
    static QCoro::Task<bool> isWSLInstalled();

    // Installs or repairs WSL from its Store package in elevated PowerShell windows (one when
    // `wsl --version` works, else a repair window first), then, unless the elevation was
    // declined, Ubuntu in a window that runs as the signed-in user. Does not learn whether the
    // windows did their work; fails only when a command cannot be run.
    static QCoro::Task<> installWSL();

    // The names of the installed distributions, in WSL's order.
    static QCoro::Task<QStringList> listDistributions();

    // The greatest (by plain text order) distribution name that contains "ubuntu" in any
    // letter case, or nothing when there is none.
    static QCoro::Task<std::optional<QString>> getLatestUbuntuVersion();

    // Makes the named distribution the default one.
    static QCoro::Task<> setDefaultDistribution(QString name);

    // The names in the output of `wsl --list --quiet`: NULs and carriage returns removed,
    // one name per line, trimmed, empty lines dropped.
    static QStringList parseDistributionList(QString output);

    // The name that getLatestUbuntuVersion picks from these names.
    static std::optional<QString> latestUbuntu(const QStringList &names);

    // The command texts of the two elevated windows (the machine-wide steps) and of the window
    // that installs the distribution as the signed-in user.
    static const QString updateCommand;
    static const QString installCommand;
    static const QString distributionCommand;
};
