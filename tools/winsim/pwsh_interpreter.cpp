// The simulated PowerShell's interpreter: variables and scopes, expressions, statements,
// pipelines of cmdlets, functions, script files run with '&', and native commands.

#include "pwsh_interpreter.h"
#include "pwsh_binder.h"
#include "pwsh_cmdlets.h"
#include "pwsh_validator.h"
#include "simcore.h"
#include "wincmdline.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>

namespace winsim::powershell {

namespace {

// A terminating error: ends statements until a try block catches it.
struct TerminatingError {
    // Printed on standard error by run, or handed to a catch block as $_.Exception.Message.
    QString message;
};

// `return`, unwinding to the function or script that runs.
struct ReturnSignal {};

// Reports an error without ending anything: the caller's false result is what marks the command as
// failed.
void writeError(const QString &command, const QString &message) {
    writeText(2, command + u" : "_qs + message + u"\r\n"_qs);
}

} // namespace

// The first scope is the script's own. _invoke removes no scope but the one it added, so _scopes
// is not empty while code runs and _setVariable may use last().
Interpreter::Interpreter(bool elevated) : _elevated(elevated) {
    _scopes.append(QHash<QString, Value>());
}

int Interpreter::run(const pwsh::Script &script) {
    for (const pwsh::Statement &st : script.statements) {
        try {
            // Stored after each statement, so that $? in the next one reads this result.
            _ok = _runStatement(st);
        } catch (const TerminatingError &error) {
            writeText(2, error.message + u"\r\n"_qs);
            _ok = false;
        } catch (const ReturnSignal &) {
            // A return outside a function ends the whole run. If it had a pipeline, _ok holds that
            // pipeline's success, since _runStatement passes _ok by reference.
            return _ok ? 0 : 1;
        }
    }
    return _ok ? 0 : 1;
}

// Built-in names are matched before the scopes, so a script's own assignment to $true or $? does
// not change what is read. Scopes are searched from the innermost out: a function sees its
// caller's variables too.
Value Interpreter::_variable(const QString &name) const {
    const QString lower = name.toLower();
    // Read live from the process environment. Just the prefix is dropped: for env:Path the name
    // looked up is Path, in the letter case written.
    if (lower.startsWith(u"env:"_qs))
        return Value::of(qEnvironmentVariable(name.mid(4).toLocal8Bit().constData()));
    if (lower == u"true"_qs)
        return Value::boolean(true);
    if (lower == u"false"_qs)
        return Value::boolean(false);
    if (lower == u"null"_qs)
        return Value::null();
    if (lower == u"?"_qs)
        return Value::boolean(_ok);
    if (lower == u"lastexitcode"_qs)
        return Value::numeric(_lastExitCode);
    for (qsizetype i = _scopes.size() - 1; i >= 0; --i) {
        if (_scopes.at(i).contains(lower))
            return _scopes.at(i).value(lower);
    }
    // A variable that was not set is null, not an error.
    return Value::null();
}

// Writes to the innermost scope alone: in a function, an assignment hides the caller's variable of
// that name until _invoke removes the scope.
void Interpreter::_setVariable(const QString &name, const Value &value) {
    _scopes.last().insert(name.toLower(), value);
}

QString Interpreter::evaluate(const pwsh::Word &word) {
    QString out;
    for (const pwsh::Part &part : word.parts) {
        switch (part.kind) {
        case pwsh::Part::Kind::Text:
            out += part.text;
            break;
        case pwsh::Part::Kind::Variable:
            out += _variable(part.text).toString();
            break;
        case pwsh::Part::Kind::Subexpression: {
            // Several values become one text with blanks between them: the values a, b and c give
            // "a b c".
            QStringList texts;
            for (const Value &v : _capture(*part.script))
                texts << v.toString();
            out += texts.join(u' ');
            break;
        }
        }
    }
    return out;
}

Value Interpreter::evaluate(const pwsh::Expr &expr) {
    switch (expr.kind) {
    case pwsh::Expr::Kind::String:
        return Value::of(evaluate(expr.word));
    case pwsh::Expr::Kind::Number:
        return Value::numeric(expr.number);
    case pwsh::Expr::Kind::Variable: {
        Value value = _variable(expr.name);
        // Members are taken from left to right, each from the value before: $a.b.c reads b of $a,
        // then c of that.
        for (const QString &name : expr.members)
            value = member(value, name);
        return value;
    }
    case pwsh::Expr::Kind::Pipeline:
        return single(_capture(*expr.pipeline));
    case pwsh::Expr::Kind::Binary:
        break;
    }
    const Value left = evaluate(*expr.left);
    if (expr.name == u"or"_qs)
        return Value::boolean(left.truthy() || evaluate(*expr.right).truthy());
    if (expr.name == u"and"_qs)
        return Value::boolean(left.truthy() && evaluate(*expr.right).truthy());
    // From here on both sides are needed. The parser builds no operators but or, and, eq and ne,
    // so what is not eq is ne.
    const bool same = equal(left, evaluate(*expr.right));
    return Value::boolean(expr.name == u"eq"_qs ? same : !same);
}

// Runs statements and collects what they write to the pipeline instead of showing it.
QList<Value> Interpreter::_capture(const pwsh::Script &script) {
    // Opens no scope, unlike _invoke: an assignment inside $( ) stays visible after it. A return
    // inside it passes through and ends the function or script around it.
    QList<Value> collected;
    _sinks.append(&collected);
    try {
        for (const pwsh::Statement &st : script.statements)
            _ok = _runStatement(st);
    } catch (...) {
        // The sink points at the local list, so it must go before the exception leaves and
        // destroys that list.
        _sinks.removeLast();
        throw;
    }
    _sinks.removeLast();
    return collected;
}

// Runs a function body or a script in a scope of its own; `return` ends it.
QList<Value> Interpreter::_invoke(const pwsh::Script &body) {
    QList<Value> collected;
    _sinks.append(&collected);
    _scopes.append(QHash<QString, Value>());
    // A return lands in the empty handler below and keeps the values collected so far, its own
    // among them, since _runStatement emits them before it throws. Other exceptions drop them.
    try {
        for (const pwsh::Statement &st : body.statements)
            _ok = _runStatement(st);
    } catch (const ReturnSignal &) {
    } catch (...) {
        _scopes.removeLast();
        _sinks.removeLast();
        throw;
    }
    _scopes.removeLast();
    _sinks.removeLast();
    return collected;
}

void Interpreter::_emitValues(const QList<Value> &values) {
    // Captures may be nested; the innermost takes the values. With no sink this is the top level,
    // and they are shown.
    if (!_sinks.isEmpty()) {
        _sinks.last()->append(values);
        return;
    }
    writeText(1, consoleText(values));
}

bool Interpreter::_runStatement(const pwsh::Statement &st) {
    switch (st.kind) {
    case pwsh::Statement::Kind::Function:
        // One table serves all scopes, so a function defined inside another stays callable after
        // that one ends. A later definition of the same name replaces the earlier one.
        _functions.insert(st.name.toLower(), st.body);
        return true;
    case pwsh::Statement::Kind::If:
        // The first true clause wins, and the conditions after it are not evaluated. If no block
        // runs, the answer is _ok as the conditions left it.
        for (const auto &clause : st.clauses) {
            if (evaluate(*clause.first).truthy()) {
                _runBlock(*clause.second);
                return _ok;
            }
        }
        if (st.elseBlock)
            _runBlock(*st.elseBlock);
        return _ok;
    case pwsh::Statement::Kind::Try:
        try {
            // A failing cmdlet gets to the catch block only with -ErrorAction Stop; other failures
            // just set _ok and the block goes on. A return passes through.
            _runBlock(*st.body);
        } catch (const TerminatingError &error) {
            QJsonObject exception{{u"Message"_qs, error.message}};
            // $_ is set in the current scope and stays there after the catch block.
            _setVariable(u"_"_qs,
                         Value::objectOf(QJsonObject{{u"Exception"_qs, exception}}, error.message));
            _runBlock(*st.catchBlock);
        }
        return _ok;
    case pwsh::Statement::Kind::Return:
        if (!st.pipeline.isEmpty())
            _emitValues(_runPipeline(st.pipeline, _ok));
        throw ReturnSignal{};
    case pwsh::Statement::Kind::Pipeline:
        break;
    }
    bool ok = true;
    const QList<Value> values = _runPipeline(st.pipeline, ok);
    // An assignment takes the values instead of the sink, so nothing is shown.
    if (!st.assignTo.isEmpty()) {
        _setVariable(st.assignTo, single(values));
        return ok;
    }
    _emitValues(values);
    return ok;
}

// Opens no scope: what an if, try or catch block assigns remains after it.
void Interpreter::_runBlock(const pwsh::Script &block) {
    for (const pwsh::Statement &st : block.statements)
        _ok = _runStatement(st);
}

// Runs the commands one after another, each to its end before the next gets its whole output. A
// failure stops the pipeline, yet what the failing command had already written is still the
// result.
QList<Value> Interpreter::_runPipeline(const QList<pwsh::Command> &pipeline, bool &ok) {
    QList<Value> values;
    ok = true;
    for (qsizetype i = 0; i < pipeline.size() && ok; ++i) {
        QList<Value> output;
        ok = _runCommand(pipeline.at(i), values, output);
        values = output;
    }
    return values;
}

// The order of the checks decides what a name means: a function hides a cmdlet of the same name,
// and a cmdlet hides a native tool.
bool Interpreter::_runCommand(const pwsh::Command &command, const QList<Value> &input,
                              QList<Value> &output) {
    if (command.expression) {
        output << evaluate(*command.expression);
        return true;
    }
    if (command.scriptBlock) {
        if (!command.elements.isEmpty()) {
            writeError(u"&"_qs, u"arguments to a script block are not simulated"_qs);
            return false;
        }
        output = _invoke(*command.scriptBlock);
        return true;
    }
    if (command.call)
        return _runScriptFile(evaluate(command.name), command, output);
    // Takes the first part as the whole name. That holds for a plain name, since the parser merges
    // adjacent literal text into one part.
    const QString name = command.name.parts.first().text;
    if (const pwsh::Block body = _functions.value(name.toLower())) {
        if (!command.elements.isEmpty()) {
            writeError(name, u"arguments to a function are not simulated"_qs);
            return false;
        }
        output = _invoke(*body);
        return true;
    }
    const CmdletDef *def = findCmdlet(name);
    if (!def)
        return _runNative(name, command);
    Bound bound;
    // Binding errors are written whatever -ErrorAction says and do not reach a catch block.
    try {
        bound = bind(*def, command, *this);
    } catch (const CmdletError &error) {
        writeError(def->name, error.message);
        return false;
    }
    try {
        def->handler(bound, input, output, _elevated);
        return true;
    } catch (const CmdletError &error) {
        if (bound.errorAction == u"stop"_qs)
            throw TerminatingError{error.message};
        if (bound.errorAction != u"silentlycontinue"_qs && bound.errorAction != u"ignore"_qs)
            writeError(def->name, error.message);
        // A silenced error still counts as a failure for $? and stops the pipeline.
        return false;
    }
}

// & PATH: a script file run in a scope of its own.
bool Interpreter::_runScriptFile(const QString &path, const pwsh::Command &command,
                                 QList<Value> &output) {
    if (!command.elements.isEmpty()) {
        writeError(path, u"arguments to a script are not simulated"_qs);
        return false;
    }
    // a path with wildcard characters names the one file it matches
    QString file = hostPath(path);
    if (hasWildcardCharacters(path)) {
        const QStringList matches = resolveWildcardPath(path);
        if (matches.size() > 1) {
            writeError(path, u"the path matches several files; running them with '&' is not "
                             "simulated"_qs);
            return false;
        }
        // No match leaves file empty, which the next check reports as an unknown command.
        file = matches.value(0);
    }
    QFile script(file);
    if (file.isEmpty() || !QFileInfo(file).isFile() || !script.open(QIODevice::ReadOnly)) {
        writeError(path, u"The term '%1' is not recognized as the name of a cmdlet, "
                         "function, script file, or operable program. Check the spelling of "
                         "the name, or if a path was included, verify that the path is "
                         "correct and try again."_qs.arg(path));
        return false;
    }
    // Checked once the file is known to exist, so a missing file is reported as not recognized
    // whatever its extension.
    if (!file.endsWith(u".ps1"_qs, Qt::CaseInsensitive)) {
        writeError(path, u"only script files (.ps1) are simulated after '&'"_qs);
        return false;
    }
    const QString text = QString::fromUtf8(script.readAll());
    const pwsh::ParseResult parsed = pwsh::parse(text);
    if (!parsed.error.isEmpty()) {
        writeError(path, parsed.error);
        return false;
    }
    // The whole script is checked before its first statement runs, so a refused one has no
    // effects.
    if (const QString refused = validate(parsed.script); !refused.isEmpty()) {
        writeError(path, refused + u" is not supported by the simulated PowerShell"_qs);
        return false;
    }
    // The parsed script must outlive the functions it defines while it runs.
    _loaded.append(std::make_shared<pwsh::Script>(parsed.script));
    // A nested '&' may add to _loaded during this call. The list holds pointers, so the script
    // being run keeps its address.
    output = _invoke(*_loaded.last());
    // Having run is what counts as success, as for functions and script blocks: a failed last
    // statement inside does not make the call fail.
    return true;
}

QString Interpreter::argumentText(const pwsh::Element &el) {
    if (el.expression)
        return evaluate(*el.expression).toString();
    // A parameter without a value, such as -Force, gives its source text, "-Force".
    return el.value ? evaluate(*el.value) : el.source;
}

bool Interpreter::_runNative(const QString &name, const pwsh::Command &command) {
    const QString tool = nativeToolName(name);
    const QString path = QStandardPaths::findExecutable(tool);
    if (path.isEmpty()) {
        writeError(name, u"The term '%1' is not recognized as the name of a cmdlet, "
                         "function, script file, or operable program. Check the spelling of "
                         "the name, or if a path was included, verify that the path is "
                         "correct and try again."_qs.arg(name));
        return false;
    }
    QStringList pieces;
    for (const pwsh::Element &el : command.elements) {
        QString arg;
        // Puts back together what the parser took apart: parameter a with value b becomes -a:b.
        if (el.isParameter)
            arg = u'-' + el.parameter + (el.value ? u':' + evaluate(*el.value) : QString());
        else
            arg = argumentText(el);
        // An argument that expands to nothing is left out, not passed as an empty one.
        if (!arg.isEmpty())
            pieces << pwsh::nativeArgument(arg);
    }
    const QString commandLine = pieces.join(u' ');
    QProcess process;
    process.setProgram(path);
    // The arguments are cut from the joined line, not taken from pieces. The same line goes along
    // in the environment.
    process.setArguments(winSplitCommandLine(commandLine));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"ORVANE_SIM_CMDLINE"_qs, commandLine);
    process.setProcessEnvironment(env);
    // The program writes straight to this process's channels, so its output passes by _sinks.
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start();
    // Waits without a time limit. If the start fails, $LASTEXITCODE keeps its earlier value.
    if (!process.waitForStarted(-1)) {
        writeError(name, process.errorString());
        return false;
    }
    process.waitForFinished(-1);
    // A crash is recorded as -1. An exit code of 3 makes $LASTEXITCODE 3 and $? false.
    _lastExitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return _lastExitCode == 0;
}

} // namespace winsim::powershell
