#pragma once

#include "clock_check_result.h"

#include <QObject>

#include <optional>

// The monitoring check that every caller of checkRunning() waits for while it runs.
class PendingClockCheck : public QObject {
    Q_OBJECT
public:
    std::optional<ClockCheckResult> result; // set just before completed() is emitted

Q_SIGNALS:
    void completed();
};
