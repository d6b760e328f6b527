#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

// Tells assistive technology (screen readers) about a message that just appeared, such as a
// notification bar, so that it is read out without the user moving to it.
class Announcer : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;

    // Raises an alert for the item; its accessible name is what is read.
    Q_INVOKABLE void alert(QObject *item);

Q_SIGNALS:
    // An alert was raised for the item (whether or not a screen reader listens).
    void alerted(QObject *item);
};
