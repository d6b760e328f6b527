#pragma once

#include "clock_check_exception.h"
#include "clock_check_result.h"
#include "clock_monitoring.h"
#include "platform/command_result.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>
#include <optional>

class PendingClockCheck;

// Asks the node client inside WSL whether the node's clock is verified.
//
// Two process-wide values: the pending monitoring check that concurrent callers of
// checkRunning() share, and the flag that pauses monitoring while the node starts or stops.
// Everything runs on the UI thread. checkRunning() and check() never fail.
class ClockCheckService {
public:
    ClockCheckService() = delete;

    // The monitoring check: asks the node client only while the default distribution runs.
    // Callers that ask while a check is pending share it; while monitoring is paused the
    // answer is the Paused result at once, without running anything.
    static QCoro::Task<ClockCheckResult> checkRunning();
    // The direct check: runs the node client's clock check now, whatever WSL's state.
    static QCoro::Task<ClockCheckResult> check();
    // Pauses monitoring and waits until the pending monitoring check, if any, has completed.
    static QCoro::Task<> pauseMonitoring();
    // Lets monitoring run again. Pauses do not count: one resume undoes any number of them.
    // Ending a pause emits monitoring()->resumed(); a resume while not paused tells nothing.
    static void resumeMonitoring();
    static bool isMonitoringPaused();
    // The application's one ClockMonitoring, living as long as the application.
    static ClockMonitoring *monitoring();

    // The last clock check's result and when it came (a monitoring check or a direct one);
    // nothing before the first.
    struct LastCheck {
        ClockCheckResult result;
        QDateTime at;
    };
    static std::optional<LastCheck> lastCheck();

    // Every command is killed after this limit, counted from its start. 20 seconds in the
    // product; tests shorten it.
    static std::chrono::milliseconds commandLimit();
    static void setCommandLimit(std::chrono::milliseconds limit);

    // Building blocks, public for their tests.

    // The body of one monitoring check.
    static QCoro::Task<ClockCheckResult> _checkRunning();
    // Whether the default distribution runs, from the verbose listing and the running listing;
    // absent when the listings cannot be trusted.
    static std::optional<bool> runningState(const CommandResult &verboseListing,
                                            const CommandResult &runningListing);
    static bool defaultDistributionIsRunning(const QString &verboseListingOutput,
                                             const QString &runningListingOutput);

private:
    static QCoro::Task<> _complete(std::shared_ptr<PendingClockCheck> pending);
    static QCoro::Task<ClockCheckResult> _waitFor(std::shared_ptr<PendingClockCheck> pending);
    // A listing of a monitoring check (wsl with these arguments): marked as the monitoring's in
    // the command record.
    static QCoro::Task<CommandResult> _listForMonitoring(QStringList arguments);
    static QCoro::Task<ClockCheckResult> _check(bool monitoring);
    static void _remember(const ClockCheckResult &result);

    static std::shared_ptr<PendingClockCheck> _inFlight;
    static bool _paused;
    static std::chrono::milliseconds _commandLimit;
    static std::optional<LastCheck> _lastCheck;
};
