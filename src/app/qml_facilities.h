#pragma once

#include <QObject>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <qcoro/qcoroqmltask.h>

// The URL launcher as the screens see it: a singleton of the application's QML module in front of
// the platform layer's launcher.
class UrlLauncher : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    using QObject::QObject;

    // Whether some program is registered to open URLs of this URL's scheme (answers later).
    Q_INVOKABLE QCoro::QmlTask canOpen(const QUrl &url) const;
    // Opens the URL; whether the program then did anything is not known.
    Q_INVOKABLE bool open(const QUrl &url) const;
};
