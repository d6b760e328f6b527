#pragma once

// Checks shared by the tests that start programs: none may be destroyed while it still runs, and
// every one is reaped by the end of a test.

#include "platform/process.h"

#include <QRegularExpression>
#include <QtTest>

namespace process_checks {

// Fails the current test on Qt's warning that a QProcess was destroyed while its program ran.
inline void failWhenARunningProcessIsDestroyed() {
    QTest::failOnWarning(QRegularExpression(QStringLiteral("QProcess: Destroyed while process")));
}

// Waits until every program started so far has been reaped; fails the test after timeoutMs.
inline void waitUntilEveryProcessIsReaped(int timeoutMs) {
    QTRY_COMPARE_WITH_TIMEOUT(platform::liveProcessCount(), 0, timeoutMs);
}

} // namespace process_checks
