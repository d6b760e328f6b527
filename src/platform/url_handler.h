#pragma once

#include <QUrl>

#include <qcoro/qcorotask.h>

// Opening URLs with the program that the user registered for their scheme (a "mailto" URL
// starts a new message in the user's e-mail program).
namespace platform {

// Whether a program is registered to open URLs of this URL's scheme: on Windows the registered
// handler of the scheme; elsewhere the desktop's default handler as `xdg-mime` names it. Never
// fails: any error answers false.
QCoro::Task<bool> canOpenUrl(QUrl url);

// Hands the URL to the registered program without waiting for it; whether that worked is not
// known to the caller.
void openUrl(const QUrl &url);

} // namespace platform
