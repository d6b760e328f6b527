/*
 * Gives the simulated tools their common ground: the state folder with its state.json, the log of
 * invocations, scripted faults and holds, and the folder trees that stand for distributions. Paths
 * start from stateDir, which finds the folder once per process. State goes through readState or,
 * for changes, editState, and both show it as the process's account sees it. A tool must call
 * appendLog before applyFaults, because a hold selects a command by counting its entry in the log.
 * applyFaults then either returns, so that the tool carries on, or ends the process itself.
 */
#include "simcore.h"

#include "statefile.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

namespace winsim {

// ensureDistroTree links these names in a distribution's .stubs folder, all to the one simulator
// executable. It passes over gridloom, whose link setNodeClientLink makes and removes.
const QStringList kDistroStubs = {"gridloom",    "sudo",      "apt",   "apt-get",
                                  "apt-cache",   "apt-mark",  "curl",  "gpg",
                                  "dbus-launch", "systemctl", "sleep", "cp"};
const QStringList kWindowsTools = {"wsl", "powershell", "icacls", "attrib"};

// Loops because write may take only part of the bytes, as it can on a pipe. An interrupted call is
// tried again; after another error the rest is dropped and the caller is not told.
void writeAll(int fd, const QByteArray &bytes) {
    const char *p = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, size_t(left));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        p += n;
        left -= n;
    }
}

void writeText(int fd, const QString &text) {
    writeAll(fd, text.toUtf8());
}

// Low byte first and no byte order mark: U+20AC becomes AC 20. A character outside the basic plane
// is two QChars, so its surrogates go out as two units in order.
QByteArray utf16le(const QString &text) {
    QByteArray out;
    out.reserve(text.size() * 2);
    for (const QChar c : text) {
        out.append(char(c.unicode() & 0xff));
        out.append(char(c.unicode() >> 8));
    }
    return out;
}

// Callers count on this not returning: stateDir, for one, has nothing to return after it.
// std::exit runs the exit handlers but not the destructors of the callers' local objects.
void fail(const QString &message, int exitCode) {
    writeText(2, u"winsim: "_qs + message + u'\n');
    std::exit(exitCode);
}

static bool isStateDir(const QString &dir) {
    return !dir.isEmpty() && QFileInfo::exists(dir + u"/state.json"_qs);
}

QString stateDir() {
    static QString cached;
    // The first answer holds for the life of the process, so a later change of ORVANE_SIM_STATE
    // has no effect.
    if (!cached.isEmpty())
        return cached;
    const QString fromEnv = qEnvironmentVariable("ORVANE_SIM_STATE");
    if (isStateDir(fromEnv)) {
        cached = fromEnv;
        return cached;
    }
    // DIR/bin/.winsim: the parent of the folder that holds the executable
    const QString exe = QFileInfo(u"/proc/self/exe"_qs).canonicalFilePath();
    // The link is resolved first, so a tool started through a stub link still finds the real
    // executable: /tmp/s/bin/.winsim gives /tmp/s/bin, then /tmp/s.
    const QString fromExe = QFileInfo(QFileInfo(exe).absolutePath()).absolutePath();
    if (isStateDir(fromExe)) {
        cached = fromExe;
        return cached;
    }
    fail(u"no simulated host found: set ORVANE_SIM_STATE to a folder made by 'winsim init'"_qs);
}

QString statePath(const QString &relative) {
    return stateDir() + u'/' + relative;
}

// The parts of state.json that each account has for itself; the other keys are shared by all
// accounts. The two view functions below both walk this list, so a key added here is swapped in
// and put back alike.
const QStringList kPerUserKeys = {u"distros"_qs, u"node"_qs};

// Empty means the signed-in user, for whom the state is used as it stands. Start-Process sets the
// variable for an elevated child of another account, and that child's own children inherit it.
QString processAccount() {
    return qEnvironmentVariable("ORVANE_SIM_ACCOUNT");
}

namespace {

// This key exists only in the state held in memory, between entering and leaving a view. An edit
// must leave it alone, since leaveAccountView restores the signed-in user's values from it.
constexpr char kSignedInUserKeys[] = "signedInUserWhileViewed";

// Another account's view: its per-user values in their places, the signed-in user's kept aside.
void enterAccountView(QJsonObject &state, const QString &account) {
    if (account.isEmpty())
        return;
    const QJsonObject own = state.value(u"accounts").toObject().value(account).toObject();
    QJsonObject signedIn;
    for (const QString &key : kPerUserKeys) {
        if (state.contains(key))
            signedIn[key] = state.value(key);
        // Removed even if the account has no value of its own, so that the signed-in user's value
        // does not show through. An account without distros sees none, although the signed-in user
        // may have some.
        state.remove(key);
        if (own.contains(key))
            state[key] = own.value(key);
    }
    state[QLatin1String(kSignedInUserKeys)] = signedIn;
}

// The reverse of enterAccountView, to be called with the same account. A missing key is carried
// over as well: if the edit removed node, it goes from the account's values, while the signed-in
// user's node comes back.
void leaveAccountView(QJsonObject &state, const QString &account) {
    if (account.isEmpty())
        return;
    QJsonObject accounts = state.value(u"accounts").toObject();
    QJsonObject own = accounts.value(account).toObject();
    const QJsonObject signedIn = state.value(QLatin1String(kSignedInUserKeys)).toObject();
    for (const QString &key : kPerUserKeys) {
        own.remove(key);
        if (state.contains(key))
            own[key] = state.value(key);
        state.remove(key);
        if (signedIn.contains(key))
            state[key] = signedIn.value(key);
    }
    accounts[account] = own;
    state[u"accounts"] = accounts;
    state.remove(QLatin1String(kSignedInUserKeys));
}

// Takes no lock itself; readState and editState hold theirs around it. A state that cannot be read
// ends the process, so callers need not check.
QJsonObject readStateUnlocked() {
    QString error;
    const std::optional<QJsonObject> state = readStateFile(stateDir(), &error);
    if (!state)
        fail(error);
    return *state;
}

} // namespace

// The result is a copy in the account's view. Changing it does not change state.json; that takes
// editState.
QJsonObject readState() {
    StateLock lock(stateDir(), false);
    QJsonObject state = readStateUnlocked();
    enterAccountView(state, processAccount());
    return state;
}

std::optional<QJsonObject> tryReadState() {
    // state.json is replaced by a rename: a read without the lock sees one whole version
    QString error;
    std::optional<QJsonObject> state = readStateFile(stateDir(), &error);
    // Unlike readState, a failed read is handed back as an empty optional, which lets a polling
    // process outlive it.
    if (state)
        enterAccountView(*state, processAccount());
    return state;
}

// Reading, editing and writing happen under one lock, so that an edit made by another process in
// between cannot be lost. The callback should work on the state it is given, not on one read
// earlier.
QJsonObject editState(const std::function<void(QJsonObject &)> &edit) {
    StateLock lock(stateDir(), true);
    QJsonObject state = readStateUnlocked();
    const QString account = processAccount();
    enterAccountView(state, account);
    edit(state);
    // The file gets a copy with the account's values moved back under accounts, while the caller
    // gets the state still in the account's view.
    QJsonObject written = state;
    leaveAccountView(written, account);
    if (!writeStateFile(stateDir(), written))
        fail(u"cannot write state.json"_qs);
    return state;
}

void appendLog(const QString &tool, const QStringList &args) {
    QJsonObject entry;
    entry[u"tool"] = tool;
    entry[u"args"] = QJsonArray::fromStringList(args);
    entry[u"cwd"] = QDir::currentPath();
    entry[u"pid"] = qint64(::getpid());
    entry[u"time"] = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
    // Compact JSON has no line breaks of its own, so each entry is exactly one line, which is how
    // selectedUpTo reads the log back.
    const QByteArray line = QJsonDocument(entry).toJson(QJsonDocument::Compact) + '\n';
    const int fd = ::open(QFile::encodeName(statePath(u"log.jsonl"_qs)).constData(),
                          O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    // A log that cannot be opened is passed over, and the tool runs on without an entry.
    if (fd < 0)
        return;
    // one write: appends of concurrent processes stay whole lines
    (void)!::write(fd, line.constData(), size_t(line.size()));
    ::close(fd);
}

void sleepMs(qint64 ms) {
    if (ms <= 0)
        return;
    // 1500 ms becomes 1 s and 500000000 ns. When a signal interrupts the sleep, nanosleep stores
    // the time left in ts, so the loop sleeps only the remainder.
    timespec ts{time_t(ms / 1000), long((ms % 1000) * 1000000)};
    while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

// pause returns after a handled signal, hence the loop; only a signal that ends the process gets
// out of it.
void hangForever() {
    for (;;)
        ::pause();
}

// Returns the child's process id to the parent, or 0 if the fork failed. The child never returns
// to the caller: it polls the state until keepRunning says no. As it stays in the process group,
// Start-Process -Wait goes on waiting for it.
qint64 leaveSessionProcess(const std::function<bool(const QJsonObject &)> &keepRunning) {
    const pid_t pid = ::fork();
    if (pid != 0)
        return pid > 0 ? qint64(pid) : 0;
    // the child: in this process group, with nothing of its parent's open
    const int null = ::open("/dev/null", O_RDWR);
    // Without this the child would hold the parent's output pipes open, and their reader would see
    // no end of file until the child ended.
    for (int fd = 0; fd < 3; ++fd)
        ::dup2(null, fd);
    for (int fd = 3; fd < 1024; ++fd)
        ::close(fd);
    for (;;) {
        sleepMs(100);
        const std::optional<QJsonObject> state = tryReadState();
        // A failed read alone does not end the child; a missing state.json or a refusal by
        // keepRunning does. _exit leaves out the exit handlers and the buffered output copied from
        // the parent, which would otherwise be written twice.
        if (!QFileInfo::exists(statePath(u"state.json"_qs)) || (state && !keepRunning(*state)))
            ::_exit(0);
    }
}

void scaledSleep(double seconds) {
    // With a scale of 0.1, 5 seconds last 500 ms; with 0 the call returns at once. Without the key
    // the time is real.
    const double scale = readState().value(u"windowSleepScale").toDouble(1.0);
    sleepMs(qint64(seconds * scale * 1000.0));
}

// Serves faults and holds alike. The tool must be equal; a condition that is absent does not
// restrict the match. args must equal the whole list, while argsPrefix ["a", "b"] matches a b c
// but not a alone.
static bool faultMatches(const QJsonObject &fault, const QString &tool, const QStringList &args) {
    if (fault.value(u"tool").toString() != tool)
        return false;
    // A used-up fault stays in the list with times at 0 and is skipped here. One without times
    // does not run out.
    if (fault.contains(u"times") && fault.value(u"times").toInt() <= 0)
        return false;
    if (fault.contains(u"args")) {
        QStringList wanted;
        for (const QJsonValue &v : fault.value(u"args").toArray())
            wanted << v.toString();
        if (wanted != args)
            return false;
    }
    if (fault.contains(u"argsPrefix")) {
        const QJsonArray prefix = fault.value(u"argsPrefix").toArray();
        if (prefix.size() > args.size())
            return false;
        for (qsizetype i = 0; i < prefix.size(); ++i) {
            if (prefix.at(i).toString() != args.at(i))
                return false;
        }
    }
    return true;
}

static qint64 windowsParentProcessId = 0;

void setWindowsParentProcessId(qint64 pid) {
    windowsParentProcessId = pid;
}

// The id set above takes precedence over the real parent's. waitWhileHeld compares the result with
// a hold's holder.
qint64 parentProcessId() {
    return windowsParentProcessId > 0 ? windowsParentProcessId : qint64(::getppid());
}

// How many logged invocations the hold selects, up to and including this process's own (the
// newest entry with its process id).
static int selectedUpTo(const QJsonObject &hold, const QString &tool) {
    QFile file(statePath(u"log.jsonl"_qs));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    // Process ids can be reused, so an older entry may carry this one too. Each later match
    // overwrites selectedAtOwn: if the selected entries have ids 10, 11, 10 and this process is
    // 10, the result is 3. It is 0 when no selected entry is its own.
    const qint64 own = ::getpid();
    int selected = 0;
    int selectedAtOwn = 0;
    while (!file.atEnd()) {
        const QJsonObject entry = QJsonDocument::fromJson(file.readLine()).object();
        QStringList args;
        for (const QJsonValue &v : entry.value(u"args").toArray())
            args << v.toString();
        if (faultMatches(hold, entry.value(u"tool").toString(), args)) {
            ++selected;
            if (entry.value(u"pid").toInteger() == own && entry.value(u"tool").toString() == tool)
                selectedAtOwn = selected;
        }
    }
    return selectedAtOwn;
}

// A test holds the commands it names (state.holds, SimHost::holdCommands): a command that its
// own process started, past the first `skip` that the hold selects, waits here, before it does
// anything, until the test lets it go by removing the hold. (The test also stops such commands
// from outside; a command that waits by itself cannot slip through before it is stopped.)
static void waitWhileHeld(const QString &tool, const QStringList &args) {
    const qint64 parent = parentProcessId();
    const auto holdOf = [&](const QJsonObject &state) -> QJsonValue {
        for (const QJsonValue &value : state.value(u"holds").toArray()) {
            const QJsonObject hold = value.toObject();
            // The log is read only once holder and command fit. With skip 2, the second selected
            // command counts 2 and passes, and the third counts 3 and waits; without skip the
            // first one waits already.
            if (hold.value(u"holder").toInteger() == parent && faultMatches(hold, tool, args) &&
                selectedUpTo(hold, tool) > hold.value(u"skip").toInt())
                return hold.value(u"id");
        }
        return QJsonValue();
    };
    // Whether to wait is decided once, here. After that only the presence of the hold's id
    // matters, so commands logged later do not change the outcome.
    const QJsonValue id = holdOf(readState());
    if (id.isUndefined())
        return;
    const auto stillHeld = [&id](const QJsonObject &state) {
        for (const QJsonValue &value : state.value(u"holds").toArray()) {
            if (value.toObject().value(u"id") == id)
                return true;
        }
        return false;
    };
    // The file is looked for first because readState ends the process when it cannot read the
    // state.
    while (QFileInfo::exists(statePath(u"state.json"_qs)) && stillHeld(readState()))
        sleepMs(10);
}

// Returns an empty object when no fault applies, else the fault, after which the tool does its
// normal work. A hang, a crash or a given outcome does not return. The steps go in a fixed order:
// delay, process left behind, hang, crash, flood, outcome.
QJsonObject applyFaults(const QString &tool, const QStringList &args,
                        const FaultTextEncoder &encode) {
    waitWhileHeld(tool, args);
    auto firstMatch = [&](const QJsonArray &faults) -> qsizetype {
        for (qsizetype i = 0; i < faults.size(); ++i) {
            if (faultMatches(faults.at(i).toObject(), tool, args))
                return i;
        }
        return -1;
    };
    const QJsonArray faults = readState().value(u"faults").toArray();
    const qsizetype index = firstMatch(faults);
    // Nothing matched in this first look, so state.json need not be rewritten.
    if (index < 0)
        return {};
    QJsonObject fault = faults.at(index).toObject();
    if (fault.contains(u"times")) {
        // count the use down; another process may have used it up meanwhile
        fault = {};
        // The choice is made again under the lock. If two processes race for a fault with times 1,
        // the first writes 0 and the second then finds no match, or a later fault in the list.
        editState([&](QJsonObject &state) {
            QJsonArray current = state.value(u"faults").toArray();
            const qsizetype i = firstMatch(current);
            if (i < 0)
                return;
            fault = current.at(i).toObject();
            // The second look may have found a fault without a count, which is used as it is. The
            // fault returned still shows the count from before this use.
            if (fault.contains(u"times")) {
                QJsonObject counted = fault;
                counted[u"times"] = fault.value(u"times").toInt() - 1;
                current[i] = counted;
                state[u"faults"] = current;
            }
        });
    }
    if (fault.isEmpty())
        return {};

    sleepMs(fault.value(u"delayMs").toInteger());
    if (fault.value(u"leavesProcess").toBool()) {
        // a background process of the session (a daemon that a package's set-up started), alive
        // while the distribution it ran in (else the default one) runs
        const QString distro = qEnvironmentVariable("WSL_DISTRO_NAME");
        // The name is captured by value. If the distribution has been removed, findDistro gives an
        // empty object, whose state is not Running, and the process ends.
        leaveSessionProcess([distro](const QJsonObject &state) {
            const QString name = distro.isEmpty() ? defaultDistroName(state) : distro;
            return findDistro(state, name).value(u"state").toString() == u"Running"_qs;
        });
    }
    if (fault.value(u"hang").toBool())
        hangForever();
    if (fault.value(u"crash").toBool()) {
        // The process must die by the signal, so that its parent sees a crash and not an exit
        // code. The limit of 0 prevents a core file, the default action undoes an installed
        // handler, and abort follows in case raise returns.
        const rlimit noCore{0, 0};
        ::setrlimit(RLIMIT_CORE, &noCore);
        std::signal(SIGSEGV, SIG_DFL);
        std::raise(SIGSEGV);
        std::abort();
    }
    // A flood: that many bytes of blank lines (in the tool's encoding) to each of standard output
    // and standard error, in turns of 64 KiB or more, so that a reader that drains one stream alone
    // blocks the tool as soon as the other pipe is full. Blank lines leave an answer read trimmed
    // or line by line as it was; the normal behaviour (or the given outcome) follows.
    const int faultExitCode = fault.value(u"exitCode").toInt(0) & 0xff;
    // The encoder is told the stream and the exit code, so the encoding may depend on both;
    // without one the text is UTF-8. The Base64 fields bypass it and are written as the raw bytes
    // they hold.
    const auto textBytes = [&encode, faultExitCode](int fd, const QString &text) {
        return encode ? encode(fd, text, faultExitCode) : text.toUtf8();
    };
    if (const qint64 flood = fault.value(u"floodBytes").toInteger(); flood > 0) {
        const QString line = QString(63, u' ') + u'\n';
        // A line is 64 characters, so a piece is 65536 bytes in UTF-8 and twice that in UTF-16.
        // The last piece is cut: a flood of 100000 bytes in UTF-8 is 65536 and then 34464 on each
        // stream.
        const QByteArray outPiece = textBytes(1, line).repeated(1024);
        const QByteArray errPiece = textBytes(2, line).repeated(1024);
        for (qint64 written = 0; written < flood; written += outPiece.size()) {
            const qint64 left = flood - written;
            writeAll(1, outPiece.left(qsizetype(qMin<qint64>(outPiece.size(), left))));
            writeAll(2, errPiece.left(qsizetype(qMin<qint64>(errPiece.size(), left))));
        }
    }
    // The presence of a key counts, not its value: exitCode 0 alone ends the tool with success and
    // no further output.
    const bool replacesOutcome = fault.contains(u"exitCode") || fault.contains(u"stdout") ||
                                 fault.contains(u"stderr") || fault.contains(u"stdoutBase64") ||
                                 fault.contains(u"stderrBase64");
    if (!replacesOutcome)
        return fault;
    writeAll(1, textBytes(1, fault.value(u"stdout").toString()));
    writeAll(1, QByteArray::fromBase64(fault.value(u"stdoutBase64").toString().toLatin1()));
    writeAll(2, textBytes(2, fault.value(u"stderr").toString()));
    writeAll(2, QByteArray::fromBase64(fault.value(u"stderrBase64").toString().toLatin1()));
    // An exit status has eight bits: -1 leaves as 255, and 256 as 0.
    std::exit(fault.value(u"exitCode").toInt(0) & 0xff);
}

namespace {

// The folder of this process's account's distributions under a state folder.
QString distrosFolder(const QString &stateDirectory) {
    // Another account's distributions lie under accounts/NAME/distros, so two accounts can each
    // have one of the same name without sharing files.
    const QString account = processAccount();
    return account.isEmpty() ? stateDirectory + u"/distros"_qs
                             : stateDirectory + u"/accounts/"_qs + account + u"/distros"_qs;
}

} // namespace

QString distroDir(const QString &name) {
    return distrosFolder(stateDir()) + u'/' + name;
}

// The name is compared with case. An unknown one gives an empty object, whose fields read as empty
// strings or false.
QJsonObject findDistro(const QJsonObject &state, const QString &name) {
    for (const QJsonValue &v : state.value(u"distros").toArray()) {
        if (v.toObject().value(u"name").toString() == name)
            return v.toObject();
    }
    return {};
}

// Empty when no distribution is marked as default; the first in the list does not stand in for it.
QString defaultDistroName(const QJsonObject &state) {
    for (const QJsonValue &v : state.value(u"distros").toArray()) {
        if (v.toObject().value(u"default").toBool())
            return v.toObject().value(u"name").toString();
    }
    return {};
}

QStringList presentDrives() {
    QStringList letters;
    const QDir drives(statePath(u"drives"_qs));
    for (const QString &entry : drives.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
        // Only folders named with a single lower-case letter are drives: c counts, C and data do
        // not.
        if (entry.size() == 1 && entry.at(0) >= u'a' && entry.at(0) <= u'z')
            letters << entry;
    }
    return letters;
}

QString distroStubDir(const QString &distroDirectory) {
    return distroDirectory + u"/.stubs"_qs;
}

QString nodeClientLink(const QString &distroDirectory) {
    return distroDirectory + u"/usr/local/bin/gridloom"_qs;
}

static bool makeLink(const QString &target, const QString &link) {
    // symlink fails if the name is taken, so an old link goes first. Removing it does not touch
    // what it points to, and the new target need not exist.
    QFile::remove(link);
    return ::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()) ==
           0;
}

bool setNodeClientLink(const QString &stateDirectory, const QString &distroDirectory, bool on) {
    const QString link = nodeClientLink(distroDirectory);
    // Switching off removes only a symbolic link. A plain file or nothing at that path is left as
    // it is and counts as success.
    if (!on)
        return !QFileInfo(link).isSymLink() || QFile::remove(link);
    return makeLink(stateDirectory + u"/bin/"_qs + QLatin1String(kSelfName), link);
}

bool copyFile(const QString &from, const QString &to) {
    // a plain copy: QFile::copy syncs every file to disk, which costs dearly on a busy machine
    QFile in(from);
    QFile out(to);
    if (!in.open(QIODevice::ReadOnly))
        return false;
    // Done only after the source has opened, so a missing source leaves the old copy in place. If
    // the destination is a symbolic link, removing it keeps the write from going through to the
    // file it points to.
    QFile::remove(to);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const QByteArray data = in.readAll();
    if (out.write(data) != data.size())
        return false;
    out.close();
    return out.setPermissions(in.permissions());
}

// Copies a host file or folder, keeping symbolic links as links.
static bool copyKeepingLinks(const QString &from, const QString &to) {
    const QFileInfo info(from);
    // Links must be tested first, because isDir and exists follow them and would treat a link as
    // its target.
    if (info.isSymLink()) {
        char target[4096];
        const ssize_t n = ::readlink(QFile::encodeName(from).constData(), target, sizeof target);
        // readlink adds no terminating zero, so the length is passed on. The target is kept as
        // text: a relative link then resolves from its new place, inside the copied tree.
        return n > 0 && makeLink(QFile::decodeName(QByteArray(target, n)), to);
    }
    if (info.isDir()) {
        if (!QDir().mkpath(to))
            return false;
        // Hidden brings in the dot files, and System the links whose target is missing.
        const QStringList entries = QDir(from).entryList(QDir::AllEntries | QDir::Hidden |
                                                         QDir::System | QDir::NoDotAndDotDot);
        for (const QString &entry : entries) {
            if (!copyKeepingLinks(from + u'/' + entry, to + u'/' + entry))
                return false;
        }
        return true;
    }
    if (!info.exists())
        return true; // nothing to copy on this host
    return copyFile(from, to);
}

static QString osRelease(const QString &name, const QString &versionId) {
    // Names beginning with Ubuntu in either case take the second form. For others the part before
    // the first hyphen serves: Debian-12 gives NAME Debian and ID debian. The version comes from
    // versionId, not from the name.
    if (!name.startsWith(u"Ubuntu"_qs, Qt::CaseInsensitive)) {
        const QString id = name.section(u'-', 0, 0).toLower();
        return u"NAME=\"%1\"\nID=%2\nVERSION_ID=\"%3\"\nPRETTY_NAME=\"%1 %3\"\n"_qs.arg(
            name.section(u'-', 0, 0), id, versionId);
    }
    return u"PRETTY_NAME=\"Ubuntu %1 LTS\"\nNAME=\"Ubuntu\"\nVERSION_ID=\"%1\"\n"
           "VERSION=\"%1 LTS\"\nID=ubuntu\nID_LIKE=debian\n"_qs.arg(versionId);
}

// Can be called again for a tree that exists: missing folders are created, but once os-release is
// there, the copies from the host's /etc and the stub links are not made anew. error may be null.
bool ensureDistroTree(const QString &stateDirectory, const QString &name, const QString &versionId,
                      QString *error) {
    const QString dir = distrosFolder(stateDirectory) + u'/' + name;
    auto failWith = [&](const QString &what) {
        if (error)
            *error = what;
        return false;
    };
    // etc/alternatives stays empty: the host's is mounted there, read-only, inside the namespace
    for (const char *sub :
         {"etc/alternatives", "etc/apt/sources.list.d", "etc/apt/trusted.gpg.d",
          "etc/modules-load.d", "root", "usr/local/bin", "usr/share/keyrings", "mnt", ".stubs"}) {
        if (!QDir().mkpath(dir + u'/' + QLatin1String(sub)))
            return failWith(u"cannot create "_qs + dir + u'/' + QLatin1String(sub));
    }
    if (QFileInfo::exists(dir + u"/etc/os-release"_qs)) {
        // the release follows the distribution's versionId in state.json
        QFile release(dir + u"/etc/os-release"_qs);
        // The contents are compared so that the file is rewritten only when the name or versionId
        // gives a different text.
        const QByteArray wanted = osRelease(name, versionId).toUtf8();
        if (release.open(QIODevice::ReadOnly) && release.readAll() == wanted)
            return true;
        release.close();
        if (!release.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            if (error)
                *error = u"cannot write os-release"_qs;
            return false;
        }
        release.write(wanted);
        return true;
    }
    QFile::setPermissions(dir + u"/root"_qs,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // what the host's programs need to run inside the distribution's /etc
    for (const char *item :
         {"passwd", "group", "nsswitch.conf", "ld.so.cache", "ld.so.conf", "ld.so.conf.d",
          "ld.so.preload", "hosts", "host.conf", "localtime", "mtab"}) {
        const QString rel = QLatin1String(item);
        // An item that this host lacks counts as copied; only a real failure to copy stops the
        // set-up.
        if (!copyKeepingLinks(u"/etc/"_qs + rel, dir + u"/etc/"_qs + rel))
            return failWith(u"cannot copy /etc/"_qs + rel);
    }
    QFile release(dir + u"/etc/os-release"_qs);
    if (!release.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return failWith(u"cannot write os-release"_qs);
    release.write(osRelease(name, versionId).toUtf8());
    release.close();
    const QString self = stateDirectory + u"/bin/"_qs + QLatin1String(kSelfName);
    for (const QString &stub : kDistroStubs) {
        if (stub == u"gridloom"_qs)
            continue; // installed by its package
        if (!makeLink(self, distroStubDir(dir) + u'/' + stub))
            return failWith(u"cannot link stub "_qs + stub);
    }
    return true;
}

} // namespace winsim
