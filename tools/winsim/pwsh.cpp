// The simulated powershell.exe: parses its -Command text with pwsh::parse and runs the cmdlets
// and native commands the application uses. Windows that Start-Process opens are child
// powershell processes whose output goes to the state folder's console.log.

#include "pwsh_parser.h"
#include "simcore.h"
#include "tools.h"
#include "wincmdline.h"

#include <QCoreApplication>
#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

#include <optional>

using namespace winsim;

namespace {

// A pipeline value: a text, or an object such as an Appx package.
struct Value {
    QString text;
    QJsonObject object;
    bool isObject() const { return !object.isEmpty(); }
};

struct ParamDef {
    QString name;
    QStringList aliases;
    bool isSwitch = false;
    int position = -1;      // -1: named only
    bool remaining = false; // takes every positional argument left over
};

struct Bound {
    QHash<QString, QString> values; // by canonical parameter name
    QHash<QString, bool> switches;
    QStringList remaining;
    QString value(const QString &name) const { return values.value(name); }
    bool has(const QString &name) const { return values.contains(name); }
    bool on(const QString &name) const { return switches.value(name); }
};

// A statement-terminating error of a cmdlet.
struct CmdletError {
    QString message;
};

class Interpreter;
using Handler = void (Interpreter::*)(const Bound &, const QList<Value> &, QList<Value> &);

struct CmdletDef {
    QString name;
    QStringList aliases;
    QList<ParamDef> params;
    Handler handler;
};

QString nativeToolName(const QString &commandName) {
    QString name = commandName.toLower();
    if (name.endsWith(u".exe"_qs))
        name.chop(4);
    return kWindowsTools.contains(name) ? name : QString();
}

// Windows PowerShell 5.1 forms a native command line by wrapping an argument in double quotes
// when it holds white space outside double quotes of its own; embedded quotes are not escaped
// and empty arguments are dropped.
QString nativeArgument(const QString &arg) {
    bool inQuotes = false;
    for (const QChar c : arg) {
        if (c == u'"')
            inQuotes = !inQuotes;
        else if (c.isSpace() && !inQuotes)
            return u'"' + arg + u'"';
    }
    return arg;
}

class Interpreter {
public:
    explicit Interpreter(bool elevated) : m_elevated(elevated) {}

    // Refuses commands the simulation does not know before anything runs.
    QString validate(const pwsh::Script &script) const {
        for (const pwsh::Statement &st : script.statements) {
            for (qsizetype i = 0; i < st.pipeline.size(); ++i) {
                const pwsh::Word &name = st.pipeline.at(i).name;
                const QString text = name.parts.value(0).text;
                if (!name.bare || name.parts.size() != 1 ||
                    name.parts.first().kind != pwsh::Part::Kind::Text)
                    return u"a computed command name"_qs;
                if (cmdlet(text))
                    continue;
                if (nativeToolName(text).isEmpty())
                    return u"the command '%1'"_qs.arg(text);
                if (st.pipeline.size() > 1)
                    return u"the native command '%1' inside a pipeline"_qs.arg(text);
                if (!st.assignTo.isEmpty())
                    return u"assigning the output of the native command '%1'"_qs.arg(text);
            }
        }
        return {};
    }

    int run(const pwsh::Script &script) {
        for (const pwsh::Statement &st : script.statements)
            m_ok = runStatement(st);
        return m_ok ? 0 : 1;
    }

private:
    static const QList<CmdletDef> &cmdlets() {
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
        };
        return table;
    }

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

    QString variable(const QString &name) const {
        const QString lower = name.toLower();
        if (lower.startsWith(u"env:"_qs))
            return qEnvironmentVariable(name.mid(4).toLocal8Bit().constData());
        if (lower == u"true"_qs)
            return u"True"_qs;
        if (lower == u"false"_qs)
            return u"False"_qs;
        if (lower == u"?"_qs)
            return m_ok ? u"True"_qs : u"False"_qs;
        if (lower == u"lastexitcode"_qs)
            return QString::number(m_lastExitCode);
        return m_variables.value(lower);
    }

    QString evaluate(const pwsh::Word &word) const {
        QString out;
        for (const pwsh::Part &part : word.parts)
            out += part.kind == pwsh::Part::Kind::Text ? part.text : variable(part.text);
        return out;
    }

    static void writeError(const QString &command, const QString &message) {
        writeText(2, command + u" : "_qs + message + u"\r\n"_qs);
    }

    bool runStatement(const pwsh::Statement &st) {
        QList<Value> values;
        bool ok = true;
        for (qsizetype i = 0; i < st.pipeline.size() && ok; ++i) {
            QList<Value> output;
            ok = runCommand(st.pipeline.at(i), values, output);
            values = output;
        }
        if (!st.assignTo.isEmpty()) {
            QStringList texts;
            for (const Value &v : values)
                texts << v.text;
            m_variables.insert(st.assignTo.toLower(), texts.join(u'\n'));
            return ok;
        }
        QString out;
        for (const Value &v : values) {
            if (!v.isObject()) {
                out += v.text + u"\r\n"_qs;
                continue;
            }
            out += u"\r\n"_qs;
            for (auto it = v.object.begin(); it != v.object.end(); ++it)
                out += it.key().leftJustified(18) + u": "_qs + it.value().toString() + u"\r\n"_qs;
        }
        writeText(1, out);
        return ok;
    }

    bool runCommand(const pwsh::Command &command, const QList<Value> &input, QList<Value> &output) {
        const QString name = command.name.parts.first().text;
        const CmdletDef *def = cmdlet(name);
        if (!def)
            return runNative(name, command);
        try {
            const Bound bound = bind(*def, command);
            (this->*def->handler)(bound, input, output);
            return true;
        } catch (const CmdletError &error) {
            writeError(def->name, error.message);
            return false;
        }
    }

    Bound bind(const CmdletDef &def, const pwsh::Command &command) const {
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
                const ParamDef *param = findParam(def, el.parameter);
                if (seen.contains(param->name))
                    throw CmdletError{u"Cannot bind parameter because parameter '%1' is "
                                      "specified more than once."_qs.arg(param->name)};
                seen.insert(param->name);
                if (param->isSwitch) {
                    bound.switches[param->name] =
                        !el.value || evaluate(*el.value).compare(u"False"_qs, Qt::CaseInsensitive);
                    continue;
                }
                if (el.value) {
                    bound.values[param->name] = evaluate(*el.value);
                } else if (i + 1 < elements.size() && !elements.at(i + 1).isParameter) {
                    bound.values[param->name] = evaluate(*elements.at(++i).value);
                } else {
                    throw CmdletError{
                        u"Missing an argument for parameter '%1'. Specify a "
                        "parameter of type 'System.String' and try again."_qs.arg(param->name)};
                }
                continue;
            }
            const QString text = el.value ? evaluate(*el.value) : el.source;
            if (!endOfParameters && el.value && el.value->bare && text == u"--"_qs) {
                endOfParameters = true;
                continue;
            }
            const ParamDef *target = nullptr;
            for (const ParamDef *p : positional) {
                if (!seen.contains(p->name)) {
                    target = p;
                    break;
                }
            }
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
                arg = evaluate(*el.value);
            if (!arg.isEmpty())
                pieces << nativeArgument(arg);
        }
        const QString commandLine = pieces.join(u' ');
        QProcess process;
        process.setProgram(path);
        process.setArguments(winSplitCommandLine(commandLine));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"ORVANE_SIM_CMDLINE"_qs, commandLine);
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::ForwardedChannels);
        process.start();
        if (!process.waitForStarted(-1)) {
            writeError(name, process.errorString());
            return false;
        }
        process.waitForFinished(-1);
        m_lastExitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        return m_lastExitCode == 0;
    }

    // Start-Process: a child powershell in a window of its own, or in this console.
    void startProcess(const Bound &b, const QList<Value> &, QList<Value> &) {
        if (!b.has(u"FilePath"_qs))
            throw CmdletError{u"Cannot process command because of one or more missing mandatory "
                              "parameters: FilePath."_qs};
        const QString filePath = b.value(u"FilePath"_qs);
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
        bool elevated = m_elevated;
        if (b.has(u"Verb"_qs)) {
            if (b.value(u"Verb"_qs).compare(u"RunAs"_qs, Qt::CaseInsensitive) != 0)
                throw CmdletError{u"This command cannot be run completely because the system "
                                  "cannot find all the information required."_qs};
            if (readState().value(u"elevation").toString() == u"decline"_qs)
                throw CmdletError{u"This command cannot be run due to the error: The operation "
                                  "was canceled by the user."_qs};
            elevated = true;
        }
        const QString argumentText = b.value(u"ArgumentList"_qs);
        QProcess process;
        process.setProgram(program);
        process.setArguments(winSplitCommandLine(argumentText));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"ORVANE_SIM_CMDLINE"_qs, argumentText);
        env.insert(u"ORVANE_SIM_ELEVATED"_qs, elevated ? u"1"_qs : u"0"_qs);
        process.setProcessEnvironment(env);
        process.setStandardInputFile(QProcess::nullDevice());
        const bool window = !b.on(u"NoNewWindow"_qs);
        const QString console = statePath(u"console.log"_qs);
        if (window) {
            appendConsole(u"=== PowerShell window%1: %2 ===\n"_qs.arg(
                elevated ? u" (Administrator)"_qs : QString(), argumentText));
            process.setStandardOutputFile(console, QIODevice::Append);
            process.setStandardErrorFile(console, QIODevice::Append);
        } else {
            process.setProcessChannelMode(QProcess::ForwardedChannels);
        }
        if (!b.on(u"Wait"_qs)) {
            if (!process.startDetached())
                throw CmdletError{process.errorString()};
            return;
        }
        process.start();
        if (!process.waitForStarted(-1))
            throw CmdletError{process.errorString()};
        process.waitForFinished(-1);
        if (window) {
            appendConsole(u"=== window closed, exit code %1 ===\n"_qs.arg(
                process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1));
        }
    }

    static void appendConsole(const QString &text) {
        QFile file(statePath(u"console.log"_qs));
        if (file.open(QIODevice::WriteOnly | QIODevice::Append))
            file.write(text.toUtf8());
    }

    void startSleep(const Bound &b, const QList<Value> &, QList<Value> &) {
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
        if (!readState().value(u"wsl").toObject().value(u"installed").toBool() ||
            !pattern.match(name).hasMatch())
            return;
        Value package;
        package.object[u"Name"] = name;
        package.object[u"PackageFullName"] = name + u"_2.4.13.0_x64__8wekyb3d8bbwe"_qs;
        package.text = package.object.value(u"PackageFullName").toString();
        output << package;
    }

    void removeAppxPackage(const Bound &b, const QList<Value> &input, QList<Value> &) {
        if (b.on(u"AllUsers"_qs) && !m_elevated)
            throw CmdletError{u"Access is denied."_qs};
        QStringList packages;
        for (const Value &v : input)
            packages << v.text;
        if (b.has(u"Package"_qs))
            packages << b.value(u"Package"_qs);
        for (const QString &package : packages) {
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

    void writeHost(const Bound &b, const QList<Value> &, QList<Value> &) {
        const QString separator = b.has(u"Separator"_qs) ? b.value(u"Separator"_qs) : u" "_qs;
        writeText(1,
                  b.remaining.join(separator) + (b.on(u"NoNewline"_qs) ? QString() : u"\r\n"_qs));
    }

    void writeOutput(const Bound &b, const QList<Value> &input, QList<Value> &output) {
        output = input;
        for (const QString &text : b.remaining)
            output << Value{text, {}};
    }

    bool m_elevated;
    bool m_ok = true;
    int m_lastExitCode = 0;
    QHash<QString, QString> m_variables;
};

// powershell.exe's own switches; the first argument that is none of them starts the command.
struct Invocation {
    QString command;
    QString error;
};

Invocation parseSwitches(const QStringList &args) {
    struct Switch {
        QString name;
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
            result.command = args.mid(i).join(u' ');
            return result;
        }
        const QString name = arg.mid(1);
        const Switch *match = nullptr;
        for (const Switch &s : switches) {
            if (s.name.startsWith(name, Qt::CaseInsensitive) &&
                name.startsWith(s.shortest, Qt::CaseInsensitive))
                match = &s;
        }
        if (name.compare(u"ep"_qs, Qt::CaseInsensitive) == 0)
            match = &switches.at(3);
        if (!match) {
            result.error = u"the powershell switch '%1' is not supported by the simulated "
                           "PowerShell"_qs.arg(args.at(i));
            return result;
        }
        if (match->name == u"Command"_qs) {
            result.command = args.mid(i + 1).join(u' ');
            return result;
        }
        if (match->takesValue && ++i >= args.size()) {
            result.error =
                u"Missing the argument for the powershell switch -%1."_qs.arg(match->name);
            return result;
        }
    }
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
    const QString refused = interpreter.validate(parsed.script);
    if (!refused.isEmpty()) {
        writeText(2, refused + u" is not supported by the simulated PowerShell\r\n"_qs);
        return 1;
    }
    return interpreter.run(parsed.script);
}
