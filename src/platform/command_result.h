#pragma once

#include <QString>

// The outcome of a command that ran to its end.
struct CommandResult {
    int exitCode = 0;
    QString standardOutput;
    QString standardError;

    bool operator==(const CommandResult &) const = default;

    // What the command said about its failure: its standard error, or, when that holds nothing
    // but white space, its standard output (wsl writes its error messages there), trimmed. wsl's
    // outputs read as text arrive without NUL characters (platform::run() removes them).
    QString reason() const {
        return standardError.trimmed().isEmpty() ? standardOutput.trimmed() : standardError;
    }
};
