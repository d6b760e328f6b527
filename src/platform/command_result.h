#pragma once

#include <QString>

// The outcome of a command that ran to its end.
struct CommandResult {
    int exitCode = 0;
    QString standardOutput;
    QString standardError;

    bool operator==(const CommandResult &) const = default;
};
