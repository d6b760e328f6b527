// The visible windows of the simulated Windows: Start-Process runs a simulated tool as a child
// process, and unless -NoNewWindow that child is a window of its own whose output, between a
// header line and (with -Wait, or when Wait-Process sees it end) a closing line with its exit
// code, goes to the state folder's console.log.
//
// Each started process leads a process group of its own, which stands for the job object that
// Windows PowerShell's -Wait puts it in: its descendants stay in it (wsl's wslhost.exe, and so
// every Linux process started in that session). -Wait waits for the whole group; -PassThru
// hands out the process, and Wait-Process waits for that one process alone.

#include "pwsh_cmdlets.h"
#include "simcore.h"
#include "wincmdline.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

#include <cerrno>
#include <csignal>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace winsim::powershell {

namespace {

// The processes that Start-Process -PassThru handed out, by process id, with whether each is a
// window. They are never deleted: a process not waited for runs on after this PowerShell ends.
struct Started {
    QProcess *process = nullptr;
    bool window = false;
};
QHash<qint64, Started> &startedProcesses() {
    static QHash<qint64, Started> started;
    return started;
}

void appendConsole(const QString &text) {
    QFile file(statePath(u"console.log"_qs));
    if (file.open(QIODevice::WriteOnly | QIODevice::Append))
        file.write(text.toUtf8());
}

// What an elevated process gets: its account's environment afresh, none of its caller's
// variables, plus the simulator's plumbing. The account is the signed-in user's (state.json's
// userEnvironment) on an administrator's PC; on a standard user's PC (state.elevationAccount
// set) it is the administrator's whose password the prompt asked for: the same environment with
// that account's name and profile folder, and the simulated token ORVANE_SIM_ACCOUNT naming it.
QProcessEnvironment elevatedEnvironment() {
    QProcessEnvironment env;
    const QJsonObject state = readState();
    const QJsonObject user = state.value(u"userEnvironment").toObject();
    const QString signedIn = user.value(u"USERNAME").toString();
    const QString account = state.value(u"elevationAccount").toString();
    const bool other = !account.isEmpty() && account.compare(signedIn, Qt::CaseInsensitive) != 0;
    const QString profile = u"C:\\Users\\"_qs + signedIn;
    for (auto it = user.begin(); it != user.end(); ++it) {
        QString value = it.value().toString();
        if (other && it.key() == u"USERNAME"_qs)
            value = account;
        else if (other && value.startsWith(profile, Qt::CaseInsensitive))
            value = u"C:\\Users\\"_qs + account + value.mid(profile.size());
        env.insert(it.key(), value);
    }
    if (other)
        env.insert(u"ORVANE_SIM_ACCOUNT"_qs, account);
    env.insert(u"ORVANE_SIM_STATE"_qs, stateDir());
    env.insert(u"ORVANE_DRIVES_ROOT"_qs, statePath(u"drives"_qs));
    env.insert(u"PATH"_qs, statePath(u"bin"_qs) +
                               u":/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"_qs);
    // how the host finds its libraries, if it needs telling
    if (qEnvironmentVariableIsSet("LD_LIBRARY_PATH"))
        env.insert(u"LD_LIBRARY_PATH"_qs, qEnvironmentVariable("LD_LIBRARY_PATH"));
    return env;
}

// The line that ends a window's part of console.log.
QString closingLine(const QProcess &process) {
    return u"=== window closed, exit code %1 ===\n"_qs.arg(
        process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1);
}

// An elevated process starts in C:\Windows\System32, whatever folder its caller is in.
QString system32() {
    const QString folder = statePath(u"drives/c/Windows/System32"_qs);
    QDir().mkpath(folder);
    return folder;
}

} // namespace

void startProcess(const Bound &b, const QList<Value> &, QList<Value> &output, bool callerElevated) {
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
    // the job: a process group of its own, which its descendants inherit
    process.setChildProcessModifier([] { ::setpgid(0, 0); });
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
    const bool wait = b.on(u"Wait"_qs);
    const bool passThru = b.on(u"PassThru"_qs);
    if (!wait && !passThru) {
        if (!process.startDetached())
            throw CmdletError{process.errorString()};
        return;
    }
    // -Wait: the job's processes whose parents end come to this PowerShell, which reaps them
    if (wait)
        ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    QProcess *started = passThru ? new QProcess : &process;
    if (passThru) {
        started->setProgram(process.program());
        started->setArguments(process.arguments());
        started->setProcessEnvironment(process.processEnvironment());
        started->setWorkingDirectory(process.workingDirectory());
        started->setStandardInputFile(QProcess::nullDevice());
        started->setChildProcessModifier([] { ::setpgid(0, 0); });
        if (window) {
            started->setStandardOutputFile(console, QIODevice::Append);
            started->setStandardErrorFile(console, QIODevice::Append);
        } else {
            started->setProcessChannelMode(QProcess::ForwardedChannels);
        }
    }
    started->start();
    if (!started->waitForStarted(-1))
        throw CmdletError{started->errorString()};
    const qint64 pid = started->processId();
    if (passThru) {
        startedProcesses().insert(pid, Started{started, window});
        const QString name = QFileInfo(filePath).completeBaseName();
        output << Value::objectOf(
            QJsonObject{{u"Id"_qs, double(pid)}, {u"ProcessName"_qs, name}, {u"Name"_qs, name}},
            u"System.Diagnostics.Process (%1)"_qs.arg(name));
    }
    if (!wait)
        return;
    started->waitForFinished(-1);
    if (window)
        appendConsole(closingLine(*started));
    // The window has closed; the job ends when its last process does (the node that a start
    // left running in the session, until it stops or its distribution does).
    while (::kill(-pid_t(pid), 0) == 0 || errno == EPERM) {
        while (::waitpid(-pid_t(pid), nullptr, WNOHANG) > 0) {
        }
        sleepMs(50);
    }
}

void waitProcess(const Bound &b, const QList<Value> &input, QList<Value> &, bool) {
    if (b.has(u"InputObject"_qs))
        throw CmdletError{u"-InputObject is not simulated: pipe the process in "
                          "(Start-Process -PassThru | Wait-Process)"_qs};
    QList<qint64> ids;
    for (const Value &v : input) {
        const Value id = member(v, u"Id"_qs);
        if (id.kind != Value::Kind::Number)
            throw CmdletError{u"The input object cannot be bound to any parameters for the "
                              "command either because the command does not take pipeline input "
                              "or the input and its properties do not match any of the "
                              "parameters that take pipeline input."_qs};
        ids << qint64(id.number);
    }
    if (b.has(u"Id"_qs)) {
        bool ok = false;
        const qint64 id = b.value(u"Id"_qs).toLongLong(&ok);
        if (!ok)
            throw CmdletError{u"Cannot bind parameter 'Id'. Cannot convert value \"%1\" to "
                              "type \"System.Int32\"."_qs.arg(b.value(u"Id"_qs))};
        // by its id: a process that is gone is not found
        if (!startedProcesses().contains(id) && ::kill(pid_t(id), 0) != 0 && errno == ESRCH)
            throw CmdletError{u"Cannot find a process with the process identifier %1."_qs.arg(id)};
        ids << id;
    }
    // Each process alone, not its job: one that has ended already ends the wait at once.
    for (const qint64 id : ids) {
        const Started started = startedProcesses().value(id);
        if (started.process) {
            if (started.process->state() != QProcess::NotRunning) {
                started.process->waitForFinished(-1);
                if (started.window)
                    appendConsole(closingLine(*started.process));
            }
            continue;
        }
        while (::kill(pid_t(id), 0) == 0 || errno == EPERM)
            sleepMs(50);
    }
}

} // namespace winsim::powershell
