#include "operation.h"

#include "platform/single_instance.h"

#include <QHash>

#include <memory>

#include <qcoro/qcorosignal.h>

namespace {

// The operations under way, by kind.
QHash<Operation::Kind, QPointer<Operation>> &running() {
    static QHash<Operation::Kind, QPointer<Operation>> operations;
    return operations;
}

// The claim that keeps the other copies of the program (the window, the command line) from
// changing WSL and the node while an operation of this one does.
// (Made again under the name of the moment whenever it is not held: a test names its own.)
platform::OperationLock &changeLock() {
    static std::unique_ptr<platform::OperationLock> lock;
    static QString name;
    const QString wanted = platform::OperationLock::nameToClaim();
    if (!lock || (wanted != name && !lock->isHeld())) {
        lock = std::make_unique<platform::OperationLock>(wanted);
        name = wanted;
    }
    return *lock;
}

bool changes(Operation::Kind kind) {
    return kind != Operation::Kind::Diagnostics;
}

} // namespace

QCoro::Task<bool> whileWanted(QCoro::Task<> task, std::function<bool(bool)> wanted) {
    std::exception_ptr error;
    try {
        co_await task;
    } catch (...) {
        error = std::current_exception();
    }
    if (!wanted(bool(error))) {
        co_return false;
    }
    if (error) {
        std::rethrow_exception(error);
    }
    co_return true;
}

Operation::Operation(Kind kind) : _kind(kind) {}

// An operation goes only once it has ended, and its end has taken it out of the running ones.
Operation::~Operation() = default;

Operation *Operation::current(Kind kind) {
    return running().value(kind);
}

OperationAnnouncer *Operation::announcer() {
    static OperationAnnouncer instance;
    return &instance;
}

bool Operation::_excludes(Kind running, Kind wanted) {
    if (running == Kind::Diagnostics || wanted == Kind::Diagnostics) {
        return running == wanted;
    }
    // the set-up and the node's start, stop and update: one of them at a time
    return true;
}

bool Operation::_heldElsewhere = false;

bool Operation::refusedByAnotherCopy() {
    return _heldElsewhere;
}

QString Operation::runningNote() const {
    return whatRuns() + QStringLiteral(": wait until it has ended.");
}

Operation *Operation::barring(Kind wanted) {
    for (auto it = running().cbegin(); it != running().cend(); ++it) {
        if (it.value() && it.key() != wanted && _excludes(it.key(), wanted)) {
            return it.value();
        }
    }
    return nullptr;
}

bool Operation::_begin() {
    if (_begun) {
        return false;
    }
    for (auto it = running().cbegin(); it != running().cend(); ++it) {
        if (it.value() && _excludes(it.key(), _kind)) {
            return false;
        }
    }
    if (changes(_kind) && !changeLock().tryHold()) {
        _heldElsewhere = true;
        return false;
    }
    _heldElsewhere = false;
    _begun = true;
    running().insert(_kind, this);
    Q_EMIT announcer()->began(this);
    _run();
    return true;
}

QCoro::Task<> Operation::_run() {
    // The operation cannot go away before its work has ended: it goes only once ended.
    try {
        co_await _work();
    } catch (...) {
        _error = std::current_exception();
    }
    // Cleared before the followers hear of the end: one of them may begin the next operation.
    if (running().value(_kind) == this) {
        running().remove(_kind);
    }
    if (changes(_kind)) {
        changeLock().release();
    }
    _ended = true;
    Q_EMIT ended();
    Q_EMIT announcer()->ended(this);
    _goIfDone();
}

bool Operation::isFollowed() const {
    for (const QPointer<QObject> &follower : _followers) {
        if (follower) {
            return true;
        }
    }
    return false;
}

void Operation::follow(QObject *follower) {
    if (!follower || _followers.contains(follower)) {
        return;
    }
    _followers.append(follower);
    connect(follower, &QObject::destroyed, this, [this, follower] { unfollow(follower); });
}

void Operation::unfollow(QObject *follower) {
    _followers.removeIf([follower](const QPointer<QObject> &pointer) {
        return !pointer || pointer.data() == follower;
    });
    disconnect(follower, &QObject::destroyed, this, nullptr);
    _goIfDone();
}

void Operation::_goIfDone() {
    if (_ended && !isFollowed() && _waiting == 0) {
        deleteLater();
    }
}

QCoro::Task<> Operation::finished() {
    if (!_ended) {
        ++_waiting;
        co_await qCoro(this, &Operation::ended);
        --_waiting;
    }
    const std::exception_ptr error = _error;
    _goIfDone();
    if (error) {
        std::rethrow_exception(error);
    }
}
