// The Windows side of the simulated host. Installed in the Wine prefix where the application
// looks for the real tools (system32\wsl.exe, icacls.exe, attrib.exe and
// system32\WindowsPowerShell\v1.0\powershell.exe), it answers as the tool it was started as.
//
// It reads its raw command line with GetCommandLineW, as wsl.exe does, logs it with the argument
// list that the Windows rules split from it, its process id and, for wsl, the raw tail that wsl
// would hand to the Linux shell; then it answers from the state folder named by ORVANE_SIM_STATE
// (see README.md):
//
//   state.json  {"answers": [{"tool": "wsl", "args": "--status", "argv": ["--status"],
//                             "argvPrefix": ["--status"], "tail": "...",
//                             "delayMs": 0, "exitCode": 0,
//                             "stdout": "...", "stdoutEncoding": "ansi" | "utf8" | "utf16le" |
//                                                                "wsl" | "hex",
//                             "stderr": "...", "stderrEncoding": (the same),
//                             "hang": false, "argsContains": "...",
//                             "after": {"tool": "powershell", "argv": [...]}}, ...]}
//
// The first answer whose tool matches and whose "args" (the raw text after the program name),
// "argv" (the arguments that the Windows rules split from it) and "tail" (the wsl tail) equal the
// invocation's, and whose "argvPrefix" starts those arguments, where given, decides; without one
// the tool exits with 0 and prints nothing. "delayMs" waits before anything is written (a cold
// start of WSL, a slow answer). The encoding "wsl" is the one wsl.exe writes into a pipe: UTF-16LE
// without a byte-order mark, or UTF-8 when WSL_UTF8 is "1" in the tool's own environment. Exit
// codes are Windows exit codes: -1 exits with 0xFFFFFFFF. "hang" writes the answer and then never
// ends. "argsContains" matches when the raw text holds that text (a path that differs from PC to
// PC around it). "after" holds a pattern of the same match fields, "tool" among them: the answer
// holds only once an earlier invocation in log.jsonl matched it (the answer after a window that
// installed something).

#include "wincmdline.h"

#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <windows.h>

#include <algorithm>

namespace {

QString moduleFileName() {
    wchar_t buffer[MAX_PATH * 2];
    const DWORD size = GetModuleFileNameW(nullptr, buffer, DWORD(std::size(buffer)));
    return QString::fromWCharArray(buffer, int(size));
}

// The part of wsl's raw argument text that it hands to the Linux shell unchanged: wsl takes its
// own options off the front, each token ending at the next blank (quotes are not honoured there).
// Empty for a management command (--status, --list, ...) and for --exec.
QString wslShellTail(const QString &text) {
    static const QStringList withValue = {QStringLiteral("-u"), QStringLiteral("--user"),
                                          QStringLiteral("-d"), QStringLiteral("--distribution"),
                                          QStringLiteral("--cd")};
    qsizetype i = 0;
    auto nextToken = [&]() {
        while (i < text.size() && text.at(i) == QLatin1Char(' ')) {
            ++i;
        }
        const qsizetype start = i;
        while (i < text.size() && text.at(i) != QLatin1Char(' ')) {
            ++i;
        }
        return text.mid(start, i - start);
    };
    while (i < text.size()) {
        while (i < text.size() && text.at(i) == QLatin1Char(' ')) {
            ++i;
        }
        const qsizetype tokenStart = i;
        const QString token = nextToken();
        if (token.isEmpty()) {
            break;
        }
        if (withValue.contains(token)) {
            nextToken();
            continue;
        }
        if (token == QLatin1String("--")) {
            while (i < text.size() && text.at(i) == QLatin1Char(' ')) {
                ++i;
            }
            return text.mid(i);
        }
        if (token.startsWith(QLatin1Char('-'))) {
            return {}; // a management command or --exec: no shell
        }
        return text.mid(tokenStart);
    }
    return {};
}

QString stateDir() {
    return qEnvironmentVariable("ORVANE_SIM_STATE");
}

void appendLog(const QJsonObject &entry) {
    QFile log(stateDir() + QStringLiteral("\\log.jsonl"));
    // One write per line on a file opened for appending, so that lines never interleave.
    if (log.open(QIODevice::WriteOnly | QIODevice::Append)) {
        log.write(QJsonDocument(entry).toJson(QJsonDocument::Compact) + '\n');
    }
}

QJsonObject readState() {
    QFile file(stateDir() + QStringLiteral("\\state.json"));
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return QJsonDocument::fromJson(file.readAll()).object();
}

QString environmentVariable(const wchar_t *name) {
    wchar_t buffer[32768];
    const DWORD size = GetEnvironmentVariableW(name, buffer, DWORD(std::size(buffer)));
    return size < std::size(buffer) ? QString::fromWCharArray(buffer, int(size)) : QString();
}

QByteArray encode(const QString &text, QString encoding) {
    if (encoding == QLatin1String("wsl")) {
        // wsl.exe switches its output to UTF-8 only for exactly WSL_UTF8=1.
        encoding = environmentVariable(L"WSL_UTF8") == QLatin1String("1")
                       ? QStringLiteral("utf8")
                       : QStringLiteral("utf16le");
    }
    if (encoding == QLatin1String("utf16le")) {
        return QByteArray(reinterpret_cast<const char *>(text.utf16()), text.size() * 2);
    }
    if (encoding == QLatin1String("utf8")) {
        return text.toUtf8();
    }
    if (encoding == QLatin1String("hex")) {
        return QByteArray::fromHex(text.toLatin1());
    }
    // The ANSI code page, as console programs of a GUI parent write it.
    const std::wstring wide = text.toStdWString();
    const int size =
        WideCharToMultiByte(CP_ACP, 0, wide.data(), int(wide.size()), nullptr, 0, nullptr, nullptr);
    QByteArray bytes(size, Qt::Uninitialized);
    WideCharToMultiByte(CP_ACP, 0, wide.data(), int(wide.size()), bytes.data(), size, nullptr,
                        nullptr);
    return bytes;
}

void writeAll(DWORD which, const QByteArray &bytes) {
    const HANDLE handle = GetStdHandle(which);
    qsizetype done = 0;
    while (done < bytes.size()) {
        DWORD written = 0;
        if (!WriteFile(handle, bytes.constData() + done, DWORD(bytes.size() - done), &written,
                       nullptr) ||
            written == 0) {
            return;
        }
        done += written;
    }
}

bool startsWith(const QJsonArray &args, const QJsonArray &prefix) {
    if (prefix.size() > args.size()) {
        return false;
    }
    for (qsizetype i = 0; i < prefix.size(); ++i) {
        if (args.at(i) != prefix.at(i)) {
            return false;
        }
    }
    return true;
}

// One invocation as the log records it.
struct Invocation {
    QString tool;
    QString text; // the raw text after the program name
    QJsonArray args;
    QString tail;
};

// Whether the pattern's match fields (those of an answer) all hold for the invocation.
bool matches(const QJsonObject &pattern, const Invocation &invocation) {
    if (pattern.value(QStringLiteral("tool")).toString() != invocation.tool) {
        return false;
    }
    if (pattern.contains(QStringLiteral("args")) &&
        pattern.value(QStringLiteral("args")).toString() != invocation.text) {
        return false;
    }
    if (pattern.contains(QStringLiteral("argsContains")) &&
        !invocation.text.contains(pattern.value(QStringLiteral("argsContains")).toString())) {
        return false;
    }
    if (pattern.contains(QStringLiteral("argv")) &&
        pattern.value(QStringLiteral("argv")).toArray() != invocation.args) {
        return false;
    }
    if (pattern.contains(QStringLiteral("argvPrefix")) &&
        !startsWith(invocation.args, pattern.value(QStringLiteral("argvPrefix")).toArray())) {
        return false;
    }
    if (pattern.contains(QStringLiteral("tail")) &&
        pattern.value(QStringLiteral("tail")).toString() != invocation.tail) {
        return false;
    }
    return true;
}

// The invocations logged before this one, oldest first.
QList<Invocation> earlierInvocations() {
    QList<Invocation> earlier;
    QFile log(stateDir() + QStringLiteral("\\log.jsonl"));
    if (!log.open(QIODevice::ReadOnly)) {
        return earlier;
    }
    for (const QByteArray &line : log.readAll().split('\n')) {
        const QJsonObject entry = QJsonDocument::fromJson(line).object();
        if (!entry.isEmpty()) {
            earlier.append({entry.value(QStringLiteral("tool")).toString(),
                            entry.value(QStringLiteral("argumentText")).toString(),
                            entry.value(QStringLiteral("args")).toArray(),
                            entry.value(QStringLiteral("tail")).toString()});
        }
    }
    return earlier;
}

} // namespace

int main() {
    const QString commandLine = QString::fromWCharArray(GetCommandLineW());
    const QString image = moduleFileName();
    const QString tool = QFileInfo(image).completeBaseName().toLower();
    const QString text = winArgumentText(commandLine);
    const QString tail = tool == QLatin1String("wsl") ? wslShellTail(text) : QString();

    // The argument list by the Windows rules, as the real Windows splits it.
    QJsonArray args;
    int count = 0;
    if (LPWSTR *argv = CommandLineToArgvW(GetCommandLineW(), &count)) {
        for (int i = 1; i < count; ++i) {
            args.append(QString::fromWCharArray(argv[i]));
        }
        LocalFree(argv);
    }

    QJsonObject entry{
        {QStringLiteral("tool"), tool},
        {QStringLiteral("image"), image},
        {QStringLiteral("commandLine"), commandLine},
        {QStringLiteral("argumentText"), text},
        {QStringLiteral("args"), args},
        {QStringLiteral("pid"), qint64(GetCurrentProcessId())},
        {QStringLiteral("time"), QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs)}};
    if (tool == QLatin1String("wsl")) {
        entry.insert(QStringLiteral("tail"), tail);
    }
    // What ran before, read before this invocation is logged.
    const QList<Invocation> earlier = earlierInvocations();
    appendLog(entry);

    const Invocation invocation{tool, text, args, tail};
    const QJsonArray answers = readState().value(QStringLiteral("answers")).toArray();
    for (const QJsonValue &value : answers) {
        const QJsonObject answer = value.toObject();
        if (!matches(answer, invocation)) {
            continue;
        }
        if (answer.contains(QStringLiteral("after"))) {
            const QJsonObject after = answer.value(QStringLiteral("after")).toObject();
            if (std::none_of(earlier.cbegin(), earlier.cend(),
                             [&](const Invocation &ran) { return matches(after, ran); })) {
                continue;
            }
        }
        if (const int delay = answer.value(QStringLiteral("delayMs")).toInt(0); delay > 0) {
            Sleep(DWORD(delay));
        }
        writeAll(STD_OUTPUT_HANDLE,
                 encode(answer.value(QStringLiteral("stdout")).toString(),
                        answer.value(QStringLiteral("stdoutEncoding")).toString()));
        writeAll(STD_ERROR_HANDLE,
                 encode(answer.value(QStringLiteral("stderr")).toString(),
                        answer.value(QStringLiteral("stderrEncoding")).toString()));
        if (answer.value(QStringLiteral("hang")).toBool()) {
            Sleep(INFINITE);
        }
        ExitProcess(UINT(answer.value(QStringLiteral("exitCode")).toInt(0)));
    }
    return 0;
}
