/*
 * Builds the full path of a few Windows tools from the system folder that Windows itself reports,
 * so the search path plays no part in finding them.
 */
#include "tool_paths.h"

#ifdef Q_OS_WIN
#include "paths.h"

#include <QStringList>

#include <qt_windows.h>
#endif

namespace platform {

QString toolProgram(const QString &name) {
#ifdef Q_OS_WIN
    static const QStringList systemTools = {QStringLiteral("wsl"), QStringLiteral("icacls"),
                                            QStringLiteral("attrib")};
    const bool powershell = name.compare(QLatin1String("powershell"), Qt::CaseInsensitive) == 0;
    // Both tests ignore case, so "WSL" matches too and ends as WSL.exe, in the caller's spelling.
    if (!powershell && !systemTools.contains(name, Qt::CaseInsensitive)) {
        return name;
    }
    wchar_t buffer[MAX_PATH];
    const UINT size = GetSystemDirectoryW(buffer, MAX_PATH);
    // On success the size leaves out the final NUL; MAX_PATH or more is the length needed, and the
    // buffer then holds no path.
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

} // namespace platform
