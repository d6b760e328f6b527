#pragma once

#include "platform/command_result.h"
#include "platform/text_error.h"

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>
#include <optional>

class PendingClockCheck;

// The answer of a clock check: what the node client said about the node's clock, or one of the
// fixed results that stand for a check that could not ask it. An immutable value.
class ClockCheckResult {
public:
    ClockCheckResult(QString state, QString message,
                     std::optional<double> offsetSeconds = std::nullopt);

    // "ok", "skewed" or "unverified" from the node client; "unverified" or "idle" in the fixed
    // results.
    const QString &state() const { return _state; }
    // What the user is told; never empty.
    const QString &message() const { return _message; }
    // The clock offset that the node client reported; absent in the fixed results.
    std::optional<double> offsetSeconds() const { return _offsetSeconds; }

    // True exactly when the state is "ok".
    bool isHealthy() const;
    // The message without the sentences about paused joining and paused connections, which
    // the clock notice states in its own words.
    QString runningMessage() const;

    // Reads the output of "gridloom clock-check --json": the last line that is a qualifying
    // JSON answer counts ("ok" only with exit code 0); without one, the No usable answer result.
    static ClockCheckResult parse(const CommandResult &result);

    // The fixed results.
    static const ClockCheckResult &paused();         // monitoring paused for a node start/stop
    static const ClockCheckResult &wslUnavailable(); // WSL could not be asked
    static const ClockCheckResult &stopped();        // the default distribution is not running
    static const ClockCheckResult &noUsableAnswer(); // the node client gave no usable answer

    bool operator==(const ClockCheckResult &) const = default;

private:
    QString _state;
    QString _message;
    std::optional<double> _offsetSeconds;
};

// The error by which a node start is refused while the clock is not verified. Its text is the
// result's message, unchanged.
class ClockCheckException : public TextError {
public:
    explicit ClockCheckException(ClockCheckResult result);

    const ClockCheckResult &result() const { return _result; }

private:
    ClockCheckResult _result;
};

// Tells that clock monitoring has resumed after a pause: a node start or stop has ended, however
// it ended. A shown clock notice then checks again at once, instead of showing the Paused result
// until its next tick.
class ClockMonitoring : public QObject {
    Q_OBJECT

Q_SIGNALS:
    void resumed();
};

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
    // Runs wsl with these arguments (no shell) through platform::run(), with wsl's decoding
    // (decodeOutput(), NUL characters removed) and commandLimit(). Fails with a TextError when wsl
    // cannot be started, does not end within commandLimit() (it is then killed) or writes output
    // that is not text.
    static QCoro::Task<CommandResult> _run(QStringList arguments);
    // The text of a whole wsl output (platform::decodeWslOutput): UTF-16LE (with or without
    // byte-order mark, recognised by its first two bytes), else strict UTF-8; throws a
    // TextError for malformed UTF-8.
    static QString decodeOutput(const QByteArray &bytes);

private:
    static QCoro::Task<> _complete(std::shared_ptr<PendingClockCheck> pending);
    static QCoro::Task<ClockCheckResult> _waitFor(std::shared_ptr<PendingClockCheck> pending);
    // The command of a monitoring check: marked as such in the command record.
    static QCoro::Task<CommandResult> _runForMonitoring(QStringList arguments);
    static QCoro::Task<ClockCheckResult> _check(bool monitoring);
    static void _remember(const ClockCheckResult &result);

    static std::shared_ptr<PendingClockCheck> _inFlight;
    static bool _paused;
    static std::chrono::milliseconds _commandLimit;
    static std::optional<LastCheck> _lastCheck;
};
