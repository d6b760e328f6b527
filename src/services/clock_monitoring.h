#pragma once

#include <QObject>

// Tells that clock monitoring has resumed after a pause: a node start or stop has ended, however
// it ended. A shown clock notice then checks again at once, instead of showing the Paused result
// until its next tick.
class ClockMonitoring : public QObject {
    Q_OBJECT

Q_SIGNALS:
    void resumed();
};
