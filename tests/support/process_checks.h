#pragma once

// Checks shared by the tests that start programs: none may be destroyed while it still runs,
// every one is reaped by the end of a test, and "nothing else happens" is seen by waiting until
// the application and the simulated host are quiet, not for a fixed time.

#include "platform/process.h"
#include "simhost.h"

#include <QElapsedTimer>
#include <QFile>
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

// Waits until the application and the simulated host are quiet: exactly `running` programs of
// this process run (those a test holds) and the host's log is unchanged, twice in a row, with the
// event loop run between the looks (so that whatever the end of a command starts has started).
// False when that does not happen within timeoutMs.
inline bool waitUntilQuiet(const SimHost &host, int running = 0, int timeoutMs = 30000) {
    QElapsedTimer clock;
    clock.start();
    qsizetype logged = -1;
    int unchanged = 0;
    while (clock.elapsed() < timeoutMs) {
        QTest::qWait(50);
        const qsizetype now = host.log().size();
        const bool quiet = platform::liveProcessCount() == running && now == logged;
        unchanged = quiet ? unchanged + 1 : 0;
        logged = now;
        if (unchanged == 2) {
            return true;
        }
    }
    return false;
}

// Whether the program with this process id still runs (a zombie that no one has reaped yet
// has ended).
inline bool isRunning(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (pid <= 0 || !stat.open(QIODevice::ReadOnly)) {
        return false;
    }
    const QByteArray line = stat.readAll();
    const qsizetype end = line.lastIndexOf(')'); // the state follows the program's name
    return end > 0 && end + 2 < line.size() && line.at(end + 2) != 'Z';
}

// The powershell programs of the simulated host that still run (by their logged process ids).
inline QList<qint64> runningPowershells(const SimHost &host) {
    QList<qint64> running;
    for (const SimLogEntry &entry : host.log(QStringLiteral("powershell"))) {
        if (isRunning(entry.pid)) {
            running << entry.pid;
        }
    }
    return running;
}

} // namespace process_checks
