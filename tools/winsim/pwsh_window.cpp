// The visible windows of the simulated Windows: Start-Process runs a simulated tool as a child
// process, and unless -NoNewWindow that child is a window of its own whose output, between a
// header line and (with -Wait) a closing line with its exit code, goes to the state folder's
// console.log.

#include "pwsh_cmdlets.h"
#include "simcore.h"
#include "wincmdline.h"

#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

namespace winsim::powershell {

namespace {

void appendConsole(const QString &text) {
    QFile file(statePath(u"console.log"_qs));
    if (file.open(QIODevice::WriteOnly | QIODevice::Append))
        file.write(text.toUtf8());
}

// What an elevated process gets: the signed-in user's environment afresh (state.json's
// userEnvironment), none of its caller's variables, plus the simulator's plumbing.
QProcessEnvironment elevatedEnvironment() {
    QProcessEnvironment env;
    const QJsonObject user = readState().value(u"userEnvironment").toObject();
    for (auto it = user.begin(); it != user.end(); ++it)
        env.insert(it.key(), it.value().toString());
    env.insert(u"ORVANE_SIM_STATE"_qs, stateDir());
    env.insert(u"ORVANE_DRIVES_ROOT"_qs, statePath(u"drives"_qs));
    env.insert(u"PATH"_qs, statePath(u"bin"_qs) +
                               u":/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"_qs);
    // how the host finds its libraries, if it needs telling
    if (qEnvironmentVariableIsSet("LD_LIBRARY_PATH"))
        env.insert(u"LD_LIBRARY_PATH"_qs, qEnvironmentVariable("LD_LIBRARY_PATH"));
    return env;
}

// An elevated process starts in C:\Windows\System32, whatever folder its caller is in.
QString system32() {
    const QString folder = statePath(u"drives/c/Windows/System32"_qs);
    QDir().mkpath(folder);
    return folder;
}

} // namespace

void startProcess(const Bound &b, const QList<Value> &, QList<Value> &, bool callerElevated) {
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
    bool elevated = callerElevated;
    if (b.has(u"Verb"_qs)) {
        if (b.value(u"Verb"_qs).compare(u"RunAs"_qs, Qt::CaseInsensitive) != 0)
            throw CmdletError{u"This command cannot be run completely because the system "
                              "cannot find all the information required."_qs};
        if (readState().value(u"elevation").toString() == u"decline"_qs)
            throw CmdletError{u"This command cannot be run due to the error: The operation "
                              "was canceled by the user."_qs};
        writeFilesDuringElevationPrompt();
        elevated = true;
    }
    const QString argumentText = b.value(u"ArgumentList"_qs);
    QProcess process;
    process.setProgram(program);
    process.setArguments(winSplitCommandLine(argumentText));
    // -Verb RunAs: a fresh environment and System32, as the elevation gives them; without it
    // the child inherits the caller's environment and folder
    const bool runAs = b.has(u"Verb"_qs);
    QProcessEnvironment env =
        runAs ? elevatedEnvironment() : QProcessEnvironment::systemEnvironment();
    if (runAs)
        process.setWorkingDirectory(system32());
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

} // namespace winsim::powershell
