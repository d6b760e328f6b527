/*
 * Passes both QML calls straight on to the platform layer's URL functions.
 */
#include "qml_facilities.h"

#include "platform/url_launcher.h"

QCoro::QmlTask UrlLauncher::canOpen(const QUrl &url) const {
    return platform::canOpenUrl(url);
}

bool UrlLauncher::open(const QUrl &url) const {
    return platform::openUrl(url);
}
