#pragma once

#include <QString>

// The outcome of a command that ran to its end.
struct CommandResult {
    int exitCode = 0;
    QString standardOutput;
    QString standardError;

    bool operator==(const CommandResult &) const = default;

    // What the command said about its failure: its standard error, or, when that holds nothing
    // but white space, its standard output (wsl writes its error messages there), trimmed. NUL
    // characters never reach the text.
    QString reason() const {
        QString text = standardError.trimmed().isEmpty() ? standardOutput.trimmed() : standardError;
        text.remove(QChar(u'\0'));
        return text;
    }
};
