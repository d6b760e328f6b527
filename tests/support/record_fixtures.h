#pragma once

#include "platform/command_record.h"
#include "services/time_limits.h"

#include <QString>

#include <chrono>
#include <utility>

// Installs a record of the test's own as the application's command record, for as long as it
// lives; with a folder, the record also writes its log file there.
class InstalledRecord {
public:
    explicit InstalledRecord(
        const QString &logFolder = QString(),
        platform::CommandRecord::LogLimits limits = platform::CommandRecord::LogLimits())
        : record(logFolder, limits), _previous(platform::CommandRecord::install(&record)) {}
    ~InstalledRecord() { platform::CommandRecord::install(_previous); }

    platform::CommandRecord record;

private:
    platform::CommandRecord *_previous;
};

// Sets the probes' time limit, and restores it when it goes.
class ProbeLimit {
public:
    explicit ProbeLimit(std::chrono::milliseconds limit)
        : _saved(std::exchange(services::probeTimeLimit, limit)) {}
    ~ProbeLimit() { services::probeTimeLimit = _saved; }

private:
    std::chrono::milliseconds _saved;
};
