#pragma once

#include <QObject>

#include <qcoro/qcorotask.h>

#include <exception>
#include <memory>

// Tells of each node operation that begins (NodeOperation::announcer()).
class NodeOperationAnnouncer : public QObject {
    Q_OBJECT

Q_SIGNALS:
    // NodeOperation::current() is the operation that has begun.
    void began();
};

// The node operation under way in the application: a start, a stop or an update of the node
// client (GridLoomService::startGridLoom, stopGridLoom, updateGridLoom). At most one runs at a
// time, whichever control panel began it, so that two starts never overlap and the clock
// monitoring's pause belongs to one operation only.
//
// An operation outlives the panel that began it: its service operation runs to its end (a
// visible window stays open until it is done). Every control panel shown while it runs follows
// it, the one that began it and one opened later alike: it shows the operation as running,
// cannot begin another, and handles its end as the panel that began it would have.
class NodeOperation : public QObject {
    Q_OBJECT

public:
    enum class Kind { Start, Stop, Update };

    ~NodeOperation() override;

    // The operation under way, or null.
    static std::shared_ptr<NodeOperation> current();
    // Begins an operation of this kind unless one is under way: yields it, or null when another
    // runs (nothing happens then). Every receiver of announcer()->began() hears of it before its
    // service operation starts.
    static std::shared_ptr<NodeOperation> begin(Kind kind);
    // The application's one announcer, living as long as the application.
    static NodeOperationAnnouncer *announcer();

    Kind kind() const { return _kind; }
    bool hasEnded() const { return _ended; }

    // Waits until the operation has ended, and fails with its service operation's error. Any
    // number of callers may wait, before or after the end; each receives the same outcome.
    static QCoro::Task<> finished(std::shared_ptr<NodeOperation> operation);

Q_SIGNALS:
    // The operation has ended; current() is null again.
    void ended();

private:
    explicit NodeOperation(Kind kind);
    static QCoro::Task<> _run(std::shared_ptr<NodeOperation> operation);

    const Kind _kind;
    bool _ended = false;
    std::exception_ptr _error;
    static std::shared_ptr<NodeOperation> _current;
};
