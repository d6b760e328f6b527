/*
 * Asks the desktop which program handles a URL's scheme and hands URLs over to it, as two
 * independent steps: openUrl() does not call canOpenUrl() first. Windows answers through its shell
 * API; elsewhere a child process is run and the coroutine awaits its result.
 */
#include "url_handler.h"

#include "process.h"

#include <QProcess>

#ifdef Q_OS_WIN
#include <qt_windows.h>
#include <shellapi.h>
#include <shlwapi.h>
#endif

namespace platform {

QCoro::Task<bool> canOpenUrl(QUrl url) {
    if (!url.isValid() || url.scheme().isEmpty()) {
        co_return false;
    }
#ifdef Q_OS_WIN
    // The program registered for the scheme, with the user's own choice taken first.
    const std::wstring scheme = url.scheme().toStdWString();
    DWORD size = 0;
    // With no buffer the call only reports the length needed, normally with S_FALSE. That length
    // counts the final NUL, so 1 would mean an empty path.
    const HRESULT found = AssocQueryStringW(ASSOCF_IS_PROTOCOL, ASSOCSTR_EXECUTABLE, scheme.c_str(),
                                            L"open", nullptr, &size);
    co_return (found == S_OK || found == S_FALSE) && size > 1;
#else
    try {
        const QStringList args{QStringLiteral("query"), QStringLiteral("default"),
                               QStringLiteral("x-scheme-handler/") + url.scheme().toLower()};
        const CommandResult answer = co_await run(QStringLiteral("xdg-mime"), args);
        co_return answer.exitCode == 0 && !answer.standardOutput.trimmed().isEmpty();
    } catch (...) {
        co_return false;
    }
#endif
}

void openUrl(const QUrl &url) {
    // The encoded form is plain ASCII with percent escapes, so reading it as UTF-8 loses nothing.
    const QString text = QString::fromUtf8(url.toEncoded());
#ifdef Q_OS_WIN
    const std::wstring target = text.toStdWString();
    ShellExecuteW(nullptr, L"open", target.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
#else
    QProcess::startDetached(QStringLiteral("xdg-open"), {text});
#endif
}

} // namespace platform
