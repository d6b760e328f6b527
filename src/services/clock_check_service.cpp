#include "clock_check_service.h"

#include "platform/command_record.h"
#include "platform/output_decoding.h"
#include "platform/run.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>
#include <QObject>
#include <QRegularExpression>
#include <QSet>

#include <qcoro/qcorosignal.h>

#include <cmath>
#include <utility>

using namespace std::chrono_literals;

// The monitoring check that every caller of checkRunning() waits for while it runs.
class PendingClockCheck : public QObject {
    Q_OBJECT
public:
    std::optional<ClockCheckResult> result; // set just before completed() is emitted

Q_SIGNALS:
    void completed();
};

namespace {

const QString stateOk = QStringLiteral("ok");
const QString stateSkewed = QStringLiteral("skewed");
const QString stateUnverified = QStringLiteral("unverified");
const QString stateIdle = QStringLiteral("idle");

QString withoutNul(QString text) {
    return text.remove(QChar(u'\0'));
}

} // namespace

// ClockCheckResult

ClockCheckResult::ClockCheckResult(QString state, QString message,
                                   std::optional<double> offsetSeconds)
    : _state(std::move(state)), _message(std::move(message)), _offsetSeconds(offsetSeconds) {}

bool ClockCheckResult::isHealthy() const {
    return _state == stateOk;
}

QString ClockCheckResult::runningMessage() const {
    QString text = _message;
    text.remove(QStringLiteral("Joining is paused until the clock can be verified. "));
    text.remove(QStringLiteral("New connections are paused. "));
    return text;
}

ClockCheckResult ClockCheckResult::parse(const CommandResult &result) {
    const QStringList lines = result.standardOutput.split(u'\n');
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
        if (!state.isString() || (state.toString() != stateOk && state.toString() != stateSkewed &&
                                  state.toString() != stateUnverified)) {
            continue;
        }
        if (!message.isString() || message.toString().isEmpty()) {
            continue;
        }
        if (!offset.isDouble() || !std::isfinite(offset.toDouble())) {
            continue;
        }
        if (state.toString() == stateOk && result.exitCode != 0) {
            continue; // an earlier line may still qualify
        }
        return ClockCheckResult(state.toString(), message.toString(), offset.toDouble());
    }
    return noUsableAnswer();
}

const ClockCheckResult &ClockCheckResult::paused() {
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

// ClockCheckException

ClockCheckException::ClockCheckException(ClockCheckResult result)
    : TextError(result.message()), _result(std::move(result)) {}

// ClockCheckService

std::shared_ptr<PendingClockCheck> ClockCheckService::_inFlight;
bool ClockCheckService::_paused = false;
std::chrono::milliseconds ClockCheckService::_commandLimit = 20s;
std::optional<ClockCheckService::LastCheck> ClockCheckService::_lastCheck;

QCoro::Task<ClockCheckResult> ClockCheckService::checkRunning() {
    if (_paused) {
        co_return ClockCheckResult::paused();
    }
    std::shared_ptr<PendingClockCheck> pending = _inFlight;
    if (!pending) {
        pending = std::make_shared<PendingClockCheck>();
        // Stored before the check starts, so that a check that ends at once still clears it.
        _inFlight = pending;
        _complete(pending);
    }
    const ClockCheckResult result = co_await _waitFor(pending);
    co_return result;
}

QCoro::Task<> ClockCheckService::_complete(std::shared_ptr<PendingClockCheck> pending) {
    ClockCheckResult result = ClockCheckResult::wslUnavailable();
    try {
        result = co_await _checkRunning();
    } catch (...) {
        // _checkRunning never fails; should it, the check counts as failed.
    }
    // Cleared before the waiting callers receive the result: a caller that asks again when it
    // has its answer starts a new check.
    if (_inFlight == pending) {
        _inFlight.reset();
    }
    pending->result = result;
    _remember(result);
    Q_EMIT pending->completed();
}

QCoro::Task<ClockCheckResult>
ClockCheckService::_waitFor(std::shared_ptr<PendingClockCheck> pending) {
    if (!pending->result) {
        co_await qCoro(pending.get(), &PendingClockCheck::completed);
    }
    // A copy: QCoro 0.8 moves from a non-const lvalue given to co_return, which would empty the
    // result that the other waiting callers still read.
    co_return ClockCheckResult(*pending->result);
}

QCoro::Task<ClockCheckResult> ClockCheckService::check() {
    ClockCheckResult result = co_await _check(false);
    _remember(result);
    co_return result;
}

QCoro::Task<ClockCheckResult> ClockCheckService::_check(bool monitoring) {
    try {
        const QStringList clockCheck{QStringLiteral("-u"), QStringLiteral("root"),
                                     QStringLiteral("gridloom"), QStringLiteral("clock-check"),
                                     QStringLiteral("--json")};
        QCoro::Task<CommandResult> command =
            monitoring ? _runForMonitoring(clockCheck) : _run(clockCheck);
        const CommandResult result = co_await command;
        co_return ClockCheckResult::parse(result);
    } catch (...) {
        co_return ClockCheckResult::wslUnavailable();
    }
}

void ClockCheckService::_remember(const ClockCheckResult &result) {
    _lastCheck = LastCheck{result, QDateTime::currentDateTime()};
}

std::optional<ClockCheckService::LastCheck> ClockCheckService::lastCheck() {
    return _lastCheck;
}

QCoro::Task<CommandResult> ClockCheckService::_runForMonitoring(QStringList arguments) {
    // The commands start within this call (a task runs at once up to its first wait).
    const platform::CommandRecord::Context context(QStringLiteral("clock monitoring"));
    return _run(std::move(arguments));
}

QCoro::Task<> ClockCheckService::pauseMonitoring() {
    _paused = true;
    if (std::shared_ptr<PendingClockCheck> pending = _inFlight) {
        co_await _waitFor(std::move(pending));
    }
}

void ClockCheckService::resumeMonitoring() {
    const bool wasPaused = _paused;
    _paused = false;
    if (wasPaused) {
        Q_EMIT monitoring()->resumed();
    }
}

ClockMonitoring *ClockCheckService::monitoring() {
    static ClockMonitoring notifier;
    return &notifier;
}

bool ClockCheckService::isMonitoringPaused() {
    return _paused;
}

std::chrono::milliseconds ClockCheckService::commandLimit() {
    return _commandLimit;
}

void ClockCheckService::setCommandLimit(std::chrono::milliseconds limit) {
    _commandLimit = limit;
}

QCoro::Task<ClockCheckResult> ClockCheckService::_checkRunning() {
    try {
        const QStringList verbose{QStringLiteral("--list"), QStringLiteral("--verbose")};
        const CommandResult verboseListing = co_await _runForMonitoring(verbose);
        const QStringList running{QStringLiteral("--list"), QStringLiteral("--running"),
                                  QStringLiteral("--quiet")};
        const CommandResult runningListing = co_await _runForMonitoring(running);
        const std::optional<bool> isRunning = runningState(verboseListing, runningListing);
        if (!isRunning) {
            co_return ClockCheckResult::wslUnavailable();
        }
        // Monitoring may have been paused while the listings ran: then the node start or stop
        // runs the node client itself, and this check must not overlap it.
        if (_paused) {
            co_return ClockCheckResult::paused();
        }
        if (!*isRunning) {
            co_return ClockCheckResult::stopped();
        }
    } catch (...) {
        co_return ClockCheckResult::wslUnavailable();
    }
    const ClockCheckResult result = co_await _check(true);
    co_return result;
}

std::optional<bool> ClockCheckService::runningState(const CommandResult &verboseListing,
                                                    const CommandResult &runningListing) {
    if (verboseListing.exitCode != 0) {
        return std::nullopt;
    }
    // Newer WSL answers "none running" with exit code -1, the 32-bit value 4294967295 when read
    // without sign; our exit codes are signed 32-bit, so both arrive as -1.
    const bool noneRunning = static_cast<quint32>(runningListing.exitCode) == 0xFFFFFFFFu &&
                             runningListing.standardOutput.trimmed().isEmpty() &&
                             runningListing.standardError.trimmed().isEmpty();
    if (runningListing.exitCode == 0 || noneRunning) {
        return defaultDistributionIsRunning(verboseListing.standardOutput,
                                            runningListing.standardOutput);
    }
    return std::nullopt;
}

bool ClockCheckService::defaultDistributionIsRunning(const QString &verboseListingOutput,
                                                     const QString &runningListingOutput) {
    QSet<QString> runningNames;
    for (const QString &piece : withoutNul(runningListingOutput).split(u'\n')) {
        const QString name = piece.trimmed();
        if (!name.isEmpty()) {
            runningNames.insert(name);
        }
    }
    static const QRegularExpression defaultLine(QStringLiteral("^\\s*\\*\\s*(.*?)\\s{2,}"),
                                                QRegularExpression::DotMatchesEverythingOption |
                                                    QRegularExpression::UseUnicodePropertiesOption);
    for (const QString &line : withoutNul(verboseListingOutput).split(u'\n')) {
        const QRegularExpressionMatch match = defaultLine.match(line);
        if (match.hasMatch()) {
            return runningNames.contains(match.captured(1));
        }
    }
    return false;
}

QCoro::Task<CommandResult> ClockCheckService::_run(QStringList arguments) {
    return platform::run(QStringLiteral("wsl"), std::move(arguments), _commandLimit,
                         platform::Decoding::Wsl);
}

QString ClockCheckService::decodeOutput(const QByteArray &bytes) {
    return platform::decodeWslOutput(bytes);
}

#include "clock_check_service.moc"
