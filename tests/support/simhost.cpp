#include "simhost.h"

#include "statefile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <csignal>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Takes no lock itself, so that editState() can read and write under a single one; every caller
// holds a StateLock. An unreadable state ends the test program through qFatal, so the dereference
// below is reached with a value.
QJsonObject readState(const QString &dir) {
    QString error;
    const std::optional<QJsonObject> state = winsim::readStateFile(dir, &error);
    if (!state)
        qFatal("SimHost: %s", qPrintable(error));
    return *state;
}

void writeState(const QString &dir, const QJsonObject &state) {
    if (!winsim::writeStateFile(dir, state))
        qFatal("SimHost: cannot write %s/state.json", qPrintable(dir));
}

} // namespace

namespace {

// A program's state (R, S, T, Z, ...) and its parent, from /proc; nothing when it is gone.
struct ProcessStatus {
    char state;
    qint64 parent;
};

std::optional<ProcessStatus> processStatus(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return std::nullopt;
    // pid (name) state ppid ...: the name may hold blanks, so read after its closing parenthesis
    const QByteArray line = stat.readAll();
    // For "42 (my tool) S 7 ..." the text after the last ") " is "S 7 ...", so field 0 is the
    // state and field 1 the parent. The last parenthesis counts because the name may contain one
    // too.
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 2 || fields.at(0).isEmpty())
        return std::nullopt;
    return ProcessStatus{fields.at(0).at(0), fields.at(1).toLongLong()};
}

// Whether the program holds the flock(2) lock of the file at path, as /proc/locks lists it:
// "1: FLOCK  ADVISORY  WRITE PID MAJOR:MINOR:INODE 0 EOF" (requests that wait have "->").
bool holdsLock(qint64 pid, const QString &path) {
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return false;
    QFile locks(QStringLiteral("/proc/locks"));
    if (!locks.open(QIODevice::ReadOnly))
        return false;
    // The blanks are simplified first, as the kernel pads its columns and the indexes below need
    // fixed places. In "1: FLOCK ADVISORY WRITE 812 08:01:4711 0 EOF" field 4 is the holder 812,
    // and the third part of field 5 is the inode 4711. A waiting request has "->" as field 1 and
    // so does not match.
    for (const QByteArray &line : locks.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() >= 6 && fields.at(1) == "FLOCK" && fields.at(4).toLongLong() == pid &&
            fields.at(5).split(':').value(2).toULongLong() == quint64(info.st_ino))
            return true;
    }
    return false;
}

} // namespace

QString SimHost::winsimPath() {
    return QStringLiteral(WINSIM_PATH);
}

SimHost::SimHost(Preset preset)
    : _dir(std::make_unique<QTemporaryDir>(QStringLiteral("/tmp/orvane-sim-XXXXXX"))) {
    if (!_dir->isValid())
        qFatal("SimHost: cannot create a temporary folder");
    QProcess init;
    init.start(winsimPath(), {QStringLiteral("init"), _dir->path(), QStringLiteral("--preset"),
                              _presetName(preset)});
    if (!init.waitForFinished(30000) || init.exitStatus() != QProcess::NormalExit ||
        init.exitCode() != 0)
        qFatal("SimHost: winsim init failed: %s", init.readAllStandardError().constData());
    editState([](QJsonObject &state) {
        state[QStringLiteral("windowSleepScale")] = 0;
        QJsonObject wsl = state.value(QStringLiteral("wsl")).toObject();
        wsl[QStringLiteral("coldStartSeconds")] = 0;
        state[QStringLiteral("wsl")] = wsl;
    });

    const QString dir = _dir->path();
    const QByteArray path = qgetenv("PATH");
    const QList<QPair<QByteArray, QByteArray>> variables = {
        {"ORVANE_SIM_STATE", QFile::encodeName(dir)},
        {"PATH", QFile::encodeName(dir + QStringLiteral("/bin")) +
                     (path.isEmpty() ? QByteArray() : ':' + path)},
        {"ORVANE_DRIVES_ROOT", QFile::encodeName(dir + QStringLiteral("/drives"))},
        {"USERPROFILE", "C:\\Users\\demo"},
        {"TEMP", "C:\\Users\\demo\\AppData\\Local\\Temp"},
        {"TMP", "C:\\Users\\demo\\AppData\\Local\\Temp"},
        {"APPDATA", "C:\\Users\\demo\\AppData\\Roaming"},
        {"LOCALAPPDATA", "C:\\Users\\demo\\AppData\\Local"},
        {"USERNAME", "demo"},
        // the simulated process token
        {"ORVANE_SIM_USER_SID", userSid().toUtf8()},
        // the simulated registry (the RunOnce key)
        {"ORVANE_REGISTRY_DIR", QFile::encodeName(dir + QStringLiteral("/registry"))},
        // the claims of the program's copies (one copy, one change at a time) of this PC alone,
        // so that tests running side by side do not meet
        {"ORVANE_INSTANCE_NAME",
         QStringLiteral("OrvaneGridloomSetup.%1").arg(QFileInfo(dir).fileName()).toUtf8()},
    };
    for (const auto &[name, value] : variables) {
        _savedEnvironment.append(
            {name, qEnvironmentVariableIsSet(name.constData()), qgetenv(name.constData())});
        qputenv(name.constData(), value);
    }
}

SimHost::~SimHost() {
    _restoreProcess();
}

QString SimHost::userSid() const {
    return state()
        .value(QStringLiteral("windowsUserSids"))
        .toObject()
        .value(QStringLiteral("demo"))
        .toString();
}

QString SimHost::stateDir() const {
    return _dir->path();
}

QJsonObject SimHost::state() const {
    winsim::StateLock lock(stateDir(), false);
    return readState(stateDir());
}

// Replaces the whole state. A change that a tool makes between a call of state() and this one is
// lost; editState() is the way to change a part.
void SimHost::setState(const QJsonObject &state) {
    winsim::StateLock lock(stateDir(), true);
    writeState(stateDir(), state);
}

// One lock spans the reading, the edit and the writing, so that no tool taking the same lock can
// change the state in between.
void SimHost::editState(const std::function<void(QJsonObject &)> &edit) {
    winsim::StateLock lock(stateDir(), true);
    QJsonObject state = readState(stateDir());
    edit(state);
    writeState(stateDir(), state);
}

// The old link goes first in both cases, because QFile::link() fails when the name exists;
// restoring a tool that is present thus works too. The target is relative and resolves within bin,
// so bin/wsl points at bin/.winsim.
void SimHost::setToolMissing(const QString &tool, bool missing) {
    const QString link = stateDir() + QStringLiteral("/bin/") + tool;
    QFile::remove(link);
    if (!missing && !QFile::link(QStringLiteral(".winsim"), link))
        qFatal("SimHost: cannot restore %s", qPrintable(link));
}

// The target is given with its full path here, because the link lies in the distribution's folder
// and not beside .winsim.
void SimHost::setNodeClientInstalled(bool installed) {
    const QString link = _defaultDistroDir() + QStringLiteral("/usr/local/bin/gridloom");
    QFile::remove(link);
    if (installed && !QFile::link(stateDir() + QStringLiteral("/bin/.winsim"), link))
        qFatal("SimHost: cannot install the node client at %s", qPrintable(link));
}

// holdCommands() counts its skipped commands from the start of the log, so clearing it while a
// hold is active starts that count anew.
void SimHost::clearLog() {
    QFile file(stateDir() + QStringLiteral("/log.jsonl"));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        qFatal("SimHost: cannot clear the log");
}

bool SimHost::holdCommand(qint64 pid) {
    if (_heldCommands.contains(pid))
        return true;
    // A tool stopped while it holds the state file's lock would stop every other tool, and the
    // test, at their next look at the state: it is stopped only outside the lock.
    const QString lock = stateDir() + QStringLiteral("/state.lock");
    // Each attempt stops the program and then looks at the lock, because a program still running
    // could take the lock just after a look. If it has the lock, it runs on for about a
    // millisecond before the next attempt.
    for (int attempt = 0; attempt < 1000; ++attempt) {
        std::optional<ProcessStatus> status = processStatus(pid);
        // A program that has ended but is not yet reaped shows as Z. The parent check keeps the
        // signal from a program that this process did not start, even if the number from the log
        // now belongs to it.
        if (!status || status->state == 'Z' || status->parent != qint64(::getpid()))
            return false;
        if (::kill(pid_t(pid), SIGSTOP) != 0)
            return false;
        // SIGSTOP takes effect a moment after kill() returns, so the state is polled every 100
        // microseconds, up to 1000 times or about a tenth of a second.
        for (int look = 0; look < 1000 && status && status->state != 'T' && status->state != 'Z';
             ++look) {
            QThread::usleep(100);
            status = processStatus(pid);
        }
        if (!status || status->state == 'Z')
            return false;
        if (!holdsLock(pid, lock)) {
            _heldCommands << pid;
            return true;
        }
        ::kill(pid_t(pid), SIGCONT);
        QThread::usleep(1000);
    }
    return false;
}

void SimHost::holdCommands(const Fault &selector, int skip) {
    _holdSelectors.append({selector, skip});
    // The commands wait by themselves too (a quick one could end before the timer below stops
    // it); only those that this process starts, as the timer stops only those.
    QJsonObject hold = selector.json();
    hold[QStringLiteral("skip")] = skip;
    hold[QStringLiteral("holder")] = qint64(::getpid());
    hold[QStringLiteral("id")] = ++_holdsMade;
    editState([&](QJsonObject &state) {
        QJsonArray holds = state.value(QStringLiteral("holds")).toArray();
        holds.append(hold);
        state[QStringLiteral("holds")] = holds;
    });
    if (_holdTimer)
        return;
    _holdTimer = std::make_unique<QTimer>();
    QObject::connect(_holdTimer.get(), &QTimer::timeout, [this] {
        const QList<SimLogEntry> entries = log();
        for (const auto &[selector, skip] : std::as_const(_holdSelectors)) {
            int selected = 0;
            for (const SimLogEntry &entry : entries) {
                if (selector.selects(entry) && selected++ >= skip)
                    holdCommand(entry.pid);
            }
        }
    });
    _holdTimer->start(10);
}

void SimHost::releaseCommands() {
    _holdTimer.reset();
    if (!_holdSelectors.isEmpty())
        editState([](QJsonObject &state) { state.remove(QStringLiteral("holds")); });
    _holdSelectors.clear();
    for (const qint64 pid : std::as_const(_heldCommands))
        ::kill(pid_t(pid), SIGCONT);
    _heldCommands.clear();
}

// "C:\\Users\\demo" becomes drives/c/Users/demo: the drive letter is put in lower case, the rest
// keeps its case. Just the length and the colon are checked.
QString SimHost::drivePath(const QString &windowsPath) const {
    if (windowsPath.size() < 2 || windowsPath.at(1) != QLatin1Char(':'))
        qFatal("SimHost: not a Windows path with a drive: %s", qPrintable(windowsPath));
    QString rest = windowsPath.mid(2);
    rest.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return stateDir() + QStringLiteral("/drives/") + windowsPath.at(0).toLower() + rest;
}

void SimHost::makeFolderUnwritable(const QString &windowsPath) const {
    const QString path = drivePath(windowsPath);
    // sysfs refuses every new file and folder, even root's; a link is removed as a link, so
    // the temporary folder's clean-up never reaches into it.
    if (QFileInfo(path).isDir() && !QFileInfo(path).isSymLink())
        QDir(path).removeRecursively();
    // Clears a file or the link of an earlier call; after the recursive removal nothing is left
    // and the result does not matter. The parent folder must exist, or the link cannot be made.
    QFile::remove(path);
    if (!QFile::link(QStringLiteral("/sys/kernel"), path))
        qFatal("SimHost: cannot make %s unwritable", qPrintable(path));
}

QString SimHost::userProfile() const {
    return QStringLiteral("C:\\Users\\demo");
}

void SimHost::restartWindows() {
    QProcess restart;
    restart.start(winsimPath(), {QStringLiteral("restart"), stateDir()});
    if (!restart.waitForFinished(30000) || restart.exitStatus() != QProcess::NormalExit ||
        restart.exitCode() != 0)
        qFatal("SimHost: winsim restart failed: %s", restart.readAllStandardError().constData());
}
