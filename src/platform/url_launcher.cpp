/*
 * Looks up the handler of a URL's scheme and starts it, reporting a failed start both to the
 * caller and to the debug log. The lookup is a coroutine because xdg-mime has to run and finish
 * first; the start itself is a plain call.
 */
#include "url_launcher.h"

#include "logging.h"
#include "run.h"

#ifdef Q_OS_WIN
#include <qt_windows.h>
#include <shellapi.h>
#include <shlwapi.h>
#else
#include <QProcess>
#endif

namespace platform {

QCoro::Task<bool> canOpenUrl(QUrl url) {
    // A relative URL such as "notes/today" is valid but has no scheme to look up.
    if (!url.isValid() || url.scheme().isEmpty()) {
        co_return false;
    }
#ifdef Q_OS_WIN
    // The program registered for the scheme, with the user's own choice taken first.
    const std::wstring scheme = url.scheme().toStdWString();
    DWORD size = 0;
    const HRESULT found = AssocQueryStringW(ASSOCF_IS_PROTOCOL, ASSOCSTR_EXECUTABLE, scheme.c_str(),
                                            L"open", nullptr, &size);
    co_return (found == S_OK || found == S_FALSE) && size > 1;
#else
    try {
        const QStringList args{QStringLiteral("query"), QStringLiteral("default"),
                               QStringLiteral("x-scheme-handler/") + url.scheme().toLower()};
        // An exit code of 0 is not enough, as blank output names no handler.
        const CommandResult answer = co_await run(QStringLiteral("xdg-mime"), args);
        co_return answer.exitCode == 0 && !answer.standardOutput.trimmed().isEmpty();
    } catch (...) {
        co_return false;
    }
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
    // The result tells only whether xdg-open itself started, not whether it found a program for
    // the URL.
    const bool opened =
        QProcess::startDetached(QStringLiteral("xdg-open"), {url.toString(QUrl::FullyEncoded)});
#endif
    if (!opened) {
        // The log gets the scheme alone; the rest of a mailto URL can carry an address and message
        // text.
        qCDebug(lcPlatform) << "Could not open" << url.scheme() << "URL";
    }
    return opened;
}

} // namespace platform
