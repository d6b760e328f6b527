/*
 * Converts paths between Windows, the host's file system and WSL by rewriting their text, without
 * checking that anything exists. Off Windows, localPath() and windowsPath() both read the drives'
 * root at each call and map no drive while it is unset or empty. windowsPathOfChosen() sorts a
 * picker's URL into drive, share or local path and leaves the last to windowsPath().
 */
#include "paths.h"

#include "environment.h"

#include <QDir>
#include <QRegularExpression>

namespace platform {

QString joinWindowsPath(const QStringList &parts) {
    return parts.join(QLatin1Char('\\'));
}

QString localPath(const QString &windowsPath) {
#ifdef Q_OS_WIN
    return windowsPath;
#else
    QString path = windowsPath;
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    // The lookahead accepts "C:" and "C:/x" but not "C:x", which is relative to the drive's
    // current folder.
    static const QRegularExpression drive(QStringLiteral("^([A-Za-z]):(?=/|$)"));
    const auto root = environmentVariable(QStringLiteral("ORVANE_DRIVES_ROOT"));
    if (const auto match = drive.match(path); match.hasMatch() && root && !root->isEmpty()) {
        path = *root + QLatin1Char('/') + match.captured(1).toLower() + path.mid(2);
    }
    return path;
#endif
}

QString windowsPath(const QString &localFilePath) {
#ifdef Q_OS_WIN
    return QDir::toNativeSeparators(localFilePath);
#else
    const auto root = environmentVariable(QStringLiteral("ORVANE_DRIVES_ROOT"));
    if (!root || root->isEmpty()) {
        return localFilePath;
    }
    // The closing slash keeps a sibling such as /drives2 from passing as a path under /drives.
    const QString drives = QDir::cleanPath(*root) + QLatin1Char('/');
    const QString path = QDir::cleanPath(localFilePath);
    static const QRegularExpression onDrive(QStringLiteral("^([a-z])(/.*)?$"));
    const auto match = path.startsWith(drives) ? onDrive.match(path.mid(drives.size()))
                                               : QRegularExpressionMatch();
    if (!match.hasMatch()) {
        return localFilePath;
    }
    QString rest = match.captured(2);
    rest.replace(QLatin1Char('/'), QLatin1Char('\\'));
    // A bare drive folder gives "C:\", because "C:" alone would mean the current folder on that
    // drive.
    return match.captured(1).toUpper() + QLatin1Char(':') +
           (rest.isEmpty() ? QStringLiteral("\\") : rest);
#endif
}

QString toWslPath(const QString &windowsPath) {
    QString path = windowsPath;
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    // isLetter() also accepts letters beyond ASCII, so the code bound limits this to A to Z in
    // either case.
    if (path.size() >= 2 && path.at(1) == QLatin1Char(':') && path.at(0).isLetter() &&
        path.at(0).unicode() < 128) {
        path = QStringLiteral("/mnt/") + path.at(0).toLower() + path.mid(2);
    }
    return path;
}

QString windowsPathOfChosen(const QUrl &chosen) {
    QString path;
    if (chosen.isLocalFile()) {
        path = chosen.toLocalFile();
        // "/C:/Users" on hosts other than Windows, where Qt keeps the URL's leading slash
        static const QRegularExpression slashedDrive(QStringLiteral("^/[A-Za-z]:(/|$)"));
        if (slashedDrive.match(path).hasMatch()) {
            path.remove(0, 1);
        }
    } else if (chosen.host().isEmpty() && chosen.scheme().size() <= 1) {
        path = chosen.path(QUrl::FullyDecoded);
        // QUrl lower-cases schemes: "C:/Users" arrives as scheme "c" and path "/Users", joined
        // again here.
        if (chosen.scheme().size() == 1) {
            path.prepend(chosen.scheme().toUpper() + QLatin1Char(':'));
        }
        // A "#" in a plain path is parsed as the start of a fragment, so "C:/a#b" would otherwise
        // lose "#b".
        if (chosen.hasFragment()) {
            path += QLatin1Char('#') + chosen.fragment(QUrl::FullyDecoded);
        }
    } else {
        return QString();
    }
    static const QRegularExpression driveOrShare(QStringLiteral("^([A-Za-z]:|//|\\\\\\\\)"));
    // Tested before windowsPath(), which off Windows would return "C:/x" with its slashes
    // unchanged.
    if (driveOrShare.match(path).hasMatch()) {
        return path.replace(QLatin1Char('/'), QLatin1Char('\\'));
    }
    return windowsPath(path);
}

} // namespace platform
