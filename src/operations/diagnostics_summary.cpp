/*
 * Gathers the facts of a diagnostics report side by side, in one list that a screen can read while
 * it fills. gather() starts the operation, whose work lists the facts, arms a timer for each asked
 * one and starts the questions. Answers, errors and timers all meet in _settle(), where the first
 * to arrive fixes the fact; once no fact waits any more, the work and with it the operation can
 * end.
 */
#include "diagnostics_summary.h"

#include "platform/command_description.h"
#include "platform/process.h"
#include "platform/record_text.h"
#include "platform/text_error.h"
#include "platform/windows_version.h"
#include "services/diagnostics_service.h"
#include "services/time_limits.h"

#include <QPointer>
#include <QTimer>

#include <qcoro/qcorosignal.h>

#include <algorithm>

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
    return head;
}

// This kind excludes only another summary and takes no lock against other copies of the program,
// so it can gather during a set-up or a node operation.
DiagnosticsSummary::DiagnosticsSummary() : Operation(Kind::Diagnostics) {}

QString DiagnosticsSummary::whatRuns() const {
    return QStringLiteral("The diagnostics summary is being gathered");
}

DiagnosticsSummary *DiagnosticsSummary::current() {
    return qobject_cast<DiagnosticsSummary *>(Operation::current(Kind::Diagnostics));
}

DiagnosticsSummary *DiagnosticsSummary::create() {
    // It has no parent: it deletes itself once it has ended and no one follows it, so a screen
    // that wants to keep the result follows it before gather().
    return new DiagnosticsSummary();
}

void DiagnosticsSummary::gather(const QString &lastError) {
    // Stored first because _begin() runs _work() straight away, up to its first wait, and _work()
    // reads it.
    _lastError = lastError;
    _begin();
}

int DiagnosticsSummary::_add(const QString &label, const QString &askedWith) {
    _facts.append(DiagnosticsFact{label, askedWith, DiagnosticsFact::State::Waiting, QString()});
    return int(_facts.size()) - 1;
}

QCoro::Task<> DiagnosticsSummary::_work() {
    const std::chrono::milliseconds limit = services::probeTimeLimit;
    const auto known = [this](const QString &label, const QString &value) {
        _facts.append(DiagnosticsFact{label, QString(), DiagnosticsFact::State::Known, value});
    };
    known(QStringLiteral("Application"), DiagnosticsService::applicationVersion());
    known(QStringLiteral("Windows"), platform::windowsVersion());
    // Positions are kept rather than references, since a later append may move the elements. Two
    // facts stand before this one, so version is 2 and the five run up to networking at 6.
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
          _lastError.isEmpty() ? QStringLiteral("none") : _lastError);
    // Announced only now, so that a receiver of the first signal already finds all nine facts in
    // the list.
    for (int i = 0; i < _facts.size(); ++i) {
        Q_EMIT factChanged(i);
    }
    // Each fact past its limit has timed out, whatever its commands still do.
    for (const int index : {version, distribution, features, node, networking}) {
        // With this as its context, the timer is dropped if the summary goes first. It stops no
        // command; it only settles the fact.
        QTimer::singleShot(limit, this, [this, index, limit] {
            _settle(index, DiagnosticsFact::State::TimedOut,
                    QStringLiteral("no answer within ") + platform::describeLimit(limit));
        });
    }
    _ask(version, DiagnosticsService::wslVersion(limit));
    _ask(distribution, DiagnosticsService::defaultDistribution(limit));
    _ask(features, DiagnosticsService::windowsFeatures(limit));
    _ask(node, DiagnosticsService::nodeClient());
    _ask(networking, DiagnosticsService::networkingMode());
    // (QCoro 0.8 resumes an awaited signal through a queued call: a signal emitted twice before
    // that call would resume a coroutine that has already moved on, so the one awaited here is
    // emitted only once.)
    if (!isComplete()) {
        // Skipped when every fact was settled during the calls above: completed() would have been
        // emitted already, and waiting for it would never end.
        co_await qCoro(this, &DiagnosticsSummary::completed);
    }
}

QCoro::Task<> DiagnosticsSummary::_ask(int index, QCoro::Task<QString> task) {
    // A fact's command may outlast the summary (it timed out, every fact is settled and no
    // screen follows it any more): its answer then has no one to go to.
    // (Named before the co_await: g++ 12 miscompiles a capturing lambda inside a co_await.)
    const QPointer<DiagnosticsSummary> self(this);
    std::function<bool(bool)> wanted = [self](bool) { return bool(self); };
    DiagnosticsFact::State state = DiagnosticsFact::State::Known;
    QString value;
    try {
        const std::optional<QString> answer =
            co_await whileWanted(std::move(task), std::move(wanted));
        if (!answer) {
            // No answer means that the summary is gone, so no member may be touched from here.
            co_return;
        }
        value = *answer;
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
    _settle(index, state, value);
}

void DiagnosticsSummary::_settle(int index, DiagnosticsFact::State state, const QString &value) {
    DiagnosticsFact &fact = _facts[index];
    if (fact.state != DiagnosticsFact::State::Waiting) {
        return; // the first outcome stands
    }
    fact.state = state;
    fact.value = value;
    Q_EMIT factChanged(index);
    // Only a call that took a fact out of Waiting gets here, so completed() comes from the one
    // that settles the last.
    if (isComplete()) {
        Q_EMIT completed();
    }
}

bool DiagnosticsSummary::isComplete(const QList<DiagnosticsFact> &facts) {
    // True for an empty list too, so a summary whose facts are not yet listed also counts as
    // complete.
    return std::none_of(facts.cbegin(), facts.cend(), [](const DiagnosticsFact &fact) {
        return fact.state == DiagnosticsFact::State::Waiting;
    });
}

QString DiagnosticsSummary::plainText(const QList<DiagnosticsFact> &facts) {
    QStringList lines;
    for (const DiagnosticsFact &fact : facts) {
        lines << fact.line();
    }
    return lines.join(QLatin1Char('\n'));
}
