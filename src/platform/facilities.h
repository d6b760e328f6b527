#pragma once

#include <QObject>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;

namespace platform {

// Opens URLs (a "mailto" URL starts a new message in the user's e-mail program).
class UrlLauncher : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Whether some program is registered to open URLs of this URL's scheme.
    Q_INVOKABLE bool canOpen(const QUrl &url) const;
    // Opens the URL; whether that worked is not known to the caller.
    Q_INVOKABLE void open(const QUrl &url) const;
};

// Registers the native folder picker and the URL launcher with the QML engine. A facility
// that cannot be registered is reported with one line on the debug console; start-up goes on.
void registerFacilities(QQmlEngine &engine);

} // namespace platform
