#pragma once

#include <QUrl>

#include <qcoro/qcorotask.h>

// Opening URLs in the programs the user chose for them (a "mailto" URL starts a new message in
// the user's e-mail program).
namespace platform {

// Whether a program is registered to open URLs of this URL's scheme: on Windows the registered
// handler of the scheme; elsewhere the desktop's default handler as `xdg-mime` names it. Never
// fails: any error answers false.
QCoro::Task<bool> canOpenUrl(QUrl url);

// Hands the URL to the program registered for its scheme. Returns false when that could not be
// started; what the program then does is not known to the caller.
bool openUrl(const QUrl &url);

} // namespace platform
