#include "url_launcher.h"

#include "logging.h"

#ifdef Q_OS_WIN
#include <qt_windows.h>
#include <shellapi.h>
#include <shlwapi.h>
#else
#include <QProcess>
#include <QStandardPaths>
#endif

namespace platform {

bool canOpenUrl(const QUrl &url) {
    if (!url.isValid() || url.scheme().isEmpty()) {
        return false;
    }
#ifdef Q_OS_WIN
    // The program registered for the scheme, as the shell would start it.
    const std::wstring scheme = url.scheme().toStdWString();
    DWORD size = 0;
    const HRESULT result = AssocQueryStringW(ASSOCF_IS_PROTOCOL, ASSOCSTR_EXECUTABLE,
                                             scheme.c_str(), L"open", nullptr, &size);
    return result == S_OK || result == S_FALSE;
#else
    return !QStandardPaths::findExecutable(QStringLiteral("xdg-open")).isEmpty();
#endif
}

bool openUrl(const QUrl &url) {
#ifdef Q_OS_WIN
    const std::wstring text = url.toString(QUrl::FullyEncoded).toStdWString();
    const auto instance = reinterpret_cast<INT_PTR>(
        ShellExecuteW(nullptr, L"open", text.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    // ShellExecute reports success with a value greater than 32.
    const bool opened = instance > 32;
#else
    const bool opened =
        QProcess::startDetached(QStringLiteral("xdg-open"), {url.toString(QUrl::FullyEncoded)});
#endif
    if (!opened) {
        qCDebug(lcPlatform) << "Could not open" << url.scheme() << "URL";
    }
    return opened;
}

} // namespace platform
