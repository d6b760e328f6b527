#include "system.h"

#include "text_error.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSettings>
#include <QStandardPaths>
#include <QStringDecoder>
#include <QSysInfo>

#ifdef Q_OS_WIN
#include <qt_windows.h>

#include <sddl.h>
#include <shlobj.h>

#include <memory>
#endif

namespace platform {

std::optional<QString> environmentVariable(const QString &name) {
    const QByteArray key = name.toLocal8Bit();
    if (!qEnvironmentVariableIsSet(key.constData())) {
        return std::nullopt;
    }
    return qEnvironmentVariable(key.constData());
}

QString temporaryDirectory() {
#ifdef Q_OS_WIN
    return QDir::toNativeSeparators(QDir::tempPath());
#else
    // The simulated Windows host's temporary directory, chosen as Windows chooses it: the first
    // of TMP, TEMP and USERPROFILE that is set (whether or not that folder exists), else the
    // Windows folder. Outside the simulated host, the local temporary directory.
    if (!environmentVariable(QStringLiteral("ORVANE_DRIVES_ROOT"))) {
        return QDir::tempPath();
    }
    for (const char *name : {"TMP", "TEMP", "USERPROFILE"}) {
        if (const auto value = environmentVariable(QString::fromLatin1(name));
            value && !value->isEmpty()) {
            return *value;
        }
    }
    return QStringLiteral("C:\\Windows");
#endif
}

QString userName() {
#ifdef Q_OS_WIN
    wchar_t buffer[257]; // UNLEN + 1
    DWORD size = DWORD(std::size(buffer));
    if (GetUserNameW(buffer, &size) && size > 0) {
        return QString::fromWCharArray(buffer, int(size) - 1); // size counts the final NUL
    }
#endif
    for (const char *name : {"USERNAME", "USER"}) {
        if (const auto value = environmentVariable(QString::fromLatin1(name));
            value && !value->isEmpty()) {
            return *value;
        }
    }
    return {};
}

QString userSid() {
#ifdef Q_OS_WIN
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        return {};
    }
    const std::unique_ptr<void, decltype(&CloseHandle)> closeToken(token, &CloseHandle);
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size); // asks for the size
    if (size == 0) {
        return {};
    }
    const auto buffer = std::make_unique<char[]>(size);
    if (!GetTokenInformation(token, TokenUser, buffer.get(), size, &size)) {
        return {};
    }
    const auto *user = reinterpret_cast<const TOKEN_USER *>(buffer.get());
    wchar_t *text = nullptr;
    if (!ConvertSidToStringSidW(user->User.Sid, &text)) {
        return {};
    }
    const QString sid = QString::fromWCharArray(text);
    LocalFree(text);
    return sid;
#else
    return environmentVariable(QStringLiteral("ORVANE_SIM_USER_SID")).value_or(QString());
#endif
}

QString localAppDataFolder() {
#ifdef Q_OS_WIN
    wchar_t *known = nullptr;
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &known)) && known) {
        const QString folder = QString::fromWCharArray(known);
        CoTaskMemFree(known);
        if (!folder.isEmpty()) {
            return folder;
        }
    } else if (known) {
        CoTaskMemFree(known);
    }
    return environmentVariable(QStringLiteral("LOCALAPPDATA")).value_or(QString());
#else
    if (const auto value = environmentVariable(QStringLiteral("LOCALAPPDATA"));
        value && !value->isEmpty()) {
        return *value;
    }
    return windowsPath(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation));
#endif
}

QString windowsVersion() {
#ifdef Q_OS_WIN
    // RtlGetVersion tells the true version (GetVersionEx lies to programs without a manifest).
    using RtlGetVersionFunction = LONG(WINAPI *)(OSVERSIONINFOW *);
    OSVERSIONINFOW info{};
    info.dwOSVersionInfoSize = sizeof(info);
    bool known = false;
    if (HMODULE ntdll = GetModuleHandleW(L"ntdll.dll")) {
        if (auto rtlGetVersion = reinterpret_cast<RtlGetVersionFunction>(
                reinterpret_cast<void *>(GetProcAddress(ntdll, "RtlGetVersion")))) {
            known = rtlGetVersion(&info) == 0;
        }
    }
    const QSettings current(
        QStringLiteral("HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion"),
        QSettings::NativeFormat);
    QString product = current.value(QStringLiteral("ProductName")).toString();
    const QString display = current.value(QStringLiteral("DisplayVersion")).toString();
    const QString build = known ? QString::number(info.dwBuildNumber)
                                : current.value(QStringLiteral("CurrentBuild")).toString();
    const QString revision = current.value(QStringLiteral("UBR")).toString();
    // Windows 11 still names itself "Windows 10" in ProductName; its builds start at 22000.
    if (build.toInt() >= 22000 && product.startsWith(QLatin1String("Windows 10"))) {
        product.replace(0, 10, QStringLiteral("Windows 11"));
    }
    if (product.isEmpty()) {
        product =
            known
                ? QStringLiteral("Windows %1.%2").arg(info.dwMajorVersion).arg(info.dwMinorVersion)
                : QStringLiteral("Windows");
    }
    QString text = product;
    if (!display.isEmpty()) {
        text += QLatin1Char(' ') + display;
    }
    if (!build.isEmpty()) {
        text += QStringLiteral(" (build %1)")
                    .arg(revision.isEmpty() ? build : build + QLatin1Char('.') + revision);
    }
    return text;
#else
    return QStringLiteral("the simulated Windows host (on %1)").arg(QSysInfo::prettyProductName());
#endif
}

QString toolProgram(const QString &name) {
#ifdef Q_OS_WIN
    static const QStringList systemTools = {QStringLiteral("wsl"), QStringLiteral("icacls"),
                                            QStringLiteral("attrib")};
    const bool powershell = name.compare(QLatin1String("powershell"), Qt::CaseInsensitive) == 0;
    if (!powershell && !systemTools.contains(name, Qt::CaseInsensitive)) {
        return name;
    }
    wchar_t buffer[MAX_PATH];
    const UINT size = GetSystemDirectoryW(buffer, MAX_PATH);
    if (size == 0 || size >= MAX_PATH) {
        return name; // cannot happen on a working Windows; the start then fails with its error
    }
    const QString system = QString::fromWCharArray(buffer, int(size));
    if (powershell) {
        return joinWindowsPath({system, QStringLiteral("WindowsPowerShell"), QStringLiteral("v1.0"),
                                QStringLiteral("powershell.exe")});
    }
    return joinWindowsPath({system, name + QStringLiteral(".exe")});
#else
    return name;
#endif
}

QString joinWindowsPath(const QStringList &parts) {
    return parts.join(QLatin1Char('\\'));
}

QString localPath(const QString &windowsPath) {
#ifdef Q_OS_WIN
    return windowsPath;
#else
    QString path = windowsPath;
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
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
    return match.captured(1).toUpper() + QLatin1Char(':') +
           (rest.isEmpty() ? QStringLiteral("\\") : rest);
#endif
}

bool fileExists(const QString &path) {
    const QFileInfo info(localPath(path));
    return info.exists() && info.isFile();
}

bool folderExists(const QString &path) {
    return QFileInfo(localPath(path)).isDir();
}

bool pathExists(const QString &path) {
    return QFileInfo::exists(localPath(path));
}

QDateTime lastModified(const QString &path) {
    return QFileInfo(localPath(path)).lastModified();
}

std::optional<QMap<QString, qint64>> filesBelow(const QString &folder) {
    const QString root = localPath(folder);
    if (!QFileInfo(root).isDir()) {
        return std::nullopt;
    }
    QMap<QString, qint64> files;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks,
                    QDirIterator::Subdirectories);
    const QDir base(root);
    while (it.hasNext()) {
        it.next();
        files.insert(base.relativeFilePath(it.filePath()), it.fileInfo().size());
    }
    return files;
}

void renamePath(const QString &from, const QString &to) {
    if (QFileInfo::exists(localPath(to))) {
        throw TextError(
            QStringLiteral("Could not rename %1 to %2: the name is taken").arg(from, to));
    }
    if (!QDir().rename(localPath(from), localPath(to))) {
        throw TextError(QStringLiteral("Could not rename %1 to %2").arg(from, to));
    }
}

bool removeFolder(const QString &path) {
    QDir folder(localPath(path));
    return !folder.exists() || folder.removeRecursively();
}

QString readUtf8File(const QString &path) {
    QFile file(localPath(path));
    if (!file.open(QIODevice::ReadOnly)) {
        throw TextError(QStringLiteral("Could not read %1: %2").arg(path, file.errorString()));
    }
    const QByteArray bytes = file.readAll();
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError()) {
        throw TextError(QStringLiteral("%1 is not valid UTF-8 text").arg(path));
    }
    return text;
}

void writeUtf8File(const QString &path, const QString &text) {
    QFile file(localPath(path));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        throw TextError(QStringLiteral("Could not write %1: %2").arg(path, file.errorString()));
    }
    const QByteArray bytes = text.toUtf8();
    if (file.write(bytes) != bytes.size() || !file.flush()) {
        throw TextError(QStringLiteral("Could not write %1: %2").arg(path, file.errorString()));
    }
}

void deleteFile(const QString &path) {
    QFile file(localPath(path));
    if (!file.remove()) {
        throw TextError(QStringLiteral("Could not delete %1: %2").arg(path, file.errorString()));
    }
}

QString toWslPath(const QString &windowsPath) {
    QString path = windowsPath;
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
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
        if (chosen.scheme().size() == 1) {
            path.prepend(chosen.scheme().toUpper() + QLatin1Char(':'));
        }
        if (chosen.hasFragment()) {
            path += QLatin1Char('#') + chosen.fragment(QUrl::FullyDecoded);
        }
    } else {
        return QString();
    }
    static const QRegularExpression driveOrShare(QStringLiteral("^([A-Za-z]:|//|\\\\\\\\)"));
    if (driveOrShare.match(path).hasMatch()) {
        return path.replace(QLatin1Char('/'), QLatin1Char('\\'));
    }
    return windowsPath(path);
}

namespace {

bool isOrdinaryWord(const QString &value) {
    static const QRegularExpression ordinary(
        QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9_@%+=:,./-]+")));
    return ordinary.match(value).hasMatch();
}

// For a value with a blank or a tab, which the Windows quoting wraps in double quotes: the
// shell then reads double-quoted text, in which $, ` and \ need a backslash. The Windows
// quoting itself turns each " into \" and doubles the backslashes directly before it, so a "
// and the backslashes before it are left for it to escape.
QString quoteWithinDoubleQuotes(const QString &value) {
    QString quoted;
    const qsizetype size = value.size();
    for (qsizetype i = 0; i < size;) {
        const QChar c = value.at(i);
        if (c == QLatin1Char('\\')) {
            qsizetype end = i;
            while (end < size && value.at(end) == QLatin1Char('\\')) {
                ++end;
            }
            const qsizetype run = end - i;
            const bool beforeQuote = end < size && value.at(end) == QLatin1Char('"');
            quoted += QString(beforeQuote ? run : 2 * run, QLatin1Char('\\'));
            i = end;
            continue;
        }
        if (c == QLatin1Char('$') || c == QLatin1Char('`')) {
            quoted += QLatin1Char('\\');
        }
        quoted += c;
        ++i;
    }
    return quoted;
}

// For any other value: single-quoted pieces, with each " left bare between them (the Windows
// quoting makes it \", which the shell reads as ").
QString quoteInSingleQuotes(const QString &value) {
    QStringList pieces;
    for (const QString &piece : value.split(QLatin1Char('"'))) {
        if (piece.isEmpty()) {
            pieces << QString();
            continue;
        }
        QString escaped = piece;
        escaped.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
        pieces << QLatin1Char('\'') + escaped + QLatin1Char('\'');
    }
    return pieces.join(QLatin1Char('"'));
}

} // namespace

QString quoteForLinuxShell(const QString &value) {
    if (value.isEmpty()) {
        // The Windows quoting turns an empty argument into "", one empty word for the shell.
        return value;
    }
    if (isOrdinaryWord(value)) {
        return value;
    }
    if (value.contains(QLatin1Char(' ')) || value.contains(QLatin1Char('\t'))) {
        return quoteWithinDoubleQuotes(value);
    }
    return quoteInSingleQuotes(value);
}

namespace {

bool isPowerShellSingleQuote(QChar c) {
    // PowerShell reads the typographic single quotes as single quotes too.
    return c == QLatin1Char('\'') || c == QChar(0x2018) || c == QChar(0x2019) ||
           c == QChar(0x201A) || c == QChar(0x201B);
}

bool isPowerShellDoubleQuote(QChar c) {
    return c == QLatin1Char('"') || c == QChar(0x201C) || c == QChar(0x201D) || c == QChar(0x201E);
}

// A PowerShell single-quoted string of value: each quote character doubled.
QString powerShellSingleQuoted(const QString &value) {
    QString quoted(QLatin1Char('\''));
    for (const QChar c : value) {
        if (isPowerShellSingleQuote(c)) {
            quoted += c;
        }
        quoted += c;
    }
    return quoted + QLatin1Char('\'');
}

// bash's $'...' form: no white space and no double quote needs protecting from anything
// around it, and every character comes back as it was.
QString bashAnsiCQuoted(const QString &value) {
    QString quoted = QStringLiteral("$'");
    for (const QChar c : value) {
        switch (c.unicode()) {
        case '\\':
            quoted += QStringLiteral("\\\\");
            break;
        case '\'':
            quoted += QStringLiteral("\\'");
            break;
        case '\n':
            quoted += QStringLiteral("\\n");
            break;
        case '\t':
            quoted += QStringLiteral("\\t");
            break;
        default:
            if (c.unicode() < 0x20 || c.unicode() == 0x7f || c.isSpace()) {
                // \u, not \x: a following hexadecimal digit must not join the escape
                quoted += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
            } else {
                quoted += c;
            }
        }
    }
    return quoted + QLatin1Char('\'');
}

// Escapes text for the Windows command-line splitting, outside double quotes, when it holds
// no white space: a " becomes \" and the backslashes directly before it are doubled.
QString escapeForWindowsSplit(const QString &text) {
    QString escaped;
    qsizetype backslashes = 0;
    for (const QChar c : text) {
        if (c == QLatin1Char('\\')) {
            ++backslashes;
        } else if (c == QLatin1Char('"')) {
            escaped += QString(backslashes + 1, QLatin1Char('\\'));
            backslashes = 0;
        } else {
            backslashes = 0;
        }
        escaped += c;
    }
    return escaped;
}

} // namespace

QString quoteLinuxWordForWslWindow(const QString &value) {
    // PowerShell reads a ',' as an array, a leading '@' as splatting and a leading '-' as a
    // parameter name (which "-name:" then needs a value for): not ordinary here.
    static const QRegularExpression ordinary(QRegularExpression::anchoredPattern(
        QStringLiteral("[A-Za-z0-9_%+=:./][A-Za-z0-9_%+=:./-]*")));
    if (ordinary.match(value).hasMatch()) {
        return value;
    }
    // bash word -> PowerShell string -> Windows command line -> outer single-quoted text
    const QString inWindow = escapeForWindowsSplit(powerShellSingleQuoted(bashAnsiCQuoted(value)));
    QString quoted;
    for (const QChar c : inWindow) {
        if (isPowerShellSingleQuote(c)) {
            quoted += c;
        }
        quoted += c;
    }
    return quoted;
}

QString quoteForPowerShell(const QString &value) {
    return powerShellSingleQuoted(value);
}

QString escapePowerShellWildcards(const QString &path) {
    QString escaped;
    for (const QChar c : path) {
        if (QStringView(u"[]*?`").contains(c)) {
            escaped += QLatin1Char('`');
        }
        escaped += c;
    }
    return escaped;
}

QString quoteWindowsPathForFeaturesLaunch(const QString &path) {
    static const QRegularExpression ordinary(
        QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9_.:\\\\/~-]+")));
    if (ordinary.match(path).hasMatch()) {
        return path;
    }
    // The elevated PowerShell reads a single-quoted string; the Windows splitting keeps its
    // white space because it stands between the (then unescaped) double quotes around it. A
    // backslash run at its end is followed by ', not by ", so it needs nothing.
    QString quoted;
    for (const QChar c : powerShellSingleQuoted(path)) {
        if (c == QLatin1Char('`') || c == QLatin1Char('$') || isPowerShellDoubleQuote(c)) {
            quoted += QLatin1Char('`');
        }
        quoted += c;
    }
    return quoted;
}

} // namespace platform
