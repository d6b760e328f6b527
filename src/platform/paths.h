#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

// Windows paths (joined with a backslash): joining them, mapping them onto the local disk of a
// host other than Windows (localPath()) and back, and the path under which WSL sees them.
namespace platform {

// Joins path parts with the Windows separator.
QString joinWindowsPath(const QStringList &parts);

// The local file path of a Windows path. On Windows the path itself; elsewhere backslashes
// become slashes and a leading drive "X:" maps to the folder "x" under $ORVANE_DRIVES_ROOT
// (the simulated Windows host's drives) when that variable is set.
QString localPath(const QString &windowsPath);

// The Windows path of a local file path, the reverse of localPath(): on Windows the path with
// backslashes; elsewhere a path under $ORVANE_DRIVES_ROOT/x becomes "X:\..." and any other
// path is returned unchanged.
QString windowsPath(const QString &localFilePath);

// The path under which WSL sees a Windows path: every backslash becomes a slash and a leading
// drive letter "X:" becomes "/mnt/x".
QString toWslPath(const QString &windowsPath);

// The Windows path of a file or folder that the user chose, as a file or folder picker hands it
// over: a file URL (file:///C:/Users/Ann/My%20Backups, file://server/share/... for a network
// share; its escapes decoded) or a path (a URL without scheme, or a drive path "C:/..." that a
// URL reads as the scheme "c"). A drive path or a share gets backslashes; any other path is a
// local one, mapped by windowsPath(). Empty when it names no file of this PC (another scheme).
QString windowsPathOfChosen(const QUrl &chosen);

} // namespace platform
