#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>
#include <optional>
#include <type_traits>

// What an awaited task yields to its waiter once the outcome may be unwanted: for a task with a
// value, the value, or nothing when it is no longer wanted; for one without, whether it is
// still wanted.
template<typename T> using Followed = std::conditional_t<std::is_void_v<T>, bool, std::optional<T>>;

// The one rule for the outcome of work that may end after its waiter has gone: awaits the task
// to its end (it is never stopped), then asks wanted(failed) whether its outcome is still
// wanted (failed: the task threw). If so, it hands the outcome on (the value, or the error
// thrown again); if not, it yields nothing (nullopt, or false) and drops any error. wanted is
// asked exactly once; it must not touch an object that may be gone except through a QPointer.
//
// Every wait of a screen (ScreenController::_whileShown), of an operation's work
// (Operation::_whileFollowed) and of a fact of the diagnostics summary goes through here.
// (Two functions: g++ 12 miscompiles a coroutine whose co_await and co_return stand in the
// branches of an `if constexpr`.)
template<typename T>
QCoro::Task<std::optional<T>> whileWanted(QCoro::Task<T> task, std::function<bool(bool)> wanted) {
    std::exception_ptr error;
    std::optional<T> value;
    try {
        value = co_await task;
    } catch (...) {
        error = std::current_exception();
    }
    if (!wanted(bool(error))) {
        co_return std::nullopt;
    }
    if (error) {
        std::rethrow_exception(error);
    }
    co_return value;
}
QCoro::Task<bool> whileWanted(QCoro::Task<> task, std::function<bool(bool)> wanted);

class Operation;

// Tells of each operation that begins (Operation::announcer()).
class OperationAnnouncer : public QObject {
    Q_OBJECT

Q_SIGNALS:
    // The operation has begun: Operation::current(operation->kind()) is it.
    void began(Operation *operation);
    // The operation has ended: Operation::current(operation->kind()) no longer names it, and
    // what it kept from beginning may begin.
    void ended(Operation *operation);
};

// Work that may outlive the screen that began it: the set-up run, the node's start, stop or
// update, the diagnostics summary. Its work is never stopped (a visible window that it opened
// stays open until it is done); at most one operation of a kind runs in the application, and
// a screen shown while it runs attaches to it and follows it instead of beginning another.
// The set-up and the node operation change the same WSL (a shutdown, apt in the distribution):
// neither begins while the other runs. The diagnostics summary only reads and runs beside
// either.
//
// Screens follow an operation (follow(), unfollow(); a destroyed follower stops following). The
// work may ask whether anyone still follows it (_whileFollowed) and end early when no one does.
// An operation that has ended and that no one follows goes away (deleted later); the
// operation's followers keep it, and its outcome, as long as they follow it.
class Operation : public QObject {
    Q_OBJECT

public:
    enum class Kind { Setup, Node, Diagnostics };

    ~Operation() override;

    // The operation of this kind under way, or null.
    static Operation *current(Kind kind);
    // The operation under way, of another kind, that keeps one of kind `wanted` from beginning,
    // or null. (One of the same kind is followed rather than begun again.)
    static Operation *barring(Kind wanted);
    // Whether the last operation refused to begin was refused because another copy of the
    // program (the window, the command line) runs a set-up or a node operation.
    static bool refusedByAnotherCopy();
    // What the user is told then.
    static inline const QString anotherCopyNote = QStringLiteral(
        "Another copy of Orvane Gridloom Setup is changing WSL or the node: wait until it has "
        "ended.");
    // The application's one announcer, living as long as the application.
    static OperationAnnouncer *announcer();

    Kind kind() const { return _kind; }
    bool hasEnded() const { return _ended; }
    // What runs, in words for the user: "Setup is running", "GridLoom is updating".
    virtual QString whatRuns() const = 0;
    // What the user is told while this operation keeps another from beginning: one line that
    // names what runs, e.g. "Setup is running: wait until it has ended."
    QString runningNote() const;
    // Whether a screen follows the operation.
    bool isFollowed() const;

    void follow(QObject *follower);
    void unfollow(QObject *follower);

    // Waits until the operation has ended and fails with its work's error. Any number of
    // followers may wait, before or after the end; each receives the same outcome. The waiter
    // keeps the operation by following it.
    QCoro::Task<> finished();

Q_SIGNALS:
    // The operation has ended; current(kind()) no longer names it.
    void ended();

protected:
    explicit Operation(Kind kind);

    // Begins the work, unless an operation that excludes this one is under way: then nothing
    // happens and this answers false (the caller deletes the operation). Every receiver of
    // announcer()->began() hears of it before its work starts.
    bool _begin();
    // The work; its error is the operation's outcome.
    virtual QCoro::Task<> _work() = 0;

    // Awaits a task of the work; its outcome is handed on only while a screen follows the
    // operation, else the work must end (nullopt, or false) and touch nothing more.
    template<typename T> QCoro::Task<Followed<T>> _whileFollowed(QCoro::Task<T> task) {
        QPointer<Operation> self(this);
        return whileWanted(std::move(task), [self](bool) { return self && self->isFollowed(); });
    }

private:
    // Whether an operation of kind `running`, under way, keeps one of kind `wanted` from
    // beginning: the one rule of what runs beside what. The set-up and the node operations also
    // hold a claim across the user's processes (platform::OperationLock) while they run.
    static bool _excludes(Kind running, Kind wanted);
    QCoro::Task<> _run();
    void _goIfDone();

    static bool _heldElsewhere;

    const Kind _kind;
    bool _begun = false;
    bool _ended = false;
    // Waiters of finished() not yet resumed: the end reaches them through a queued call to this
    // object, which its deletion would discard, so the operation stays until they have it.
    int _waiting = 0;
    std::exception_ptr _error;
    QList<QPointer<QObject>> _followers;
};
