// The simulated powershell.exe: parses its -Command text with pwsh::parse and runs the cmdlets
// and native commands the application uses. Windows that Start-Process opens are child
// powershell processes whose output goes to the state folder's console.log.

#include "pwsh_parser.h"
#include "simcore.h"
#include "tools.h"
#include "wincmdline.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>

#include <memory>
#include <optional>

using namespace winsim;

namespace {

// A PowerShell value: $null, a Boolean, a number, a text, or an object with properties (an Appx
// package, a feature's state, an error record).
struct Value {
    // The kind decides which of the fields below counts; the others keep neutral defaults. Code
    // that reads a field directly must check the kind first.
    enum class Kind { Null, Bool, Number, Text, Object };
    Kind kind = Kind::Text;
    bool flag = false;
    double number = 0;
    QString text;       // Text; for an Object the text it shows as
    QJsonObject object; // Object: its properties (an object property is a nested object)

    // These factories fill the fields by position, as do the places that build a Number.
    // Reordering the fields means changing all of those initialisers.
    static Value of(const QString &text) { return Value{Kind::Text, false, 0, text, {}}; }
    static Value null() { return Value{Kind::Null, false, 0, {}, {}}; }
    static Value boolean(bool b) { return Value{Kind::Bool, b, 0, {}, {}}; }
    static Value objectOf(const QJsonObject &o, const QString &text) {
        return Value{Kind::Object, false, 0, text, o};
    }
    bool isObject() const { return kind == Kind::Object; }
    bool isNull() const { return kind == Kind::Null; }
    // $null becomes an empty text, so it vanishes inside a string. Numbers use Qt's default of six
    // significant digits: 3 gives "3" and 0.5 gives "0.5", but 1234567 gives "1.23457e+06".
    QString toString() const {
        switch (kind) {
        case Kind::Null:
            return {};
        case Kind::Bool:
            return flag ? u"True"_qs : u"False"_qs;
        case Kind::Number:
            return QString::number(number);
        case Kind::Text:
        case Kind::Object:
            break;
        }
        return text;
    }
    // A text counts as true when it is not empty, whatever it says, so the texts "False" and "0"
    // are both true. An object is true even without properties.
    bool truthy() const {
        switch (kind) {
        case Kind::Null:
            return false;
        case Kind::Bool:
            return flag;
        case Kind::Number:
            return number != 0;
        case Kind::Text:
            return !text.isEmpty();
        case Kind::Object:
            break;
        }
        return true;
    }
};

// Positional parameters must be declared in the order they are filled: bind walks the declaration
// order and merely tests that position is not negative. Fields left off at the end of a table
// entry keep the defaults given here.
struct ParamDef {
    QString name;
    QStringList aliases;
    bool isSwitch = false;
    int position = -1;      // -1: named only
    bool remaining = false; // takes every positional argument left over
};

// Holds arguments already evaluated to text. has() tells a parameter given as an empty text from
// one not given, which value() alone cannot do, and on() is false for a switch that was not given.
struct Bound {
    QHash<QString, QString> values; // by canonical parameter name
    QHash<QString, bool> switches;
    QStringList remaining;
    QString errorAction; // the common parameter -ErrorAction, in lower case; empty: Continue
    QString value(const QString &name) const { return values.value(name); }
    bool has(const QString &name) const { return values.contains(name); }
    bool on(const QString &name) const { return switches.value(name); }
};

// A cmdlet's error; how it acts depends on -ErrorAction.
struct CmdletError {
    QString message;
};

// A terminating error: ends statements until a try block catches it.
struct TerminatingError {
    QString message;
};

// `return`, unwinding to the function or script that runs.
struct ReturnSignal {};

class Interpreter;
using Handler = void (Interpreter::*)(const Bound &, const QList<Value> &, QList<Value> &);

// A handler receives the bound parameters, the values from the previous pipeline command and the
// list for its own output. It reports failure by throwing CmdletError; runCommand then applies
// -ErrorAction, so handlers need not look at it.
struct CmdletDef {
    QString name;
    QStringList aliases;
    QList<ParamDef> params;
    Handler handler;
};

// Gives the tool's plain name, so "WSL.EXE" becomes "wsl", or an empty text for anything that is
// not a simulated tool. Callers use the empty result as their test. A folder in front must be
// removed before the call.
QString nativeToolName(const QString &commandName) {
    QString name = commandName.toLower();
    if (name.endsWith(u".exe"_qs))
        name.chop(4);
    return kWindowsTools.contains(name) ? name : QString();
}

// The host file of a Windows path: "X:\a\b" is DIR/drives/x/a/b; other paths (the simulated
// PowerShell's working directory is a host folder) only get slashes.
QString hostPath(const QString &windowsPath) {
    QString path = windowsPath;
    path.replace(u'\\', u'/');
    // The lookahead leaves the slash in place, so mid(2) removes just the letter and colon:
    // "C:\Temp\a.txt" becomes drives/c/Temp/a.txt. A form without a slash after the colon, such as
    // "C:a", is not treated as a drive path. Letters after the drive keep their case.
    static const QRegularExpression drive(u"^([A-Za-z]):(?=/|$)"_qs);
    if (const auto m = drive.match(path); m.hasMatch())
        path = statePath(u"drives/"_qs) + m.captured(1).toLower() + path.mid(2);
    return path;
}

// The state of a Windows optional feature as Get-WindowsOptionalFeature names it.
QString featureStateName(const QString &simulated) {
    if (simulated == u"enabled"_qs)
        return u"Enabled"_qs;
    if (simulated == u"pending"_qs)
        return u"EnablePending"_qs;
    // Every other state, "absent" included, reads as Disabled.
    return u"Disabled"_qs;
}

class Interpreter {
public:
    // The script's own scope at the bottom of the stack. invoke removes just the scopes it adds,
    // so the stack is never empty and setVariable can use last().
    explicit Interpreter(bool elevated) : m_elevated(elevated) {
        m_scopes.append(QHash<QString, Value>());
    }

    // Refuses commands the simulation does not know before anything runs.
    QString validate(const pwsh::Script &script) const {
        QSet<QString> functions;
        collectFunctions(script, functions);
        return validateBlock(script, functions);
    }

    // A terminating error ends the statement it occurred in, and the loop goes on with the next
    // one. The exit status reflects the last outcome, not the worst: a failed statement followed
    // by a successful one gives 0.
    int run(const pwsh::Script &script) {
        for (const pwsh::Statement &st : script.statements) {
            try {
                m_ok = runStatement(st);
            } catch (const TerminatingError &error) {
                writeText(2, error.message + u"\r\n"_qs);
                m_ok = false;
            } catch (const ReturnSignal &) {
                return m_ok ? 0 : 1;
            }
        }
        return m_ok ? 0 : 1;
    }

private:
    // Descends into the blocks of statements, so a function defined inside an if or try body is
    // known too. Names are stored in lower case, as the lookups expect.
    static void collectFunctions(const pwsh::Script &script, QSet<QString> &names) {
        for (const pwsh::Statement &st : script.statements) {
            if (st.kind == pwsh::Statement::Kind::Function)
                names.insert(st.name.toLower());
            for (const pwsh::Block &b : blocksOf(st))
                collectFunctions(*b, names);
        }
    }

    // Each kind of statement fills different blocks, so the unset ones are skipped here and
    // callers can dereference what they get. Both walks before a run depend on this list: a block
    // left out of it would run unchecked.
    static QList<pwsh::Block> blocksOf(const pwsh::Statement &st) {
        QList<pwsh::Block> blocks;
        for (const auto &clause : st.clauses)
            blocks << clause.second;
        for (const pwsh::Block &b : {st.elseBlock, st.body, st.catchBlock}) {
            if (b)
                blocks << b;
        }
        return blocks;
    }

    // Returns the first problem found, or an empty text. The problem is a phrase such as "the
    // command 'foo'", to which the callers append that it is not supported.
    QString validateBlock(const pwsh::Script &script, const QSet<QString> &functions) const {
        for (const pwsh::Statement &st : script.statements) {
            for (const auto &clause : st.clauses) {
                if (QString e = validateExpr(clause.first, functions); !e.isEmpty())
                    return e;
            }
            for (const pwsh::Block &b : blocksOf(st)) {
                if (QString e = validateBlock(*b, functions); !e.isEmpty())
                    return e;
            }
            if (QString e = validatePipeline(st, functions); !e.isEmpty())
                return e;
        }
        return {};
    }

    // Of a word's parts, just a $( ) subexpression holds statements, and those are checked like
    // any block.
    QString validateWord(const pwsh::Word &word, const QSet<QString> &functions) const {
        for (const pwsh::Part &part : word.parts) {
            if (part.script) {
                if (QString e = validateBlock(*part.script, functions); !e.isEmpty())
                    return e;
            }
        }
        return {};
    }

    // The null check ends the recursion, since expressions that are not binary need no operands.
    // Both sides of -and and -or are checked, even if one of them would be skipped when the script
    // runs.
    QString validateExpr(const pwsh::ExprPtr &expr, const QSet<QString> &functions) const {
        if (!expr)
            return {};
        if (expr->pipeline) {
            if (QString e = validateBlock(*expr->pipeline, functions); !e.isEmpty())
                return e;
        }
        if (QString e = validateWord(expr->word, functions); !e.isEmpty())
            return e;
        if (QString e = validateExpr(expr->left, functions); !e.isEmpty())
            return e;
        return validateExpr(expr->right, functions);
    }

    QString validatePipeline(const pwsh::Statement &st, const QSet<QString> &functions) const {
        for (qsizetype i = 0; i < st.pipeline.size(); ++i) {
            const pwsh::Command &command = st.pipeline.at(i);
            // Arguments are checked before the command's name, because they can contain commands
            // of their own.
            for (const pwsh::Element &el : command.elements) {
                if (QString e = validateExpr(el.expression, functions); !e.isEmpty())
                    return e;
                if (el.value) {
                    if (QString e = validateWord(*el.value, functions); !e.isEmpty())
                        return e;
                }
            }
            if (command.expression) {
                if (QString e = validateExpr(command.expression, functions); !e.isEmpty())
                    return e;
                continue;
            }
            if (QString e = validateWord(command.name, functions); !e.isEmpty())
                return e;
            if (command.call)
                continue; // a script file, checked when it is loaded
            const pwsh::Word &name = command.name;
            // value(0) yields a default part when the name has no parts, so this line does not
            // fail before the size test below rejects the name.
            const QString text = name.parts.value(0).text;
            // Accepts a plain unquoted word and nothing else, so a name such as $tool or a quoted
            // "wsl" is refused. runCommand relies on this when it takes the first part's text as
            // the name.
            if (!name.bare || name.parts.size() != 1 ||
                name.parts.first().kind != pwsh::Part::Kind::Text)
                return u"a computed command name"_qs;
            if (cmdlet(text) || functions.contains(text.toLower()))
                continue;
            if (nativeToolName(text).isEmpty())
                return u"the command '%1'"_qs.arg(text);
            // A native tool writes directly to this process's output streams, so its output never
            // becomes values that a pipe or a variable could take. Hence `$x = wsl --status` is
            // refused here rather than run with an empty result.
            if (st.pipeline.size() > 1)
                return u"the native command '%1' inside a pipeline"_qs.arg(text);
            if (!st.assignTo.isEmpty())
                return u"assigning the output of the native command '%1'"_qs.arg(text);
        }
        return {};
    }

    static const QList<CmdletDef> &cmdlets() {
        // The columns are name, aliases, parameters and handler; within a parameter they are name,
        // aliases, switch, position and remaining. An entry here is enough for validate to accept
        // the cmdlet and for runCommand to find it. The table is built once, so pointers into it
        // stay valid.
        static const QList<CmdletDef> table = {
            {u"Start-Process"_qs,
             {u"start"_qs, u"saps"_qs},
             {{u"FilePath"_qs, {u"PSPath"_qs}, false, 0},
              {u"ArgumentList"_qs, {u"Args"_qs}, false, 1},
              {u"Verb"_qs, {}, false},
              {u"Wait"_qs, {}, true},
              {u"WindowStyle"_qs, {}, false},
              {u"NoNewWindow"_qs, {u"nnw"_qs}, true}},
             &Interpreter::startProcess},
            {u"Start-Sleep"_qs,
             {u"sleep"_qs},
             {{u"Seconds"_qs, {u"s"_qs}, false, 0}, {u"Milliseconds"_qs, {u"ms"_qs}, false}},
             &Interpreter::startSleep},
            {u"Get-AppxPackage"_qs,
             {},
             {{u"Name"_qs, {}, false, 0}, {u"AllUsers"_qs, {}, true}},
             &Interpreter::getAppxPackage},
            {u"Remove-AppxPackage"_qs,
             {},
             {{u"Package"_qs, {}, false, 0}, {u"AllUsers"_qs, {}, true}},
             &Interpreter::removeAppxPackage},
            {u"Write-Host"_qs,
             {},
             {{u"Object"_qs, {}, false, 0, true},
              {u"NoNewline"_qs, {}, true},
              {u"Separator"_qs, {}, false},
              {u"ForegroundColor"_qs, {}, false},
              {u"BackgroundColor"_qs, {}, false}},
             &Interpreter::writeHost},
            {u"Write-Output"_qs,
             {u"echo"_qs, u"write"_qs},
             {{u"InputObject"_qs, {}, false, 0, true}},
             &Interpreter::writeOutput},
            {u"Write-Verbose"_qs, {}, {{u"Message"_qs, {}, false, 0}}, &Interpreter::writeVerbose},
            {u"Write-Error"_qs,
             {},
             {{u"Message"_qs, {}, false, 0}},
             &Interpreter::writeErrorCmdlet},
            {u"Join-Path"_qs,
             {},
             {{u"Path"_qs, {}, false, 0}, {u"ChildPath"_qs, {}, false, 1}},
             &Interpreter::joinPath},
            {u"Get-Location"_qs, {u"pwd"_qs, u"gl"_qs}, {}, &Interpreter::getLocation},
            {u"Out-File"_qs,
             {},
             {{u"FilePath"_qs, {u"Path"_qs}, false, 0},
              {u"Encoding"_qs, {}, false, 1},
              {u"Append"_qs, {}, true},
              {u"InputObject"_qs, {}, false}},
             &Interpreter::outFile},
            {u"Get-Content"_qs,
             {u"gc"_qs, u"cat"_qs, u"type"_qs},
             {{u"Path"_qs, {}, false, 0}},
             &Interpreter::getContent},
            {u"Remove-Item"_qs,
             {u"del"_qs, u"rm"_qs, u"erase"_qs, u"ri"_qs},
             {{u"Path"_qs, {}, false, 0}, {u"Force"_qs, {}, true}},
             &Interpreter::removeItem},
            {u"Get-WindowsOptionalFeature"_qs,
             {},
             {{u"Online"_qs, {}, true}, {u"FeatureName"_qs, {}, false}},
             &Interpreter::getWindowsOptionalFeature},
            {u"Enable-WindowsOptionalFeature"_qs,
             {},
             {{u"Online"_qs, {}, true},
              {u"FeatureName"_qs, {}, false},
              {u"NoRestart"_qs, {}, true},
              {u"All"_qs, {}, true}},
             &Interpreter::enableWindowsOptionalFeature},
        };
        return table;
    }

    // Compares names and aliases without regard to case, so "SLEEP" finds Start-Sleep. Returns
    // null for an unknown name, which callers take as a sign to try something else.
    static const CmdletDef *cmdlet(const QString &name) {
        for (const CmdletDef &def : cmdlets()) {
            if (def.name.compare(name, Qt::CaseInsensitive) == 0)
                return &def;
            for (const QString &alias : def.aliases) {
                if (alias.compare(name, Qt::CaseInsensitive) == 0)
                    return &def;
            }
        }
        return nullptr;
    }

    Value variable(const QString &name) const {
        const QString lower = name.toLower();
        // The name is cut from the original spelling, not the lower-case copy, because environment
        // variable names are case-sensitive on the host. An unset variable gives an empty text
        // rather than $null.
        if (lower.startsWith(u"env:"_qs))
            return Value::of(qEnvironmentVariable(name.mid(4).toLocal8Bit().constData()));
        // The built-in names are answered before the scopes are searched, so assigning to $true or
        // $null has no effect on later reads.
        if (lower == u"true"_qs)
            return Value::boolean(true);
        if (lower == u"false"_qs)
            return Value::boolean(false);
        if (lower == u"null"_qs)
            return Value::null();
        // m_ok is stored after a statement ends, so $? read at the start of the next statement
        // describes the one before it.
        if (lower == u"?"_qs)
            return Value::boolean(m_ok);
        if (lower == u"lastexitcode"_qs)
            return Value{Value::Kind::Number, false, double(m_lastExitCode), {}, {}};
        // Searches from the innermost scope outwards, so a function sees its caller's variables.
        // An unknown name is $null, not an error.
        for (qsizetype i = m_scopes.size() - 1; i >= 0; --i) {
            if (m_scopes.at(i).contains(lower))
                return m_scopes.at(i).value(lower);
        }
        return Value::null();
    }

    // Writes to the innermost scope and nowhere else. An assignment inside a function therefore
    // hides the caller's variable of that name until the function ends and does not change it.
    void setVariable(const QString &name, const Value &value) {
        m_scopes.last().insert(name.toLower(), value);
    }

    // Several output values become one value: nothing is $null, one is itself, more are their
    // lines (the simulation keeps no arrays).
    static Value single(const QList<Value> &values) {
        if (values.isEmpty())
            return Value::null();
        if (values.size() == 1)
            return values.first();
        // With a file of the lines a and b, `$x = Get-Content f` stores "a", a line feed and "b"
        // as one text.
        QStringList texts;
        for (const Value &v : values)
            texts << v.toString();
        return Value::of(texts.join(u'\n'));
    }

    QString evaluate(const pwsh::Word &word) {
        QString out;
        for (const pwsh::Part &part : word.parts) {
            switch (part.kind) {
            case pwsh::Part::Kind::Text:
                out += part.text;
                break;
            case pwsh::Part::Kind::Variable:
                out += variable(part.text).toString();
                break;
            // Inside a string the values are joined by spaces, unlike an assignment, which joins
            // them by line feeds: "$(Get-Content f)" with the lines a and b gives "a b".
            case pwsh::Part::Kind::Subexpression: {
                QStringList texts;
                for (const Value &v : capture(*part.script))
                    texts << v.toString();
                out += texts.join(u' ');
                break;
            }
            }
        }
        return out;
    }

    // Property names ignore case, which QJsonObject's own lookup does not, hence the loop. A value
    // that is no object gives $null, so in a chain such as $x.A.B a missing A makes the whole
    // chain $null without an error.
    static Value member(const Value &value, const QString &name) {
        if (!value.isObject())
            return Value::null();
        for (auto it = value.object.begin(); it != value.object.end(); ++it) {
            if (it.key().compare(name, Qt::CaseInsensitive) != 0)
                continue;
            // A nested object shows as the property's name when it is turned into text, while its
            // own properties stay reachable through the next member.
            if (it.value().isObject())
                return Value::objectOf(it.value().toObject(), name);
            if (it.value().isBool())
                return Value::boolean(it.value().toBool());
            if (it.value().isString())
                return Value::of(it.value().toString());
            // Numbers and arrays have no conversion here, so a property holding one reads as
            // $null.
            return Value::null();
        }
        return Value::null();
    }

    // The left operand's kind decides how the right one is converted, so swapping the operands can
    // change the result. With $true on the left, any text that is not empty is equal, even
    // 'False'; with the text 'True' on the left, 'False' is not.
    static bool equal(const Value &left, const Value &right) {
        switch (left.kind) {
        case Value::Kind::Null:
            return right.isNull();
        case Value::Kind::Bool:
            return left.flag == right.truthy();
        case Value::Kind::Number:
            return right.toString().toDouble() == left.number;
        case Value::Kind::Text:
        case Value::Kind::Object:
            break;
        }
        // Without this test an empty text would equal $null, because $null also converts to an
        // empty text. Text comparison ignores case, so 'Enabled' equals 'enabled'.
        if (right.isNull())
            return false;
        return left.toString().compare(right.toString(), Qt::CaseInsensitive) == 0;
    }

    Value evaluate(const pwsh::Expr &expr) {
        switch (expr.kind) {
        case pwsh::Expr::Kind::String:
            return Value::of(evaluate(expr.word));
        case pwsh::Expr::Kind::Number:
            return Value{Value::Kind::Number, false, expr.number, {}, {}};
        case pwsh::Expr::Kind::Variable: {
            Value value = variable(expr.name);
            for (const QString &name : expr.members)
                value = member(value, name);
            return value;
        }
        case pwsh::Expr::Kind::Pipeline:
            return single(capture(*expr.pipeline));
        case pwsh::Expr::Kind::Binary:
            break;
        }
        // The left side is evaluated once, before the operator is looked at. -or and -and evaluate
        // the right side just when the left has not settled the result, so commands on the right
        // may not run at all.
        const Value left = evaluate(*expr.left);
        if (expr.name == u"or"_qs)
            return Value::boolean(left.truthy() || evaluate(*expr.right).truthy());
        if (expr.name == u"and"_qs)
            return Value::boolean(left.truthy() && evaluate(*expr.right).truthy());
        const bool same = equal(left, evaluate(*expr.right));
        // Every operator other than or, and and eq is treated as "not equal" here, so an operator
        // added to the parser needs its own branch before this line.
        return Value::boolean(expr.name == u"eq"_qs ? same : !same);
    }

    // Runs statements and collects what they write to the pipeline instead of showing it.
    QList<Value> capture(const pwsh::Script &script) {
        // The sink stack holds the address of this local list. It must be popped on every way out,
        // exceptions included; otherwise later output, such as that of a catch block, would be
        // written through a dangling pointer.
        QList<Value> collected;
        m_sinks.append(&collected);
        try {
            for (const pwsh::Statement &st : script.statements)
                m_ok = runStatement(st);
        } catch (...) {
            m_sinks.removeLast();
            throw;
        }
        m_sinks.removeLast();
        return collected;
    }

    // Runs a function body or a script in a scope of its own; `return` ends it.
    QList<Value> invoke(const pwsh::Script &body) {
        // Output is held back until the body ends, while Write-Host writes at once. For a body of
        // `'a'; Write-Host 'b'` called at the top level, b therefore appears before a.
        QList<Value> collected;
        m_sinks.append(&collected);
        m_scopes.append(QHash<QString, Value>());
        try {
            for (const pwsh::Statement &st : body.statements)
                m_ok = runStatement(st);
        } catch (const ReturnSignal &) {
        } catch (...) {
            m_scopes.removeLast();
            m_sinks.removeLast();
            throw;
        }
        m_scopes.removeLast();
        m_sinks.removeLast();
        return collected;
    }

    static void writeError(const QString &command, const QString &message) {
        writeText(2, command + u" : "_qs + message + u"\r\n"_qs);
    }

    // The innermost sink takes the values if there is one; otherwise they are printed. This one
    // decision makes the same command show its result at the top level and deliver it inside $( )
    // or a function.
    void emitValues(const QList<Value> &values) {
        if (!m_sinks.isEmpty()) {
            m_sinks.last()->append(values);
            return;
        }
        QString out;
        for (const Value &v : values) {
            if (!v.isObject()) {
                out += v.toString() + u"\r\n"_qs;
                continue;
            }
            out += u"\r\n"_qs;
            // Object properties print as a list with names padded to 18 characters, for example
            // "State", 13 spaces, ": " and the value. A nested object has no text form here and
            // prints as empty.
            for (auto it = v.object.begin(); it != v.object.end(); ++it)
                out += it.key().leftJustified(18) + u": "_qs + it.value().toString() + u"\r\n"_qs;
        }
        writeText(1, out);
    }

    // The result is the statement's success, which callers store in m_ok for $? and the exit
    // status. Function definitions count as successful.
    bool runStatement(const pwsh::Statement &st) {
        switch (st.kind) {
        case pwsh::Statement::Kind::Function:
            // Defining a name again replaces the earlier body. The table is shared by all scopes,
            // so a function defined within another one stays known after that one ends.
            m_functions.insert(st.name.toLower(), st.body);
            return true;
        case pwsh::Statement::Kind::If:
            for (const auto &clause : st.clauses) {
                if (evaluate(*clause.first).truthy()) {
                    runBlock(*clause.second);
                    return m_ok;
                }
            }
            if (st.elseBlock)
                runBlock(*st.elseBlock);
            // If no clause held and there is no else block, m_ok is still what the conditions or
            // the previous statement left, so the `if` does not reset it to true.
            return m_ok;
        case pwsh::Statement::Kind::Try:
            // Just TerminatingError is caught. A cmdlet's error gets here if it was called with
            // -ErrorAction Stop; without that it is printed and the body goes on. A `return`
            // inside the body also passes through.
            try {
                runBlock(*st.body);
            } catch (const TerminatingError &error) {
                // Built so that both $_.Exception.Message and $_ used as text give the message.
                // The variable lives in the current scope and stays set after the catch block.
                QJsonObject exception{{u"Message"_qs, error.message}};
                setVariable(u"_"_qs, Value::objectOf(QJsonObject{{u"Exception"_qs, exception}},
                                                     error.message));
                runBlock(*st.catchBlock);
            }
            return m_ok;
        case pwsh::Statement::Kind::Return:
            if (!st.pipeline.isEmpty())
                emitValues(runPipeline(st.pipeline, m_ok));
            throw ReturnSignal{};
        case pwsh::Statement::Kind::Pipeline:
            break;
        }
        bool ok = true;
        const QList<Value> values = runPipeline(st.pipeline, ok);
        if (!st.assignTo.isEmpty()) {
            // An assignment happens even if the pipeline failed. `$p = Get-AppxPackage -AllUsers`
            // without elevation sets $p to $null and $? to false, and nothing goes to the output.
            setVariable(st.assignTo, single(values));
            return ok;
        }
        emitValues(values);
        return ok;
    }

    // Blocks of if and try share the surrounding scope, so variables assigned in them remain
    // afterwards. invoke is the counterpart with a scope of its own.
    void runBlock(const pwsh::Script &block) {
        for (const pwsh::Statement &st : block.statements)
            m_ok = runStatement(st);
    }

    // Each command finishes before the next one starts and passes on its complete list. A failure
    // stops the pipeline there. An empty result is no failure: the next command still runs, with
    // no input.
    QList<Value> runPipeline(const QList<pwsh::Command> &pipeline, bool &ok) {
        QList<Value> values;
        ok = true;
        for (qsizetype i = 0; i < pipeline.size() && ok; ++i) {
            QList<Value> output;
            ok = runCommand(pipeline.at(i), values, output);
            values = output;
        }
        return values;
    }

    // The order of lookup is expression, script file, function, cmdlet, native tool. A script's
    // function therefore takes precedence over a cmdlet or tool with the same name.
    bool runCommand(const pwsh::Command &command, const QList<Value> &input, QList<Value> &output) {
        if (command.expression) {
            output << evaluate(*command.expression);
            return true;
        }
        if (command.call)
            return runScriptFile(evaluate(command.name), command, output);
        const QString name = command.name.parts.first().text;
        if (const pwsh::Block body = m_functions.value(name.toLower())) {
            if (!command.elements.isEmpty()) {
                writeError(name, u"arguments to a function are not simulated"_qs);
                return false;
            }
            output = invoke(*body);
            // A function that ran to its end counts as successful, whatever its last statement
            // did; failures inside it do not reach the caller's $?.
            return true;
        }
        const CmdletDef *def = cmdlet(name);
        if (!def)
            return runNative(name, command);
        Bound bound;
        // Binding errors are handled apart from errors of the cmdlet itself. They are printed and
        // the command fails, but -ErrorAction has no say over them, so they neither become
        // catchable with Stop nor disappear with SilentlyContinue.
        try {
            bound = bind(*def, command);
        } catch (const CmdletError &error) {
            writeError(def->name, error.message);
            return false;
        }
        try {
            (this->*def->handler)(bound, input, output);
            return true;
        } catch (const CmdletError &error) {
            // Stop turns the error into one that a try block can catch. SilentlyContinue and
            // Ignore suppress just the message: the command still returns false, so $? shows the
            // failure.
            if (bound.errorAction == u"stop"_qs)
                throw TerminatingError{error.message};
            if (bound.errorAction != u"silentlycontinue"_qs && bound.errorAction != u"ignore"_qs)
                writeError(def->name, error.message);
            return false;
        }
    }

    // & PATH: a script file run in a scope of its own.
    bool runScriptFile(const QString &path, const pwsh::Command &command, QList<Value> &output) {
        if (!command.elements.isEmpty()) {
            writeError(path, u"arguments to a script are not simulated"_qs);
            return false;
        }
        if (!path.endsWith(u".ps1"_qs, Qt::CaseInsensitive)) {
            writeError(path, u"only script files (.ps1) are simulated after '&'"_qs);
            return false;
        }
        QFile file(hostPath(path));
        if (!file.open(QIODevice::ReadOnly)) {
            writeError(path, u"The term '%1' is not recognized as the name of a cmdlet, "
                             "function, script file, or operable program."_qs.arg(path));
            return false;
        }
        const QString text = QString::fromUtf8(file.readAll());
        const pwsh::ParseResult parsed = pwsh::parse(text);
        if (!parsed.error.isEmpty()) {
            writeError(path, parsed.error);
            return false;
        }
        // The file is checked on its own before any of it runs. Functions of the calling script
        // are not known to this check, so a file that calls them is refused.
        if (const QString refused = validate(parsed.script); !refused.isEmpty()) {
            writeError(path, refused + u" is not supported by the simulated PowerShell"_qs);
            return false;
        }
        // The parsed script must outlive the functions it defines while it runs.
        m_loaded.append(std::make_shared<pwsh::Script>(parsed.script));
        output = invoke(*m_loaded.last());
        return true;
    }

    // An argument is an expression, a word to be expanded or, failing both, the text as it stood
    // in the script. The last case covers an element parsed as a parameter that has to serve as a
    // plain argument after "--".
    QString argumentText(const pwsh::Element &el) {
        if (el.expression)
            return evaluate(*el.expression).toString();
        return el.value ? evaluate(*el.value) : el.source;
    }

    // Goes through the elements once from left to right and evaluates arguments on the way, so a
    // $( ) in an argument runs even if a later element fails to bind. Throws CmdletError on the
    // first mismatch.
    Bound bind(const CmdletDef &def, const pwsh::Command &command) {
        Bound bound;
        QSet<QString> seen;
        QList<const ParamDef *> positional;
        for (const ParamDef &p : def.params) {
            if (p.position >= 0)
                positional << &p;
        }
        bool endOfParameters = false;
        const auto &elements = command.elements;
        for (qsizetype i = 0; i < elements.size(); ++i) {
            const pwsh::Element &el = elements.at(i);
            if (el.isParameter && !endOfParameters) {
                // -ErrorAction is accepted by every cmdlet and is in no cmdlet's table, so it has
                // to be handled before findParam, which would reject it. It is recognised by its
                // full name or as -ea.
                if (el.parameter.compare(u"ErrorAction"_qs, Qt::CaseInsensitive) == 0 ||
                    el.parameter.compare(u"ea"_qs, Qt::CaseInsensitive) == 0) {
                    if (el.value)
                        bound.errorAction = evaluate(*el.value).toLower();
                    else if (i + 1 < elements.size() && !elements.at(i + 1).isParameter)
                        bound.errorAction = argumentText(elements.at(++i)).toLower();
                    static const QStringList actions = {u"stop"_qs, u"continue"_qs,
                                                        u"silentlycontinue"_qs, u"ignore"_qs};
                    // Also catches a missing value, since the empty text is not one of the
                    // actions.
                    if (!actions.contains(bound.errorAction))
                        throw CmdletError{u"Cannot bind parameter 'ErrorAction'."_qs};
                    continue;
                }
                const ParamDef *param = findParam(def, el.parameter);
                if (seen.contains(param->name))
                    throw CmdletError{u"Cannot bind parameter because parameter '%1' is "
                                      "specified more than once."_qs.arg(param->name)};
                seen.insert(param->name);
                if (param->isSwitch) {
                    // compare returns 0 for a match, so `-Wait:$false`, which evaluates to
                    // "False", turns the switch off and any other value turns it on. A switch
                    // never takes the element after it.
                    bound.switches[param->name] =
                        !el.value || evaluate(*el.value).compare(u"False"_qs, Qt::CaseInsensitive);
                    continue;
                }
                if (el.value) {
                    bound.values[param->name] = evaluate(*el.value);
                } else if (i + 1 < elements.size() && !elements.at(i + 1).isParameter) {
                    bound.values[param->name] = argumentText(elements.at(++i));
                } else {
                    throw CmdletError{
                        u"Missing an argument for parameter '%1'. Specify a "
                        "parameter of type 'System.String' and try again."_qs.arg(param->name)};
                }
                continue;
            }
            const QString text = argumentText(el);
            // Just an unquoted "--" ends the parameters; a quoted one is an ordinary argument.
            // Later elements with a leading dash are then bound by position.
            if (!endOfParameters && el.value && el.value->bare && text == u"--"_qs) {
                endOfParameters = true;
                continue;
            }
            // Takes the first positional parameter not yet bound, so named ones drop out of the
            // order: in `Start-Process -FilePath wsl '--status'` the last text goes to
            // ArgumentList.
            const ParamDef *target = nullptr;
            for (const ParamDef *p : positional) {
                if (!seen.contains(p->name)) {
                    target = p;
                    break;
                }
            }
            // The parameter is not marked as seen, so it keeps taking arguments: `Write-Host a b
            // c` collects a, b and c.
            if (target && target->remaining) {
                bound.remaining << text;
                continue;
            }
            if (!target)
                throw CmdletError{u"A positional parameter cannot be found that accepts "
                                  "argument '%1'."_qs.arg(text)};
            seen.insert(target->name);
            bound.values[target->name] = text;
        }
        return bound;
    }

    // An exact name or alias wins at once; otherwise the name must be the beginning of exactly one
    // parameter. For Start-Process, -Wa means Wait, but -W fits both Wait and WindowStyle and is
    // refused. Never returns null: without a clear match it throws.
    static const ParamDef *findParam(const CmdletDef &def, const QString &name) {
        QList<const ParamDef *> matches;
        for (const ParamDef &p : def.params) {
            if (p.name.compare(name, Qt::CaseInsensitive) == 0)
                return &p;
            for (const QString &alias : p.aliases) {
                if (alias.compare(name, Qt::CaseInsensitive) == 0)
                    return &p;
            }
            if (p.name.startsWith(name, Qt::CaseInsensitive))
                matches << &p;
        }
        if (matches.size() == 1)
            return matches.first();
        if (matches.isEmpty())
            throw CmdletError{
                u"A parameter cannot be found that matches parameter name '%1'."_qs.arg(name)};
        QStringList names;
        for (const ParamDef *p : matches)
            names << u'-' + p->name;
        throw CmdletError{
            u"Parameter cannot be processed because the parameter name '%1' is "
            "ambiguous. Possible matches include: %2."_qs.arg(name, names.join(u' '))};
    }

    bool runNative(const QString &name, const pwsh::Command &command) {
        const QString tool = nativeToolName(name);
        // The search goes through PATH, so a tool whose link was removed gives the same message as
        // an unknown command.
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
            if (el.isParameter)
                arg = u'-' + el.parameter + (el.value ? u':' + evaluate(*el.value) : QString());
            else
                arg = argumentText(el);
            // Empty arguments are dropped, as Windows PowerShell does for native programs, so `wsl
            // ''` starts wsl without arguments.
            if (!arg.isEmpty())
                pieces << pwsh::nativeArgument(arg);
        }
        const QString commandLine = pieces.join(u' ');
        QProcess process;
        process.setProgram(path);
        // The arguments are first written as one Windows command line and then split again, so the
        // tool receives what Windows argument rules make of that line, not the script's own
        // elements. If quotes inside an argument change the split, the tool sees the changed
        // arguments.
        process.setArguments(winSplitCommandLine(commandLine));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // main() takes this line over if splitting it gives the arguments it was started with, so
        // both must be derived from the same text.
        env.insert(u"ORVANE_SIM_CMDLINE"_qs, commandLine);
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::ForwardedChannels);
        process.start();
        if (!process.waitForStarted(-1)) {
            writeError(name, process.errorString());
            return false;
        }
        process.waitForFinished(-1);
        // A tool that crashed reads as -1. One that returned -1 normally reads as 255, because a
        // POSIX exit status keeps eight bits.
        m_lastExitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        return m_lastExitCode == 0;
    }

    // Start-Process: a child powershell in a window of its own, or in this console.
    void startProcess(const Bound &b, const QList<Value> &, QList<Value> &) {
        if (!b.has(u"FilePath"_qs))
            throw CmdletError{u"Cannot process command because of one or more missing mandatory "
                              "parameters: FilePath."_qs};
        const QString filePath = b.value(u"FilePath"_qs);
        // Just the last path component counts, so a full path such as C:\Windows\System32\wsl.exe
        // is reduced to wsl.exe and then looked up on PATH like the bare name.
        const QString base = filePath.section(QRegularExpression(u"[\\\\/]"_qs), -1);
        const QString tool = nativeToolName(base);
        const QString program = tool.isEmpty() ? QString() : QStandardPaths::findExecutable(tool);
        if (program.isEmpty())
            throw CmdletError{u"This command cannot be run due to the error: The system cannot "
                              "find the file specified."_qs};
        static const QStringList styles = {u"Normal"_qs, u"Hidden"_qs, u"Minimized"_qs,
                                           u"Maximized"_qs};
        const QString style = b.value(u"WindowStyle"_qs);
        if (b.has(u"WindowStyle"_qs) && !styles.contains(style, Qt::CaseInsensitive))
            throw CmdletError{
                u"Cannot bind parameter 'WindowStyle'. Cannot convert value "
                "\"%1\" to type \"System.Diagnostics.ProcessWindowStyle\"."_qs.arg(style)};
        if (b.has(u"WindowStyle"_qs) && b.on(u"NoNewWindow"_qs))
            throw CmdletError{u"Parameters \"-NoNewWindow\" and \"-WindowStyle\" cannot be "
                              "specified at the same time."_qs};
        // The child inherits this process's elevation unless -Verb RunAs raises it. Elevation
        // applies to the child and leaves the running script as it is.
        bool elevated = m_elevated;
        if (b.has(u"Verb"_qs)) {
            if (b.value(u"Verb"_qs).compare(u"RunAs"_qs, Qt::CaseInsensitive) != 0)
                throw CmdletError{u"This command cannot be run completely because the system "
                                  "cannot find all the information required."_qs};
            // A declined prompt is an ordinary cmdlet error, so a script needs -ErrorAction Stop
            // to catch it.
            if (readState().value(u"elevation").toString() == u"decline"_qs)
                throw CmdletError{u"This command cannot be run due to the error: The operation "
                                  "was canceled by the user."_qs};
            elevated = true;
        }
        // ArgumentList is a single text that already is the command line. It is handed over
        // unquoted and unchanged, so any quoting in it is up to the script.
        const QString argumentText = b.value(u"ArgumentList"_qs);
        QProcess process;
        process.setProgram(program);
        process.setArguments(winSplitCommandLine(argumentText));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"ORVANE_SIM_CMDLINE"_qs, argumentText);
        // powershellMain reads this variable at start-up. It is set to "0" as well as "1", so the
        // child does not depend on an inherited value.
        env.insert(u"ORVANE_SIM_ELEVATED"_qs, elevated ? u"1"_qs : u"0"_qs);
        process.setProcessEnvironment(env);
        process.setStandardInputFile(QProcess::nullDevice());
        const bool window = !b.on(u"NoNewWindow"_qs);
        const QString console = statePath(u"console.log"_qs);
        if (window) {
            // Written before the child starts, so the heading precedes the child's output. Both
            // sides open the log for appending and therefore add to it without overwriting each
            // other.
            appendConsole(u"=== PowerShell window%1: %2 ===\n"_qs.arg(
                elevated ? u" (Administrator)"_qs : QString(), argumentText));
            process.setStandardOutputFile(console, QIODevice::Append);
            process.setStandardErrorFile(console, QIODevice::Append);
        } else {
            process.setProcessChannelMode(QProcess::ForwardedChannels);
        }
        // Without -Wait the child runs on independently and may outlive this process. Its exit
        // code is not known here, so the log gets no closing line for that window.
        if (!b.on(u"Wait"_qs)) {
            if (!process.startDetached())
                throw CmdletError{process.errorString()};
            return;
        }
        process.start();
        if (!process.waitForStarted(-1))
            throw CmdletError{process.errorString()};
        // The child's exit code goes to the console log if it has a window, and nowhere else:
        // $LASTEXITCODE keeps its value and Start-Process itself counts as successful.
        process.waitForFinished(-1);
        if (window) {
            appendConsole(u"=== window closed, exit code %1 ===\n"_qs.arg(
                process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1));
        }
    }

    // Opens and closes the file for each text, so the heading has been written out by the time a
    // child starts to append.
    static void appendConsole(const QString &text) {
        QFile file(statePath(u"console.log"_qs));
        if (file.open(QIODevice::WriteOnly | QIODevice::Append))
            file.write(text.toUtf8());
    }

    void startSleep(const Bound &b, const QList<Value> &, QList<Value> &) {
        // Seconds takes precedence if both are given. With neither, the text is empty, fails to
        // convert and is reported as a bad Milliseconds value. Fractions are accepted, and
        // `-Milliseconds 1500` sleeps for 1.5 seconds before scaling.
        const bool seconds = b.has(u"Seconds"_qs);
        const QString text = b.value(seconds ? u"Seconds"_qs : u"Milliseconds"_qs);
        bool ok = false;
        const double value = text.toDouble(&ok);
        if (!ok || value < 0)
            throw CmdletError{
                u"Cannot bind parameter '%1'. Cannot convert value \"%2\" to type "
                "\"System.Int32\"."_qs.arg(seconds ? u"Seconds"_qs : u"Milliseconds"_qs, text)};
        scaledSleep(seconds ? value : value / 1000.0);
    }

    void getAppxPackage(const Bound &b, const QList<Value> &, QList<Value> &output) {
        if (b.on(u"AllUsers"_qs) && !m_elevated)
            throw CmdletError{u"Access is denied."_qs};
        const QRegularExpression pattern(QRegularExpression::wildcardToRegularExpression(
                                             b.has(u"Name"_qs) ? b.value(u"Name"_qs) : u"*"_qs),
                                         QRegularExpression::CaseInsensitiveOption);
        const QString name = QLatin1String(kWslPackageName);
        // No match is an empty result and not an error, so `if (Get-AppxPackage NAME)` is false
        // when the package is not installed.
        if (!readState().value(u"wsl").toObject().value(u"installed").toBool() ||
            !pattern.match(name).hasMatch())
            return;
        QJsonObject package;
        package[u"Name"] = name;
        package[u"PackageFullName"] = name + u"_2.4.13.0_x64__8wekyb3d8bbwe"_qs;
        // The object's text is the full package name, which lets Remove-AppxPackage take it from
        // the pipeline with toString().
        output << Value::objectOf(package, package.value(u"PackageFullName").toString());
    }

    void removeAppxPackage(const Bound &b, const QList<Value> &input, QList<Value> &) {
        if (b.on(u"AllUsers"_qs) && !m_elevated)
            throw CmdletError{u"Access is denied."_qs};
        // Packages from the pipeline and from -Package are handled together. If both are empty,
        // nothing happens and the command succeeds, which is the case when Get-AppxPackage found
        // nothing.
        QStringList packages;
        for (const Value &v : input)
            packages << v.toString();
        if (b.has(u"Package"_qs))
            packages << b.value(u"Package"_qs);
        for (const QString &package : packages) {
            // The prefix test accepts the short name as well as the full one. The installed flag
            // is read again for each package, so naming the same package twice fails at the
            // second.
            if (!package.startsWith(QLatin1String(kWslPackageName)) ||
                !readState().value(u"wsl").toObject().value(u"installed").toBool())
                throw CmdletError{u"Deployment failed with HRESULT: 0x80073CF1, Package was not "
                                  "found."_qs};
            editState([](QJsonObject &state) {
                QJsonObject wsl = state.value(u"wsl").toObject();
                wsl[u"installed"] = false;
                state[u"wsl"] = wsl;
            });
        }
    }

    // Writes to standard output directly and not to the output list, so the text can be neither
    // assigned nor piped, and it appears even inside $( ).
    void writeHost(const Bound &b, const QList<Value> &, QList<Value> &) {
        const QString separator = b.has(u"Separator"_qs) ? b.value(u"Separator"_qs) : u" "_qs;
        writeText(1,
                  b.remaining.join(separator) + (b.on(u"NoNewline"_qs) ? QString() : u"\r\n"_qs));
    }

    void writeOutput(const Bound &b, const QList<Value> &input, QList<Value> &output) {
        output = input;
        for (const QString &text : b.remaining)
            output << Value::of(text);
    }

    // Verbose messages are not shown ($VerbosePreference is SilentlyContinue).
    void writeVerbose(const Bound &, const QList<Value> &, QList<Value> &) {}

    // A non-terminating error, shown on the error stream.
    void writeErrorCmdlet(const Bound &b, const QList<Value> &, QList<Value> &) {
        // Throwing leaves the rest to runCommand: normally the message is printed and $? becomes
        // false, and with -ErrorAction Stop it can be caught.
        throw CmdletError{b.value(u"Message"_qs)};
    }

    void joinPath(const Bound &b, const QList<Value> &, QList<Value> &output) {
        QString path = b.value(u"Path"_qs);
        // Trailing separators are removed so that one backslash joins the parts: both "C:\Temp"
        // and "C:\Temp\" with "a.txt" give "C:\Temp\a.txt". The result is not checked for
        // existence.
        while (path.endsWith(u'\\') || path.endsWith(u'/'))
            path.chop(1);
        output << Value::of(path + u'\\' + b.value(u"ChildPath"_qs));
    }

    void getLocation(const Bound &, const QList<Value> &, QList<Value> &output) {
        // This is the host's folder with forward slashes. hostPath leaves such a path as it is, so
        // it works with Join-Path and the file cmdlets.
        output << Value::of(QDir::currentPath());
    }

    void outFile(const Bound &b, const QList<Value> &input, QList<Value> &) {
        if (!b.has(u"FilePath"_qs))
            throw CmdletError{u"Cannot process command because of one or more missing mandatory "
                              "parameters: FilePath."_qs};
        QString text;
        for (const Value &v : input)
            text += v.toString() + u"\r\n"_qs;
        if (b.has(u"InputObject"_qs))
            text += b.value(u"InputObject"_qs) + u"\r\n"_qs;
        // Without -Encoding the file is UTF-16 with a byte-order mark, the default of Windows
        // PowerShell. The encoding is settled before the file is opened, so an unknown one leaves
        // an existing file untouched.
        const QString encoding =
            b.has(u"Encoding"_qs) ? b.value(u"Encoding"_qs).toLower() : u"unicode"_qs;
        QByteArray bytes;
        if (encoding == u"utf8"_qs)
            bytes = "\xEF\xBB\xBF" + text.toUtf8(); // Windows PowerShell writes a byte-order mark
        else if (encoding == u"unicode"_qs)
            bytes = "\xFF\xFE" + utf16le(text);
        else if (encoding == u"ascii"_qs)
            bytes = text.toLatin1();
        else
            throw CmdletError{u"Cannot bind parameter 'Encoding': the encoding '%1' is not "
                              "simulated."_qs.arg(encoding)};
        QFile file(hostPath(b.value(u"FilePath"_qs)));
        const auto mode = b.on(u"Append"_qs) ? QIODevice::Append : QIODevice::Truncate;
        if (!file.open(QIODevice::WriteOnly | mode))
            throw CmdletError{
                u"Could not find a part of the path '%1'."_qs.arg(b.value(u"FilePath"_qs))};
        file.write(bytes);
    }

    static QString missingPath(const QString &path) {
        return u"Cannot find path '%1' because it does not exist."_qs.arg(path);
    }

    void getContent(const Bound &b, const QList<Value> &, QList<Value> &output) {
        const QString path = b.value(u"Path"_qs);
        QFile file(hostPath(path));
        if (!file.open(QIODevice::ReadOnly))
            throw CmdletError{missingPath(path)};
        const QByteArray bytes = file.readAll();
        QString text;
        // The byte-order mark selects the decoding, which lets this read back both Unicode forms
        // Out-File writes. Without a mark the content is taken as UTF-8. The mark itself is not
        // part of the text.
        if (bytes.startsWith("\xFF\xFE"))
            text = QString::fromUtf16(reinterpret_cast<const char16_t *>(bytes.constData() + 2),
                                      (bytes.size() - 2) / 2);
        else
            text = QString::fromUtf8(bytes.startsWith("\xEF\xBB\xBF") ? bytes.mid(3) : bytes);
        QStringList lines = text.split(u'\n');
        // A final line feed ends the last line and does not start another: "a\r\nb\r\n" splits
        // into three pieces and gives a and b. An empty file gives no values, so assigning it
        // yields $null.
        if (!lines.isEmpty() && lines.last().isEmpty())
            lines.removeLast();
        for (QString line : lines) {
            if (line.endsWith(u'\r'))
                line.chop(1);
            output << Value::of(line);
        }
    }

    void removeItem(const Bound &b, const QList<Value> &, QList<Value> &) {
        const QString path = b.value(u"Path"_qs);
        if (!QFile::exists(hostPath(path)))
            throw CmdletError{missingPath(path)};
        // QFile::remove deletes files, not folders, so an existing folder passes the test above
        // and ends with the access error.
        if (!QFile::remove(hostPath(path)))
            throw CmdletError{u"Cannot remove item %1: Access to the path is denied."_qs.arg(path)};
    }

    // Shared entry check of both feature cmdlets: elevation is tested first, then -Online, then
    // the name. An unelevated caller gets the elevation error even for an unknown feature.
    QJsonObject feature(const Bound &b) const {
        if (!m_elevated)
            throw CmdletError{u"The requested operation requires elevation."_qs};
        if (!b.on(u"Online"_qs))
            throw CmdletError{u"Only -Online is simulated."_qs};
        const QString name = b.value(u"FeatureName"_qs);
        const QJsonObject features = readState().value(u"features").toObject();
        for (auto it = features.begin(); it != features.end(); ++it) {
            if (it.key().compare(name, Qt::CaseInsensitive) == 0)
                return QJsonObject{{u"FeatureName"_qs, it.key()},
                                   {u"State"_qs, featureStateName(it.value().toString())}};
        }
        throw CmdletError{u"Feature name %1 is unknown."_qs.arg(name)};
    }

    void getWindowsOptionalFeature(const Bound &b, const QList<Value> &, QList<Value> &output) {
        const QJsonObject f = feature(b);
        output << Value::objectOf(f, f.value(u"FeatureName").toString());
    }

    // Enabling takes effect at the next restart: the feature is "pending" until then. Nothing
    // is written to the pipeline. state.enableFeatureError makes every enable fail with it.
    void enableWindowsOptionalFeature(const Bound &b, const QList<Value> &, QList<Value> &) {
        const QString name = feature(b).value(u"FeatureName").toString();
        const QString failure = readState().value(u"enableFeatureError").toString();
        if (!failure.isEmpty())
            throw CmdletError{failure};
        editState([&name](QJsonObject &state) {
            QJsonObject features = state.value(u"features").toObject();
            // Just a disabled feature changes. Enabled, pending and absent ones keep their state,
            // and the cmdlet still succeeds.
            if (features.value(name).toString() == u"disabled"_qs)
                features[name] = u"pending"_qs;
            state[u"features"] = features;
        });
    }

    bool m_elevated;
    // Success of the latest statement: the source of $? and of the process's exit status.
    bool m_ok = true;
    // Exit code of the latest native tool; a tool that could not be started leaves it unchanged.
    int m_lastExitCode = 0;
    QList<QHash<QString, Value>> m_scopes;         // innermost last
    QHash<QString, pwsh::Block> m_functions;       // by lower-case name
    // Pointers to lists owned by the running capture and invoke calls, valid until the call that
    // added them returns. Empty means that output is printed.
    QList<QList<Value> *> m_sinks;                 // where pipeline output goes, innermost last
    QList<std::shared_ptr<pwsh::Script>> m_loaded; // script files run with '&'
};

// powershell.exe's own switches; the first argument that is none of them starts the command.
struct Invocation {
    QString command;
    // When this is not empty, the command must not be used.
    QString error;
};

Invocation parseSwitches(const QStringList &args) {
    struct Switch {
        QString name;
        // Keeps abbreviations unambiguous: "nop", "noni" and "nol" tell apart three switches that
        // all begin with "no".
        QString shortest; // shortest accepted abbreviation
        bool takesValue;
    };
    static const QList<Switch> switches = {
        {u"NoProfile"_qs, u"nop"_qs, false},  {u"NonInteractive"_qs, u"noni"_qs, false},
        {u"NoLogo"_qs, u"nol"_qs, false},     {u"ExecutionPolicy"_qs, u"ex"_qs, true},
        {u"WindowStyle"_qs, u"w"_qs, true},   {u"Command"_qs, u"c"_qs, false},
        {u"InputFormat"_qs, u"inp"_qs, true}, {u"OutputFormat"_qs, u"o"_qs, true},
    };
    Invocation result;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString arg = args.at(i).trimmed();
        if (!arg.startsWith(u'-') || arg.size() < 2) {
            // The argument itself belongs to the command, unlike after -Command, where the text
            // begins with the next one. The pieces are joined by single spaces.
            result.command = args.mid(i).join(u' ');
            return result;
        }
        const QString name = arg.mid(1);
        const Switch *match = nullptr;
        for (const Switch &s : switches) {
            // The given name must be a beginning of the full name and at least as long as the
            // shortest form: -Exec is accepted for ExecutionPolicy, while -e is too short.
            if (s.name.startsWith(name, Qt::CaseInsensitive) &&
                name.startsWith(s.shortest, Qt::CaseInsensitive))
                match = &s;
        }
        // "ep" is no beginning of ExecutionPolicy, so it is mapped by index. Index 3 is that
        // switch's place in the table, and moving the entry means changing the number.
        if (name.compare(u"ep"_qs, Qt::CaseInsensitive) == 0)
            match = &switches.at(3);
        if (!match) {
            result.error = u"the powershell switch '%1' is not supported by the simulated "
                           "PowerShell"_qs.arg(args.at(i));
            return result;
        }
        // Everything after -Command is script text, even if it looks like another switch. Its
        // table entry says it takes no value because it is dealt with here.
        if (match->name == u"Command"_qs) {
            result.command = args.mid(i + 1).join(u' ');
            return result;
        }
        // The increment skips the value and runs just for switches that take one. The value is not
        // used, so -WindowStyle Hidden is accepted without effect here.
        if (match->takesValue && ++i >= args.size()) {
            result.error =
                u"Missing the argument for the powershell switch -%1."_qs.arg(match->name);
            return result;
        }
    }
    // Reached when the arguments ran out without any command text.
    result.error = u"an interactive PowerShell session is not simulated"_qs;
    return result;
}

QString position(const QString &text, qsizetype offset) {
    const QString before = text.left(offset);
    const qsizetype line = before.count(u'\n') + 1;
    const qsizetype column = offset - (before.lastIndexOf(u'\n') + 1) + 1;
    return u"At line:%1 char:%2\r\n"_qs.arg(line).arg(column);
}

} // namespace

int powershellMain(int argc, char **argv, const QStringList &args) {
    QCoreApplication app(argc, argv);
    appendLog(u"powershell"_qs, args);
    applyFaults(u"powershell"_qs, args);
    const bool elevated = qEnvironmentVariable("ORVANE_SIM_ELEVATED") == u"1"_qs;

    const Invocation invocation = parseSwitches(args);
    if (!invocation.error.isEmpty()) {
        writeText(2, invocation.error + u"\r\n"_qs);
        return 1;
    }
    const pwsh::ParseResult parsed = pwsh::parse(invocation.command);
    if (!parsed.error.isEmpty()) {
        writeText(2, position(invocation.command, parsed.errorOffset) + parsed.error +
                         (parsed.unsupported ? QString()
                                             : u"\r\n    + CategoryInfo          : "
                                               "ParserError"_qs) +
                         u"\r\n"_qs);
        return 1;
    }
    Interpreter interpreter(elevated);
    // The whole script is checked before its first statement runs, so a refused command near the
    // end leaves no half-finished changes in the simulated PC.
    const QString refused = interpreter.validate(parsed.script);
    if (!refused.isEmpty()) {
        writeText(2, refused + u" is not supported by the simulated PowerShell\r\n"_qs);
        return 1;
    }
    return interpreter.run(parsed.script);
}
