#pragma once

#include <QList>
#include <QString>

#include <optional>

// A parser for the subset of PowerShell that the simulated powershell runs: statements separated
// by ';' or new lines, pipelines, commands in argument mode with parameters (-Name, -Name:value),
// bare words, single-quoted strings ('' is a quote), double-quoted strings (backtick escapes, ""
// is a quote, $variable and ${variable} expansion), and `$name = pipeline` assignments.
// Everything else (sub-expressions, script blocks, arrays, redirection, the call operator,
// expressions as statements) is refused with an error, so that a command text the simulated host
// does not understand never passes silently. New constructs slot in as new node kinds.
namespace pwsh {

struct Part {
    enum class Kind { Text, Variable };
    Kind kind = Kind::Text;
    QString text; // literal text, or the variable's name (e.g. "tempFile", "env:USERNAME")
};

struct Word {
    QList<Part> parts;
    bool bare = true; // written without any quotes
    QString source;   // as written
};

struct Element {
    bool isParameter = false;
    QString parameter;         // the parameter's name without its dash
    std::optional<Word> value; // the argument, or a parameter's value given after a colon
    QString source;            // as written
};

struct Command {
    Word name;
    QList<Element> elements;
    qsizetype offset = 0;
};

struct Statement {
    QString assignTo; // variable name of `$name = ...`, or empty
    QList<Command> pipeline;
};

struct Script {
    QList<Statement> statements;
};

struct ParseResult {
    Script script;
    QString error; // empty on success
    qsizetype errorOffset = 0;
    bool unsupported = false; // valid PowerShell, but beyond what the simulation runs
};

ParseResult parse(const QString &text);

} // namespace pwsh
