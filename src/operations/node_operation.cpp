/*
 * Runs a start, stop or update of the node client as an operation: begin() creates and starts it,
 * and the kind chosen there picks both the service call and the words shown.
 */
#include "node_operation.h"

#include "services/gridloom_service.h"

NodeOperation::NodeOperation(Kind kind) : Operation(Operation::Kind::Node), _nodeKind(kind) {}

NodeOperation *NodeOperation::current() {
    return qobject_cast<NodeOperation *>(Operation::current(Operation::Kind::Node));
}

NodeOperation *NodeOperation::begin(Kind kind) {
    auto *operation = new NodeOperation(kind);
    if (!operation->_begin()) {
        // A refused operation never ran, so it would never reach the end at which it deletes
        // itself.
        delete operation;
        return nullptr;
    }
    return operation;
}

QString NodeOperation::whatRuns() const {
    switch (_nodeKind) {
    case Kind::Start:
        return QStringLiteral("GridLoom is starting");
    case Kind::Stop:
        return QStringLiteral("GridLoom is stopping");
    case Kind::Update:
        break;
    }
    return QStringLiteral("GridLoom is updating");
}

QString NodeOperation::errorPrefix() const {
    switch (_nodeKind) {
    case Kind::Start:
        return QStringLiteral("Error starting GridLoom: ");
    case Kind::Stop:
        return QStringLiteral("Error stopping GridLoom: ");
    case Kind::Update:
        break;
    }
    return QStringLiteral("Error updating GridLoom: ");
}

QCoro::Task<> NodeOperation::_work() {
    switch (_nodeKind) {
    case Kind::Start:
        // Not a coroutine itself: the service's task is handed straight to _run(), which awaits it
        // and keeps its error.
        return GridLoomService::startGridLoom();
    case Kind::Stop:
        return GridLoomService::stopGridLoom();
    case Kind::Update:
        break;
    }
    return GridLoomService::updateGridLoom();
}
