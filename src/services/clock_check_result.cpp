/*
 * Turns the output of a clock check command into a ClockCheckResult and holds the fixed results
 * for checks without an answer. parse() walks the output from its last line upwards and returns
 * the first line that passes all its tests; if none does, it falls back to noUsableAnswer(). Only
 * a parsed result carries an offset.
 */
#include "clock_check_result.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>
#include <QStringList>

#include <cmath>
#include <utility>

namespace {

const QString stateOk = QStringLiteral("ok");
const QString stateSkewed = QStringLiteral("skewed");
const QString stateUnverified = QStringLiteral("unverified");
// Not accepted by parse(): a line with this state is skipped, so here it comes only from
// stopped().
const QString stateIdle = QStringLiteral("idle");

} // namespace

ClockCheckResult::ClockCheckResult(QString state, QString message,
                                   std::optional<double> offsetSeconds)
    : _state(std::move(state)), _message(std::move(message)), _offsetSeconds(offsetSeconds) {}

bool ClockCheckResult::isHealthy() const {
    return _state == stateOk;
}

QString ClockCheckResult::runningMessage() const {
    QString text = _message;
    // Matches the exact sentence with its trailing space, so "New connections are paused. Retry."
    // becomes "Retry."; a message worded differently comes back unchanged.
    text.remove(QStringLiteral("Joining is paused until the clock can be verified. "));
    text.remove(QStringLiteral("New connections are paused. "));
    return text;
}

ClockCheckResult ClockCheckResult::parse(const CommandResult &result) {
    const QStringList lines = result.standardOutput.split(u'\n');
    // Backwards, so that the latest answer wins. Other text and the empty piece after a final
    // newline fail to parse as JSON and are passed over.
    for (auto line = lines.crbegin(); line != lines.crend(); ++line) {
        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(line->toUtf8(), &error);
        if (error.error != QJsonParseError::NoError || !document.isObject()) {
            continue;
        }
        const QJsonObject answer = document.object();
        const QJsonValue state = answer.value(QStringLiteral("state"));
        const QJsonValue message = answer.value(QStringLiteral("message"));
        const QJsonValue offset = answer.value(QStringLiteral("offset_seconds"));
        // A missing key gives an undefined value, which fails isString() just as a wrong type
        // does.
        if (!state.isString() || (state.toString() != stateOk && state.toString() != stateSkewed &&
                                  state.toString() != stateUnverified)) {
            continue;
        }
        if (!message.isString() || message.toString().isEmpty()) {
            continue;
        }
        // An offset of 0 passes; a missing one, or a number written as a string, disqualifies the
        // line.
        if (!offset.isDouble() || !std::isfinite(offset.toDouble())) {
            continue;
        }
        // The exit code counts against "ok" alone. With exit code 1 and a "skewed" line followed
        // by an "ok" line, the "ok" is skipped and "skewed" is returned.
        if (state.toString() == stateOk && result.exitCode != 0) {
            continue; // an earlier line may still qualify
        }
        return ClockCheckResult(state.toString(), message.toString(), offset.toDouble());
    }
    return noUsableAnswer();
}

const ClockCheckResult &ClockCheckResult::paused() {
    // Built on the first call and then shared: callers get a reference to this one value.
    static const ClockCheckResult result(
        stateUnverified, QStringLiteral("Clock monitoring is paused while the node starts or "
                                        "stops. Check again when the operation finishes."));
    return result;
}

const ClockCheckResult &ClockCheckResult::wslUnavailable() {
    static const ClockCheckResult result(
        stateUnverified,
        QStringLiteral("Unable to verify the Ubuntu/WSL clock. Check that WSL and your network "
                       "connection are available, then retry."));
    return result;
}

const ClockCheckResult &ClockCheckResult::stopped() {
    // Not healthy either, as isHealthy() accepts "ok" alone; callers tell it from a failed check
    // by its state.
    static const ClockCheckResult result(
        stateIdle, QStringLiteral("Ubuntu/WSL is stopped. The node clock will be checked before "
                                  "the next start."));
    return result;
}

const ClockCheckResult &ClockCheckResult::noUsableAnswer() {
    static const ClockCheckResult result(
        stateUnverified,
        QStringLiteral("The node clock could not be verified. Update the GridLoom client inside "
                       "Ubuntu using Update GridLoom, then retry. If it is already updated, check "
                       "that WSL and your network connection are available."));
    return result;
}
