#include "clock_check_service.h"

#include "pending_clock_check.h"
#include "platform/command_record.h"
#include "platform/output_decoding.h"
#include "platform/process.h"
#include "platform/run.h"
#include "wsl_command.h"

#include <QRegularExpression>
#include <QSet>

#include <qcoro/qcorosignal.h>

#include <functional>
#include <utility>

using namespace std::chrono_literals;

namespace {

// The clock check reads wsl's listings and the node client's answer: output that is not text
// fails the command (and the check counts as one that could not ask).
const WSLCommand::Output answerOutput = WSLCommand::Output::StrictText;

// The commands that start() starts, marked as the clock monitoring's in the command record. They
// start within this call (a task runs at once up to its first wait).
QCoro::Task<CommandResult>
markedForMonitoring(const std::function<QCoro::Task<CommandResult>()> &start) {
    const platform::CommandRecord::Context context(QStringLiteral("clock monitoring"));
    return start();
}

} // namespace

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
        const QStringList clockCheck{QStringLiteral("gridloom"), QStringLiteral("clock-check"),
                                     QStringLiteral("--json")};
        const auto run = [&clockCheck] {
            return WSLCommand::runAsRoot(clockCheck, _commandLimit, answerOutput);
        };
        QCoro::Task<CommandResult> command = monitoring ? markedForMonitoring(run) : run();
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

QCoro::Task<CommandResult> ClockCheckService::_listForMonitoring(QStringList arguments) {
    return markedForMonitoring(
        [&arguments] { return WSLCommand::run(arguments, _commandLimit, answerOutput); });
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
        const CommandResult verboseListing = co_await _listForMonitoring(verbose);
        const QStringList running{QStringLiteral("--list"), QStringLiteral("--running"),
                                  QStringLiteral("--quiet")};
        const CommandResult runningListing = co_await _listForMonitoring(running);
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
    for (const QString &piece : WSLCommand::listingLines(runningListingOutput)) {
        const QString name = piece.trimmed();
        if (!name.isEmpty()) {
            runningNames.insert(name);
        }
    }
    static const QRegularExpression defaultLine(QStringLiteral("^\\s*\\*\\s*(.*?)\\s{2,}"),
                                                QRegularExpression::DotMatchesEverythingOption |
                                                    QRegularExpression::UseUnicodePropertiesOption);
    for (const QString &line : WSLCommand::listingLines(verboseListingOutput)) {
        const QRegularExpressionMatch match = defaultLine.match(line);
        if (match.hasMatch()) {
            return runningNames.contains(match.captured(1));
        }
    }
    return false;
}
