#pragma once

#include <qcoro/qcorotask.h>

// Installs and drives the node client inside the default WSL distribution.
class GridLoomService {
public:
    GridLoomService() = delete;

    // Whether WSL works and the node client's command is on root's search path inside the
    // default distribution. Never fails.
    static QCoro::Task<bool> isGridLoomInstalled();
};
