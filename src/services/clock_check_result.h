#pragma once

#include "platform/command_result.h"

#include <QString>

#include <optional>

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
