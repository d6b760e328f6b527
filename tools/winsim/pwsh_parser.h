#pragma once

#include <QList>
#include <QString>

#include <memory>
#include <optional>

// A parser for the subset of PowerShell that the simulated powershell runs: statements separated
// by ';' or new lines, pipelines, commands in argument mode with parameters (-Name, -Name:value),
// bare words, single-quoted strings ('' is a quote), double-quoted strings (backtick escapes, ""
// is a quote, $variable, ${variable} and $(sub-expression) expansion), `$name = pipeline`
// assignments, the call operator '&' (with a path, or with a script block written in place:
// `& { ... }`), parenthesised pipelines as arguments and values, and the
// script subset of the Windows features script: functions (with [CmdletBinding()] and an empty
// param()), if/elseif/else, try/catch, return, and expressions of variables with member access
// ($x.State), strings, $true/$false/$null, -eq, -ne, -and, -or. Everything else (script blocks
// as values, arrays, redirection, other operators) is refused with an error, so that a text the
// simulated host does not understand never passes silently. New constructs slot in as new node
// kinds.
namespace pwsh {

struct Script;
struct Statement;
struct Expr;
using ExprPtr = std::shared_ptr<const Expr>;
using Block = std::shared_ptr<const Script>;

struct Part {
    enum class Kind { Text, Variable, Subexpression };
    Kind kind = Kind::Text;
    QString text; // literal text, or the variable's name (e.g. "tempFile", "env:USERNAME")
    Block script; // of a $( ... ) sub-expression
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
    ExprPtr expression;        // an argument written as a parenthesised pipeline
    QString source;            // as written
};

struct Command {
    Word name;
    bool call = false;  // invoked with the call operator '&'
    Block scriptBlock;  // & { ... }: the script block that the call operator runs
    ExprPtr expression; // set when this pipeline element is an expression, not a command
    QList<Element> elements;
    qsizetype offset = 0;
};

struct Expr {
    enum class Kind { String, Variable, Pipeline, Binary, Number };
    Kind kind = Kind::String;
    Word word;           // String: the (possibly expandable) string
    QString name;        // Variable: its name; Binary: the operator in lower case ("eq", "or")
    QStringList members; // Variable: member accesses, e.g. {"Exception", "Message"}
    Block pipeline;      // Pipeline: the statement inside the parentheses
    ExprPtr left, right; // Binary
    double number = 0;   // Number
};

struct Statement {
    enum class Kind { Pipeline, If, Try, Function, Return };
    Kind kind = Kind::Pipeline;
    QString assignTo;        // variable name of `$name = ...`, or empty
    QList<Command> pipeline; // Pipeline; Return: the returned pipeline, if any
    // If: the conditions with their blocks (if, then each elseif), and the else block.
    QList<std::pair<ExprPtr, Block>> clauses;
    Block elseBlock;
    Block body;       // Try: the try block; Function: the body
    Block catchBlock; // Try
    QString name;     // Function
    qsizetype offset = 0;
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

// How Windows PowerShell 5.1 writes one argument of a native command into its command line:
// wrapped in double quotes when it holds white space outside double quotes of its own; embedded
// quotes are not escaped. (Empty arguments are dropped by the caller.)
QString nativeArgument(const QString &arg);

// The value of a word that holds no variables (a variable would be expanded by PowerShell).
std::optional<QString> literal(const Word &word);

// The word of a command's parameter value (-Name VALUE), as parsed.
std::optional<Word> parameterValue(const Command &command, const QString &name);

} // namespace pwsh
