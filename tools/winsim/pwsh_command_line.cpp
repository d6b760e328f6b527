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

#include <cctype>
#include <optional>

using namespace winsim;
using namespace winsim::powershell;

namespace {

// powershell.exe's own switches; the first argument that is none of them starts the command.
struct Invocation {
    QString command;
    QString error;
    int exitCode = 1; // with an error
};

// -EncodedCommand's value as powershell.exe decodes it: Convert.FromBase64String (white space
// ignored; the length a multiple of four, '=' only as the padding at the end), then the bytes read
// as UTF-16LE. Nothing when it is not valid base64.
std::optional<QString> decodeEncodedCommand(const QString &value) {
    QByteArray base64;
    for (const QChar c : value) {
        if (c == u' ' || c == u'\t' || c == u'\r' || c == u'\n')
            continue;
        if (c.unicode() > 0x7f)
            return std::nullopt;
        base64 += char(c.unicode());
    }
    if (base64.isEmpty() || base64.size() % 4 != 0)
        return std::nullopt;
    const qsizetype padding = base64.endsWith("==") ? 2 : base64.endsWith('=') ? 1 : 0;
    for (qsizetype i = 0; i < base64.size() - padding; ++i) {
        const char c = base64.at(i);
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '/')
            return std::nullopt;
    }
    const auto decoded =
        QByteArray::fromBase64Encoding(base64, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    const QByteArray &bytes = decoded.decoded;
    QString text =
        QString::fromUtf16(reinterpret_cast<const char16_t *>(bytes.constData()), bytes.size() / 2);
    if (bytes.size() % 2 != 0)
        text += QChar(QChar::ReplacementCharacter); // .NET's Unicode decoder ends so
    return text;
}

Invocation parseSwitches(const QStringList &args) {
    struct Switch {
        QString name;
        QString shortest; // shortest accepted abbreviation
        bool takesValue;
    };
    static const QList<Switch> switches = {
        {u"NoProfile"_qs, u"nop"_qs, false},   {u"NonInteractive"_qs, u"noni"_qs, false},
        {u"NoLogo"_qs, u"nol"_qs, false},      {u"ExecutionPolicy"_qs, u"ex"_qs, true},
        {u"WindowStyle"_qs, u"w"_qs, true},    {u"Command"_qs, u"c"_qs, false},
        {u"InputFormat"_qs, u"inp"_qs, true},  {u"OutputFormat"_qs, u"o"_qs, true},
        {u"EncodedCommand"_qs, u"e"_qs, true},
    };
    static const QString alreadyGiven =
        u"Cannot process command because a command is already specified with -Command or "
        "-EncodedCommand."_qs;
    Invocation result;
    bool encoded = false;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString arg = args.at(i).trimmed();
        if (!arg.startsWith(u'-') || arg.size() < 2) {
            if (encoded) {
                result.error = alreadyGiven;
                result.exitCode = 64;
                return result;
            }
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
        if (name.compare(u"ec"_qs, Qt::CaseInsensitive) == 0)
            match = &switches.last();
        if (!match) {
            result.error = u"the powershell switch '%1' is not supported by the simulated "
                           "PowerShell"_qs.arg(args.at(i));
            return result;
        }
        if (encoded && (match->name == u"Command"_qs || match->name == u"EncodedCommand"_qs)) {
            result.error = alreadyGiven;
            result.exitCode = 64;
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
        // -EncodedCommand: the command is its value decoded, and the other switches may follow
        if (match->name == u"EncodedCommand"_qs) {
            const std::optional<QString> text = decodeEncodedCommand(args.at(i));
            if (!text) {
                result.error = u"Cannot process the command because the value specified with "
                               "-EncodedCommand is not properly encoded. The value must be Base64 "
                               "encoded."_qs;
                result.exitCode = 64;
                return result;
            }
            result.command = *text;
            encoded = true;
        }
    }
    if (encoded)
        return result;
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
    const bool elevated = qEnvironmentVariable("ORVANE_SIM_ELEVATED") == u"1"_qs;

    const Invocation invocation = parseSwitches(args);
    if (!invocation.error.isEmpty()) {
        writeText(2, invocation.error + u"\r\n"_qs);
        return invocation.exitCode;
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
    const QString refused = validate(parsed.script);
    if (!refused.isEmpty()) {
        writeText(2, refused + u" is not supported by the simulated PowerShell\r\n"_qs);
        return 1;
    }
    Interpreter interpreter(elevated);
    return interpreter.run(parsed.script);
}
