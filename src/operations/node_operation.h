#pragma once

#include "operation.h"

#include <qcoro/qcorotask.h>

// The node operation under way in the application: a start, a stop or an update of the node
// client (GridLoomService::startGridLoom, stopGridLoom, updateGridLoom). At most one runs at a
// time, whichever control panel began it, so that two starts never overlap and the clock
// monitoring's pause belongs to one operation only; none begins while the set-up runs (it shuts
// WSL down and runs apt in the distribution), and the set-up waits for it likewise.
//
// Every control panel shown while it runs follows it, the one that began it and one opened
// later alike: it shows the operation as running, cannot begin another, and handles its end as
// the panel that began it would have.
class NodeOperation : public Operation {
    Q_OBJECT

public:
    enum class Kind { Start, Stop, Update };

    // The node operation under way, or null.
    static NodeOperation *current();
    // Begins an operation of this kind unless one is under way or the set-up runs: yields it, or
    // null when refused (nothing happens then: nothing starts, nothing is announced). Every
    // receiver of Operation::announcer()->began() hears of it before its service operation starts.
    static NodeOperation *begin(Kind kind);

    Kind nodeKind() const { return _nodeKind; }
    QString whatRuns() const override;
    // What its error is shown after: "Error starting GridLoom: ".
    QString errorPrefix() const;

private:
    explicit NodeOperation(Kind kind);
    QCoro::Task<> _work() override;

    const Kind _nodeKind;
};
