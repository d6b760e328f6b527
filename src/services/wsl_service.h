#pragma once

#include <qcoro/qcorotask.h>

// Operations on WSL itself.
class WSLService {
public:
    WSLService() = delete;

    // Whether `wsl --status` runs and exits with code 0. Never fails.
    static QCoro::Task<bool> isWSLInstalled();
};
