// The simulated host's Windows tools under Wine, through the bridge (bridge_protocol.h): installed
// in a Wine prefix as system32\wsl.exe, icacls.exe, attrib.exe and
// system32\WindowsPowerShell\v1.0\powershell.exe, it hands each invocation to the Linux build of
// the simulated host (winsim-bridge at ORVANE_BRIDGE_PORT) as the tool it was started as: its raw
// command line after the program name (GetCommandLineW, as wsl.exe reads it), its environment and
// its parent's process id. It writes the tool's output as it comes and exits with the tool's
// Windows exit code. Ended (TerminateProcess), it ends the tool: the connection goes with it.
//
// Under any other name it runs the Linux program that its arguments name, for the control calls
// of a test (`orvane-sim-bridge.exe /bin/ln -s TARGET LINK`).

#include "bridge_client.h"
#include "bridge_protocol.h"
#include "wincmdline.h"

#include <QByteArray>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>

#include <windows.h>

#include <tlhelp32.h>

#include <iterator>

namespace {

QString moduleFileName() {
    wchar_t buffer[MAX_PATH * 2];
    const DWORD size = GetModuleFileNameW(nullptr, buffer, DWORD(std::size(buffer)));
    return QString::fromWCharArray(buffer, int(size));
}

DWORD parentProcessId() {
    const DWORD own = GetCurrentProcessId();
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return 0;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    DWORD parent = 0;
    for (BOOL more = Process32FirstW(snapshot, &entry); more;
         more = Process32NextW(snapshot, &entry)) {
        if (entry.th32ProcessID == own) {
            parent = entry.th32ParentProcessID;
            break;
        }
    }
    CloseHandle(snapshot);
    return parent;
}

QJsonObject environmentBlock() {
    QJsonObject environment;
    wchar_t *block = GetEnvironmentStringsW();
    if (!block)
        return environment;
    for (const wchar_t *entry = block; *entry; entry += wcslen(entry) + 1) {
        const QString text = QString::fromWCharArray(entry);
        // "=C:=C:\..." entries hold the drives' current folders
        const qsizetype equals = text.indexOf(QLatin1Char('='), 1);
        if (equals > 0)
            environment.insert(text.left(equals), text.mid(equals + 1));
    }
    FreeEnvironmentStringsW(block);
    return environment;
}

void writeAll(DWORD which, const QByteArray &bytes) {
    const HANDLE handle = GetStdHandle(which);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE)
        return;
    qsizetype done = 0;
    while (done < bytes.size()) {
        DWORD written = 0;
        if (!WriteFile(handle, bytes.constData() + done, DWORD(bytes.size() - done), &written,
                       nullptr) ||
            written == 0)
            return;
        done += qsizetype(written);
    }
}

} // namespace

int main() {
    QString tool = QFileInfo(moduleFileName()).completeBaseName().toLower();
    const QString commandLine = winArgumentText(QString::fromWCharArray(GetCommandLineW()));
    QJsonObject request;
    if (tool == QLatin1String("wsl") || tool == QLatin1String("powershell") ||
        tool == QLatin1String("icacls") || tool == QLatin1String("attrib")) {
        request[QStringLiteral("tool")] = tool;
        request[QStringLiteral("commandLine")] = commandLine;
    } else {
        request[QStringLiteral("argv")] =
            QJsonArray::fromStringList(winSplitCommandLine(commandLine));
    }
    request[QStringLiteral("env")] = environmentBlock();
    request[QStringLiteral("parentPid")] = qint64(parentProcessId());

    QString error;
    const std::optional<std::uint32_t> code = winsim::bridge::run(
        request,
        [](char kind, const QByteArray &bytes) {
            writeAll(kind == winsim::bridge::kStandardOutput ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE,
                     bytes);
        },
        &error);
    if (!code) {
        writeAll(STD_ERROR_HANDLE, "orvane-sim-bridge: " + error.toUtf8() + '\n');
        ExitProcess(winsim::bridge::kCrashExitCode);
    }
    ExitProcess(*code);
}
