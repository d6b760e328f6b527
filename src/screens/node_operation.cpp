/*
 * Runs one start, stop or update of the node client at a time and hands its outcome to any number
 * of waiters: begin() fills the shared _current, _run() stores the error and empties _current, and
 * finished() rethrows that error.
 */
#include "node_operation.h"

#include "services/gridloom_service.h"

#include <qcoro/qcorosignal.h>

#include <utility>

namespace {

QCoro::Task<> serviceOperation(NodeOperation::Kind kind) {
    switch (kind) {
    case NodeOperation::Kind::Start:
        return GridLoomService::startGridLoom();
    case NodeOperation::Kind::Stop:
        return GridLoomService::stopGridLoom();
    case NodeOperation::Kind::Update:
        break;
    }
    return GridLoomService::updateGridLoom();
}

} // namespace

std::shared_ptr<NodeOperation> NodeOperation::_current;

NodeOperation::NodeOperation(Kind kind) : _kind(kind) {}

NodeOperation::~NodeOperation() = default;

std::shared_ptr<NodeOperation> NodeOperation::current() {
    return _current;
}

NodeOperationAnnouncer *NodeOperation::announcer() {
    static NodeOperationAnnouncer instance;
    return &instance;
}

std::shared_ptr<NodeOperation> NodeOperation::begin(Kind kind) {
    if (_current) {
        return nullptr;
    }
    std::shared_ptr<NodeOperation> operation(new NodeOperation(kind));
    // Set before the announcement, as its receivers ask current() for the operation.
    _current = operation;
    Q_EMIT announcer()->began();
    _run(operation);
    return operation;
}

// The shared pointer in the coroutine's frame keeps the operation alive after _current is cleared.
QCoro::Task<> NodeOperation::_run(std::shared_ptr<NodeOperation> operation) {
    try {
        co_await serviceOperation(operation->_kind);
    } catch (...) {
        operation->_error = std::current_exception();
    }
    // Cleared before the followers hear of the end: one of them may begin the next operation.
    if (_current == operation) {
        _current.reset();
    }
    operation->_ended = true;
    Q_EMIT operation->ended();
}

QCoro::Task<> NodeOperation::finished(std::shared_ptr<NodeOperation> operation) {
    // ended() is emitted once, so a caller who comes after the end must not wait for it.
    if (!operation->_ended) {
        co_await qCoro(operation.get(), &NodeOperation::ended);
    }
    if (operation->_error) {
        std::rethrow_exception(operation->_error);
    }
}
