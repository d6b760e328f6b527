#pragma once

#include <QDateTime>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

// Environment, paths and files of the Windows PC. Paths are Windows paths (joined with a
// backslash); on a host other than Windows they are mapped onto the local disk first, see
// localPath().
namespace platform {

// The value of an environment variable, or nothing when it is not set.
std::optional<QString> environmentVariable(const QString &name);

// The system's temporary directory, as a Windows path.
QString temporaryDirectory();

// The name of the signed-in Windows user.
QString userName();

// The security identifier of the user this process runs as, in its text form ("S-1-5-21-..."),
// read from the process token on Windows. An account written "*" followed by it always resolves
// (a name may not: Azure AD accounts). On other hosts the simulated Windows host's token, the
// environment variable ORVANE_SIM_USER_SID. Empty when it cannot be read.
QString userSid();

// The user's local application data folder, as a Windows path: on Windows the known folder
// LocalAppData (%LOCALAPPDATA% when the known folder cannot be read); elsewhere the variable
// LOCALAPPDATA when it is set (the simulated Windows host sets it to its user's
// C:\Users\<user>\AppData\Local), else the local generic data folder. Empty when there is none.
QString localAppDataFolder();

// The version of Windows in words, e.g. "Windows 11 Pro 23H2 (build 22631.3296)": on Windows from
// the registry's CurrentVersion key and the kernel's version numbers; elsewhere it says that the
// PC is the simulated Windows host.
QString windowsVersion();

// The program to start for a Windows tool run by name (wsl, powershell, icacls, attrib). On
// Windows its full path under the system folder (PowerShell in WindowsPowerShell\v1.0 there), so
// that a program of the same name planted in the application's or the current folder never
// runs; any other name, and every name on other hosts (the simulated host, found on PATH), is
// returned as it is.
QString toolProgram(const QString &name);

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

bool fileExists(const QString &path);
bool folderExists(const QString &path);
// Whether anything (a file, a folder) is there.
bool pathExists(const QString &path);
// When a file or folder was last changed (an invalid time when it is not there).
QDateTime lastModified(const QString &path);

// Every file below a folder, at any depth, by its path relative to the folder (parts joined with
// "/"), with its size in bytes: names and sizes only, nothing is read. Links are left out.
// Nothing when the folder is not there.
std::optional<QMap<QString, qint64>> filesBelow(const QString &folder);

// Renames a file or folder; the new name must be free. Throws a TextError on failure.
void renamePath(const QString &from, const QString &to);

// Removes a folder with everything in it (read-only files too). Whether it is gone.
bool removeFolder(const QString &path);

// Reads a whole file as UTF-8. Throws a TextError when it cannot be read or is not valid UTF-8.
QString readUtf8File(const QString &path);

// Writes text as UTF-8, replacing the file. Throws a TextError on failure.
void writeUtf8File(const QString &path, const QString &text);

// Deletes a file. Throws a TextError on failure.
void deleteFile(const QString &path);

// The path under which WSL sees a Windows path: every backslash becomes a slash and a leading
// drive letter "X:" becomes "/mnt/x".
QString toWslPath(const QString &windowsPath);

// The Windows path of a file or folder that the user chose, as a file or folder picker hands it
// over: a file URL (file:///C:/Users/Ann/My%20Backups, file://server/share/... for a network
// share; its escapes decoded) or a path (a URL without scheme, or a drive path "C:/..." that a
// URL reads as the scheme "c"). A drive path or a share gets backslashes; any other path is a
// local one, mapped by windowsPath(). Empty when it names no file of this PC (another scheme).
QString windowsPathOfChosen(const QUrl &chosen);

// Quotes one value for the Linux shell behind wsl, so that it arrives as exactly one literal
// word. The quoted text is built for the whole chain: the program argument is first quoted by
// the standard Windows rules (what QProcess does on Windows), then wsl hands the raw command
// line to the shell. An ordinary word (letters, digits and _ @ % + = : , . / -) is returned
// unchanged.
QString quoteForLinuxShell(const QString &value);

// Quotes one value for the Linux shell when it stands inside the single-quoted -ArgumentList
// text of a visible PowerShell window that starts wsl ("Start-Process powershell -ArgumentList
// 'wsl -u root bash VALUE' ..."). The text crosses, from the inside out: root's bash (which
// reads $'...'), the window PowerShell's passing of a native argument (wrapped in double quotes
// when it holds white space, so the quoted form holds none), the window PowerShell's parsing
// (a single-quoted string), the Windows splitting and re-joining of that PowerShell's command
// line (a " needs a backslash), and the outer PowerShell's single-quoted text ('' for '). An
// ordinary word (letters, digits and _ % + = : . / -, not beginning with -) is returned
// unchanged.
QString quoteLinuxWordForWslWindow(const QString &value);

// A PowerShell single-quoted string of value (each quote character, typographic ones too,
// doubled): PowerShell reads every other character literally.
QString quoteForPowerShell(const QString &value);

// A path for a PowerShell parameter that takes wildcards (-Path, -FilePath, the call operator
// &): a backtick before each of [ ] * ? and ` so that the path matches only itself.
QString escapePowerShellWildcards(const QString &path);

// Quotes a Windows path for the features launch text, where it stands between two escaped double
// quotes (`"PATH`") inside a double-quoted -ArgumentList text: that text is expanded by the
// launching PowerShell (` $ and the double quotes need a backtick), split and re-joined by the
// Windows rules (which take the double quotes away), and parsed by the elevated PowerShell, which
// therefore gets the path as a single-quoted string. An ordinary path (letters, digits and
// _ . : \ / ~ -) is returned unchanged.
QString quoteWindowsPathForFeaturesLaunch(const QString &path);

} // namespace platform
