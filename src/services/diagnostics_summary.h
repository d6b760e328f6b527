#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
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
// yet been stopped). Its owner shows the facts as they change; destroying it drops the answers
// still to come.
class DiagnosticsSummary : public QObject {
    Q_OBJECT
public:
    explicit DiagnosticsSummary(QObject *parent = nullptr);

    // Starts asking. lastError: the last error that a screen showed (empty: none).
    void gather(const QString &lastError);

    const QList<DiagnosticsFact> &facts() const { return _facts; }
    bool isComplete() const;
    // One line per fact.
    QString plainText() const;

Q_SIGNALS:
    void factChanged(int index);

private:
    int _add(const QString &label, const QString &askedWith);
    void _ask(int index, QCoro::Task<QString> task);
    void _settle(int index, DiagnosticsFact::State state, const QString &value);
    static QCoro::Task<> _await(QPointer<DiagnosticsSummary> summary, int index,
                                QCoro::Task<QString> task);

    QList<DiagnosticsFact> _facts;
};
