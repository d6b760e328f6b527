/*
 * Gathers the diagnostics facts in a list of fixed order and announces each change through
 * factChanged. A fact's index in that list ties together its entry, its timer and the coroutine
 * that asks for it. gather() first appends the facts, then arms the timers, then starts the
 * questions; answers and timeouts meet in _settle(), where the first one wins. The list only
 * grows, which keeps the indexes valid while answers are pending.
 */
#include "diagnostics_summary.h"

#include "diagnostics_service.h"
#include "platform/command_record.h"
#include "platform/process.h"
#include "platform/system.h"
#include "platform/text_error.h"
#include "time_limits.h"

#include <QTimer>

#include <algorithm>

// Values are escaped because they can hold command output with line breaks; the labels and
// askedWith texts are literals from gather() and need none.
QString DiagnosticsFact::line() const {
    const QString head = label + QStringLiteral(": ");
    switch (state) {
    case State::Waiting:
        return head + QStringLiteral("waiting for ") + askedWith + QStringLiteral("...");
    case State::Known:
        return head + platform::escapeForRecord(value);
    case State::Failed:
        return head + QStringLiteral("failed (") + platform::escapeForRecord(value) +
               QLatin1Char(')');
    case State::TimedOut:
        return head + QStringLiteral("timed out (") + platform::escapeForRecord(value) +
               QLatin1Char(')');
    }
    // Reached only by a state outside the enum; the cases above all return.
    return head;
}

DiagnosticsSummary::DiagnosticsSummary(QObject *parent) : QObject(parent) {}

// The returned index is the fact's handle for _ask() and _settle(), so entries must not be removed
// or reordered.
int DiagnosticsSummary::_add(const QString &label, const QString &askedWith) {
    _facts.append(DiagnosticsFact{label, askedWith, DiagnosticsFact::State::Waiting, QString()});
    return int(_facts.size()) - 1;
}

// Meant for one call per object: it appends to the list and clears nothing.
void DiagnosticsSummary::gather(const QString &lastError) {
    const std::chrono::milliseconds limit = services::probeTimeLimit;
    // These facts need no waiting, so askedWith stays empty and _settle() is not involved.
    const auto known = [this](const QString &label, const QString &value) {
        _facts.append(DiagnosticsFact{label, QString(), DiagnosticsFact::State::Known, value});
    };
    known(QStringLiteral("Application"), DiagnosticsService::applicationVersion());
    known(QStringLiteral("Windows"), platform::windowsVersion());
    const int version = _add(QStringLiteral("WSL version"), QStringLiteral("wsl --version"));
    const int distribution =
        _add(QStringLiteral("Default distribution"), QStringLiteral("wsl --list --verbose"));
    const int features = _add(QStringLiteral("Windows features"),
                              QStringLiteral("wsl --status and Windows' feature states"));
    const int node = _add(QStringLiteral("Node client"),
                          QStringLiteral("wsl --status and wsl -u root which gridloom"));
    const int networking =
        _add(QStringLiteral(".wslconfig networking"), QStringLiteral("the user's .wslconfig"));
    known(QStringLiteral("Last clock check"), DiagnosticsService::lastClockCheck());
    known(QStringLiteral("Last error shown"),
          lastError.isEmpty() ? QStringLiteral("none") : lastError);
    // Signals go out only once the list is whole, so a slot that reads facts() or isComplete()
    // sees the waiting entries too.
    for (int i = 0; i < _facts.size(); ++i) {
        Q_EMIT factChanged(i);
    }
    // Each fact past its limit has timed out, whatever its commands still do.
    for (const int index : {version, distribution, features, node, networking}) {
        // The node client's probe runs two steps in turn and can outlast one limit, and
        // networkingMode() takes no limit at all; this timer bounds their facts. With this object
        // as context, the timer does not fire after its destruction.
        QTimer::singleShot(limit, this, [this, index, limit] {
            _settle(index, DiagnosticsFact::State::TimedOut,
                    QStringLiteral("no answer within ") + platform::describeLimit(limit));
        });
    }
    // A QCoro task starts running when it is called, so the five questions overlap. The timers are
    // armed before them, so the time spent launching commands counts towards the limit.
    _ask(version, DiagnosticsService::wslVersion(limit));
    _ask(distribution, DiagnosticsService::defaultDistribution(limit));
    _ask(features, DiagnosticsService::windowsFeatures(limit));
    _ask(node, DiagnosticsService::nodeClient());
    _ask(networking, DiagnosticsService::networkingMode());
}

// The returned task is dropped on purpose: the coroutine runs on by itself and owns its arguments.
void DiagnosticsSummary::_ask(int index, QCoro::Task<QString> task) {
    _await(QPointer<DiagnosticsSummary>(this), index, std::move(task));
}

// Static, with a QPointer instead of this, because the summary can be destroyed while the answer
// is pending.
QCoro::Task<> DiagnosticsSummary::_await(QPointer<DiagnosticsSummary> summary, int index,
                                         QCoro::Task<QString> task) {
    DiagnosticsFact::State state = DiagnosticsFact::State::Known;
    QString value;
    // Nobody awaits this coroutine, so each exception must end here: one that escaped would leave
    // the fact waiting until its timer fired. TimedOutError has its own handler, so a command
    // stopped at its limit reads as timed out, not as failed.
    try {
        value = co_await task;
    } catch (const platform::TimedOutError &error) {
        state = DiagnosticsFact::State::TimedOut;
        value = error.text();
    } catch (const TextError &error) {
        state = DiagnosticsFact::State::Failed;
        value = error.text();
    } catch (...) {
        state = DiagnosticsFact::State::Failed;
        value = QStringLiteral("Unknown error");
    }
    // The pointer is null once the summary is gone; the answer is then dropped.
    if (summary) {
        summary->_settle(index, state, value);
    }
}

// Called by both the timer and the answer. If the timer fires first, the fact stays timed out even
// when its value arrives a second later. The fields are set before the signal, so slots read the
// new outcome.
void DiagnosticsSummary::_settle(int index, DiagnosticsFact::State state, const QString &value) {
    DiagnosticsFact &fact = _facts[index];
    if (fact.state != DiagnosticsFact::State::Waiting) {
        return; // the first outcome stands
    }
    fact.state = state;
    fact.value = value;
    Q_EMIT factChanged(index);
}

// Also true for an empty list, so before gather() it says nothing about answers.
bool DiagnosticsSummary::isComplete() const {
    return std::none_of(_facts.cbegin(), _facts.cend(), [](const DiagnosticsFact &fact) {
        return fact.state == DiagnosticsFact::State::Waiting;
    });
}

// Can be called at any time: a fact still pending gives its "waiting for" line. The last line has
// no line break after it.
QString DiagnosticsSummary::plainText() const {
    QStringList lines;
    for (const DiagnosticsFact &fact : _facts) {
        lines << fact.line();
    }
    return lines.join(QLatin1Char('\n'));
}
