// The simulated powershell.exe: takes its own switches off the command line, parses the
// -Command text with pwsh::parse, refuses what the simulation does not know before anything
// runs, and runs the rest (pwsh_interpreter.cpp). Windows that Start-Process opens are child
// powershell processes whose output goes to the state folder's console.log (pwsh_window.cpp).

#include "pwsh_interpreter.h"
#include "pwsh_parser.h"
#include "pwsh_validator.h"
#include "simcore.h"
#include "tools.h"

#include <QCoreApplication>

using namespace winsim;
using namespace winsim::powershell;

namespace {

// powershell.exe's own switches; the first argument that is none of them starts the command.
struct Invocation {
    // All arguments from the command's first word on, joined by single spaces. It means something
    // only while `error` is empty.
    QString command;
    QString error;
};

Invocation parseSwitches(const QStringList &args) {
    struct Switch {
        QString name;
        QString shortest; // shortest accepted abbreviation
        bool takesValue;
    };
    // An abbreviation must be a prefix of the full name and at least as long as `shortest`: -nop
    // and -NoProf both give NoProfile, while -no matches nothing. The shortest forms keep two
    // entries from matching the same argument. ExecutionPolicy must stay at index 3, which the -ep
    // case below reads.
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
        // -Command takes the whole rest of the line, so "-Command -NoLogo x" makes "-NoLogo x" the
        // command text.
        if (match->name == u"Command"_qs) {
            result.command = args.mid(i + 1).join(u' ');
            return result;
        }
        // The increment steps over the value; without it the next round would take "Bypass" in
        // "-ep Bypass x" for the start of the command.
        if (match->takesValue && ++i >= args.size()) {
            result.error =
                u"Missing the argument for the powershell switch -%1."_qs.arg(match->name);
            return result;
        }
    }
    // Reached when the arguments run out before a command starts, with no arguments or with
    // switches alone.
    result.error = u"an interactive PowerShell session is not simulated"_qs;
    return result;
}

// Turns a 0-based offset into a 1-based line and column. For "ab\ncd" and offset 4, one line break
// comes before it, at index 2, so the line is 2 and the column 4 - 3 + 1 = 2. Without a line break
// lastIndexOf gives -1 and the column is offset + 1.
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
    // Any value but exactly "1", or no variable at all, means not elevated.
    const bool elevated = qEnvironmentVariable("ORVANE_SIM_ELEVATED") == u"1"_qs;

    const Invocation invocation = parseSwitches(args);
    if (!invocation.error.isEmpty()) {
        writeText(2, invocation.error + u"\r\n"_qs);
        return 1;
    }
    const pwsh::ParseResult parsed = pwsh::parse(invocation.command);
    if (!parsed.error.isEmpty()) {
        // The CategoryInfo line goes only with true syntax errors; a construct that the simulation
        // lacks gets the bare message.
        writeText(2, position(invocation.command, parsed.errorOffset) + parsed.error +
                         (parsed.unsupported ? QString()
                                             : u"\r\n    + CategoryInfo          : "
                                               "ParserError"_qs) +
                         u"\r\n"_qs);
        return 1;
    }
    // Checks the whole tree first, so a refused command in the last statement also keeps the first
    // one from running.
    const QString refused = validate(parsed.script);
    if (!refused.isEmpty()) {
        writeText(2, refused + u" is not supported by the simulated PowerShell\r\n"_qs);
        return 1;
    }
    Interpreter interpreter(elevated);
    return interpreter.run(parsed.script);
}
