#include "known_folders.h"

#include "environment.h"
#include "paths.h"

#include <QDir>
#include <QStandardPaths>

#ifdef Q_OS_WIN
#include <qt_windows.h>

#include <shlobj.h>
#endif

namespace platform {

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

} // namespace platform
