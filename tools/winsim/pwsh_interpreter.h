#pragma once

#include "pwsh_parser.h"
#include "pwsh_value.h"

#include <QHash>
#include <QList>
#include <QString>

#include <memory>

namespace winsim::powershell {

// Runs a parsed script that the validator accepted: its output goes to standard output, its
// errors to standard error, unless a pipeline, a variable or a sub-expression takes the output.
class Interpreter {
public:
    // `elevated`: this PowerShell runs as Administrator.
    explicit Interpreter(bool elevated);

    // Runs the statements one after another; a terminating error ends only its statement.
    // Answers powershell's exit code: 1 when the last statement failed, else 0.
    int run(const pwsh::Script &script);

    // The text of a word, with its variables and sub-expressions expanded.
    QString evaluate(const pwsh::Word &word);
    // The text of a command's argument: a parenthesised pipeline's value, else its word's text,
    // else the argument as written.
    QString argumentText(const pwsh::Element &el);
    // The value of an expression; the right side of -and and -or only when it is needed.
    Value evaluate(const pwsh::Expr &expr);

private:
    Value _variable(const QString &name) const;
    void _setVariable(const QString &name, const Value &value);
    QList<Value> _capture(const pwsh::Script &script);
    QList<Value> _invoke(const pwsh::Script &body);
    void _emitValues(const QList<Value> &values);
    bool _runStatement(const pwsh::Statement &st);
    void _runBlock(const pwsh::Script &block);
    QList<Value> _runPipeline(const QList<pwsh::Command> &pipeline, bool &ok);
    bool _runCommand(const pwsh::Command &command, const QList<Value> &input, QList<Value> &output);
    bool _runScriptFile(const QString &path, const pwsh::Command &command, QList<Value> &output);
    bool _runNative(const QString &name, const pwsh::Command &command);

    bool _elevated;
    bool _ok = true;
    int _lastExitCode = 0;
    QList<QHash<QString, Value>> _scopes;         // innermost last
    QHash<QString, pwsh::Block> _functions;       // by lower-case name
    QList<QList<Value> *> _sinks;                 // where pipeline output goes, innermost last
    QList<std::shared_ptr<pwsh::Script>> _loaded; // script files run with '&'
};

} // namespace winsim::powershell
