#pragma once

#include "operation.h"

#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

// One fact of the diagnostics summary: still being asked, known, or not to be had.
struct DiagnosticsFact {
    enum class State { Waiting, Known, Failed, TimedOut };

    QString label;     // "WSL version"
    QString askedWith; // what is asked, for the waiting text: "wsl --version"
    State state = State::Waiting;
    QString value; // the value, or why there is none

    // One line: "WSL version: ...", "WSL version: waiting for wsl --version...",
    // "WSL version: timed out (...)", "WSL version: failed (...)". Its values are escaped, so
    // the line stays one line.
    QString line() const;
};

// The diagnostics summary, gathered: every fact starts at once and arrives on its own, each
// within services::probeTimeLimit (past it, the fact has timed out even when its command has not
// yet been stopped). The operation ends once every fact is settled. A Diagnostics screen opened
// while it gathers follows it and shows its facts as they change, instead of asking a second
// time; once it has ended and no screen follows it, it goes away.
class DiagnosticsSummary : public Operation {
    Q_OBJECT
public:
    // The summary being gathered, or null.
    static DiagnosticsSummary *current();
    // A new summary, with no facts yet; a screen follows it before it begins.
    static DiagnosticsSummary *create();
    // Starts asking. lastError: the last error that a screen showed (empty: none). The facts
    // are all listed (the known ones settled) when it returns.
    void gather(const QString &lastError);
    QString whatRuns() const override;

    const QList<DiagnosticsFact> &facts() const { return _facts; }
    bool isComplete() const { return isComplete(_facts); }
    // One line per fact.
    QString plainText() const { return plainText(_facts); }
    // The same of facts that a screen keeps.
    static bool isComplete(const QList<DiagnosticsFact> &facts);
    static QString plainText(const QList<DiagnosticsFact> &facts);

Q_SIGNALS:
    void factChanged(int index);
    // Every fact is settled (emitted once).
    void completed();

private:
    DiagnosticsSummary();

    QCoro::Task<> _work() override;
    int _add(const QString &label, const QString &askedWith);
    QCoro::Task<> _ask(int index, QCoro::Task<QString> task);
    void _settle(int index, DiagnosticsFact::State state, const QString &value);

    QList<DiagnosticsFact> _facts;
    QString _lastError;
};
