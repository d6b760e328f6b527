/*
 * Builds fault descriptions as JSON, reads what the simulated tools logged, and changes the
 * simulated PC by editing its state. A Fault gathers its settings in one JSON object through
 * chained setters; addFault appends that object to the state's "faults" list, while selects
 * applies the tool and argument settings to log entries inside this process. The log queries all
 * start from log(), which reads log.jsonl afresh on each call, so a result is a snapshot. Path
 * helpers turn Windows and Linux paths into host paths below the state folder where the simulated
 * PC has its own copy. The last function undoes what a SimHost changed in the process.
 */
#include "simhost.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

namespace {

QByteArray encoded(const QString &text, SimHost::Fault::Encoding encoding) {
    if (encoding == SimHost::Fault::Encoding::Utf8) {
        return text.toUtf8();
    }
    // UTF-16LE puts the low byte first: U+042F becomes 2F 04. A QChar is one UTF-16 code unit, so
    // a character outside the basic plane passes through as its two surrogates, four bytes.
    QByteArray bytes;
    for (const QChar c : text) {
        bytes.append(char(c.unicode() & 0xff));
        bytes.append(char(c.unicode() >> 8));
    }
    return bytes;
}

} // namespace

SimHost::Fault::Fault(const QString &tool) {
    _json[QStringLiteral("tool")] = tool;
}

// Setting args again replaces the earlier list. An empty list is still a condition: it selects
// only invocations without arguments, unlike a fault on which args was never called.
SimHost::Fault &SimHost::Fault::args(const QStringList &args) {
    _json[QStringLiteral("args")] = QJsonArray::fromStringList(args);
    return *this;
}

SimHost::Fault &SimHost::Fault::argsPrefix(const QStringList &prefix) {
    _json[QStringLiteral("argsPrefix")] = QJsonArray::fromStringList(prefix);
    return *this;
}

// The count goes only into the JSON; selects() does not look at it, so it may accept more log
// entries than this number.
SimHost::Fault &SimHost::Fault::times(int count) {
    _json[QStringLiteral("times")] = count;
    return *this;
}

SimHost::Fault &SimHost::Fault::delayMs(int ms) {
    _json[QStringLiteral("delayMs")] = ms;
    return *this;
}

SimHost::Fault &SimHost::Fault::hang() {
    _json[QStringLiteral("hang")] = true;
    return *this;
}

SimHost::Fault &SimHost::Fault::leavesProcess() {
    _json[QStringLiteral("leavesProcess")] = true;
    return *this;
}

SimHost::Fault &SimHost::Fault::crash() {
    _json[QStringLiteral("crash")] = true;
    return *this;
}

SimHost::Fault &SimHost::Fault::flood(qint64 bytes) {
    _json[QStringLiteral("floodBytes")] = bytes;
    return *this;
}

SimHost::Fault &SimHost::Fault::exitCode(int code) {
    _json[QStringLiteral("exitCode")] = code;
    return *this;
}

// UTF-8 text fits a JSON string as it is. UTF-16LE output is a byte sequence with zero bytes in it
// for plain ASCII, so it takes the Base64 route under a key of its own.
SimHost::Fault &SimHost::Fault::standardOutput(const QString &text, Encoding encoding) {
    if (encoding == Encoding::Utf8) {
        _json[QStringLiteral("stdout")] = text;
        return *this;
    }
    return standardOutputBytes(encoded(text, encoding));
}

SimHost::Fault &SimHost::Fault::standardOutputBytes(const QByteArray &bytes) {
    _json[QStringLiteral("stdoutBase64")] = QString::fromLatin1(bytes.toBase64());
    return *this;
}

SimHost::Fault &SimHost::Fault::standardError(const QString &text, Encoding encoding) {
    if (encoding == Encoding::Utf8) {
        _json[QStringLiteral("stderr")] = text;
        return *this;
    }
    return standardErrorBytes(encoded(text, encoding));
}

SimHost::Fault &SimHost::Fault::standardErrorBytes(const QByteArray &bytes) {
    _json[QStringLiteral("stderrBase64")] = QString::fromLatin1(bytes.toBase64());
    return *this;
}

// Kept as a flag outside the JSON because addFault carries it out by removing a link, not by a
// state entry; the fault's other settings then have no effect there.
SimHost::Fault &SimHost::Fault::missing() {
    _missing = true;
    return *this;
}

QString SimHost::Fault::tool() const {
    return _json.value(QStringLiteral("tool")).toString();
}

bool SimHost::Fault::selects(const SimLogEntry &entry) const {
    if (entry.tool != tool()) {
        return false;
    }
    // Exact arguments are tested first, so they decide alone when a prefix is set as well.
    if (_json.contains(QStringLiteral("args"))) {
        return entry.args == _json.value(QStringLiteral("args")).toVariant().toStringList();
    }
    // Without a prefix the list is empty and equals the empty head of any argument list, so the
    // tool's name alone selects. An invocation shorter than the prefix gives a shorter head and
    // does not match: {"-d"} fails against the prefix {"-d", "Ubuntu"}.
    const QStringList prefix = _json.value(QStringLiteral("argsPrefix")).toVariant().toStringList();
    return entry.args.mid(0, prefix.size()) == prefix;
}

// What follows is the same for the Linux host (simhost.cpp) and the one under Wine
// (simhost_windows.cpp): it reads and changes the simulated PC through their own stateDir(),
// state(), editState() and drivePath().

QList<SimLogEntry> SimHost::log() const {
    QList<SimLogEntry> entries;
    QFile file(stateDir() + QStringLiteral("/log.jsonl"));
    // A log that cannot be opened reads as one without invocations, not as an error.
    if (!file.open(QIODevice::ReadOnly))
        return entries;
    // The newline that ends the last entry leaves an empty piece after the split, which is
    // skipped.
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (line.isEmpty())
            continue;
        // A line that is no JSON object still yields an entry, with empty texts and pid 0.
        const QJsonObject o = QJsonDocument::fromJson(line).object();
        SimLogEntry entry;
        entry.tool = o.value(QStringLiteral("tool")).toString();
        for (const QJsonValue &v : o.value(QStringLiteral("args")).toArray())
            entry.args << v.toString();
        entry.cwd = o.value(QStringLiteral("cwd")).toString();
        entry.pid = o.value(QStringLiteral("pid")).toInteger();
        entries << entry;
    }
    return entries;
}

QList<SimLogEntry> SimHost::log(const QString &tool) const {
    QList<SimLogEntry> entries;
    for (const SimLogEntry &entry : log()) {
        if (entry.tool == tool)
            entries << entry;
    }
    return entries;
}

QList<QStringList> SimHost::commands(const QString &tool) const {
    QList<QStringList> lists;
    for (const SimLogEntry &entry : log(tool))
        lists << entry.args;
    return lists;
}

QList<QStringList> SimHost::calls(const QStringList &tools) const {
    QList<QStringList> lists;
    for (const SimLogEntry &entry : log()) {
        if (tools.isEmpty() || tools.contains(entry.tool))
            lists << (QStringList{entry.tool} + entry.args);
    }
    return lists;
}

void SimHost::addFault(const Fault &fault) {
    if (fault.isMissing()) {
        setToolMissing(fault.tool());
        return;
    }
    editState([&](QJsonObject &state) {
        // A missing key reads as an empty array, so the first fault creates the list. The array is
        // a copy, so it has to be stored back to take effect.
        QJsonArray faults = state.value(QStringLiteral("faults")).toArray();
        faults.append(fault.json());
        state[QStringLiteral("faults")] = faults;
    });
}

void SimHost::useTempDir(const QString &windowsDir) const {
    if (!QDir().mkpath(drivePath(windowsDir)))
        qFatal("SimHost: cannot make %s", qPrintable(windowsDir));
    // The variables get the Windows path, as the application expects it, though the folder was
    // made at its host path. Nothing is saved here: the constructor has already recorded both.
    qputenv("TEMP", windowsDir.toUtf8());
    qputenv("TMP", windowsDir.toUtf8());
}

void SimHost::setWorkingFolder(const QString &windowsPath) {
    const QString folder = drivePath(windowsPath);
    if (!QDir().mkpath(folder))
        qFatal("SimHost: cannot make %s", qPrintable(windowsPath));
    // Read before the change, since afterwards the old folder can no longer be asked for.
    const QString current = QDir::currentPath();
    if (!QDir::setCurrent(folder))
        qFatal("SimHost: cannot go into %s", qPrintable(folder));
    // Only the first call records the folder. Going from /build to C:\a and then to C:\b keeps
    // /build, which is where the destructor returns.
    if (_savedWorkingFolder.isEmpty())
        _savedWorkingFolder = current;
}

void SimHost::setColdStartSeconds(double seconds) {
    editState([seconds](QJsonObject &state) {
        // The nested object is changed as a copy and put back whole, so the other "wsl" settings
        // survive.
        QJsonObject wsl = state.value(QStringLiteral("wsl")).toObject();
        wsl[QStringLiteral("coldStartSeconds")] = seconds;
        state[QStringLiteral("wsl")] = wsl;
    });
}

// Writes only the account's name and nothing under "accounts"; distributionNames(administrator)
// stays empty until that account has distributions.
void SimHost::setStandardUser(const QString &administrator) {
    editState(
        [&](QJsonObject &state) { state[QStringLiteral("elevationAccount")] = administrator; });
}

QStringList SimHost::distributionNames(const QString &account) const {
    // One snapshot serves the whole lookup. An unknown account falls through empty objects to an
    // empty list.
    const QJsonObject s = state();
    const QJsonArray distros = account.isEmpty() ? s.value(QStringLiteral("distros")).toArray()
                                                 : s.value(QStringLiteral("accounts"))
                                                       .toObject()
                                                       .value(account)
                                                       .toObject()
                                                       .value(QStringLiteral("distros"))
                                                       .toArray();
    QStringList names;
    for (const QJsonValue &d : distros)
        names << d.toObject().value(QStringLiteral("name")).toString();
    return names;
}

void SimHost::setWslDisplayLanguage(const QString &language) {
    editState([&language](QJsonObject &state) {
        QJsonObject wsl = state.value(QStringLiteral("wsl")).toObject();
        wsl[QStringLiteral("displayLanguage")] = language;
        state[QStringLiteral("wsl")] = wsl;
    });
}

void SimHost::setWslServiceHung(bool hung) {
    editState([hung](QJsonObject &state) {
        QJsonObject wsl = state.value(QStringLiteral("wsl")).toObject();
        wsl[QStringLiteral("serviceHung")] = hung;
        state[QStringLiteral("wsl")] = wsl;
    });
}

// A console log that cannot be opened gives the same empty text as one with nothing in it.
QString SimHost::consoleLog() const {
    QFile file(stateDir() + QStringLiteral("/console.log"));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

void SimHost::writeWslConfig(const QByteArray &content) const {
    // Opening for writing replaces earlier content. The file is created if missing, but the
    // profile folder must exist.
    QFile file(drivePath(userProfile() + QStringLiteral("\\.wslconfig")));
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        qFatal("SimHost: cannot write %s", qPrintable(file.fileName()));
}

// Ends the program when no distribution is marked default, so callers need not check the result.
// If several are marked, the last one counts, as in distroPath.
QString SimHost::_defaultDistroDir() const {
    const QJsonArray distros = state().value(QStringLiteral("distros")).toArray();
    QString name;
    for (const QJsonValue &v : distros) {
        if (v.toObject().value(QStringLiteral("default")).toBool())
            name = v.toObject().value(QStringLiteral("name")).toString();
    }
    if (name.isEmpty())
        qFatal("SimHost: the simulated host has no default distribution");
    return stateDir() + QStringLiteral("/distros/") + name;
}

QString SimHost::distroPath(const QString &linuxPath) const {
    // the distribution's private mounts, as the simulated wsl sets them up
    auto under = [&](const QString &mount) {
        // The added slash keeps the match to whole path parts: /etc and /etc/hosts are under /etc,
        // /etcetera is not.
        return linuxPath == mount || linuxPath.startsWith(mount + QLatin1Char('/'));
    };
    if (under(QStringLiteral("/mnt"))) {
        // a drive mounted as the distribution started (while it is stopped: each drive there
        // now, which its next start mounts); anything else under /mnt is its own disk's
        const QString letter = linuxPath.section(QLatin1Char('/'), 2, 2);
        // Stays empty if there is no default distribution.
        QJsonObject distro;
        for (const QJsonValue &v : state().value(QStringLiteral("distros")).toArray()) {
            if (v.toObject().value(QStringLiteral("default")).toBool())
                distro = v.toObject();
        }
        const QString drive = stateDir() + QStringLiteral("/drives/") + letter;
        // The presence of the key decides, not its content: an empty list means that no drive is
        // mounted, even if drive folders exist. Without the key, the one-letter test keeps a name
        // such as /mnt/wsl from counting as a drive.
        const bool mounted =
            distro.contains(QStringLiteral("mountedDrives"))
                ? distro.value(QStringLiteral("mountedDrives")).toArray().contains(letter)
                : letter.size() == 1 && QFileInfo(drive).isDir();
        // For /mnt/c/Users the letter is "c", and cutting the four characters of "/mnt" leaves
        // /c/Users below the drives folder. /mnt itself has no letter and goes to the
        // distribution's disk.
        if (!letter.isEmpty() && mounted)
            return stateDir() + QStringLiteral("/drives") + linuxPath.mid(4);
        return _defaultDistroDir() + linuxPath;
    }
    // Only these folders are private to the distribution: /etc/hosts maps into its folder, while
    // /usr/bin/env is returned as the host's path.
    for (const QString &mount :
         {QStringLiteral("/root"), QStringLiteral("/etc"), QStringLiteral("/usr/local/bin"),
          QStringLiteral("/usr/share/keyrings")}) {
        if (under(mount))
            return _defaultDistroDir() + linuxPath;
    }
#ifdef Q_OS_WIN
    return QStringLiteral("Z:") + linuxPath; // the Linux host's own file, through Wine's drive Z:
#else
    return linuxPath; // the host's own file
#endif
}

QString SimHost::_presetName(Preset preset) {
    switch (preset) {
    case SimHost::Preset::Fresh:
        return QStringLiteral("fresh");
    case SimHost::Preset::Wsl:
        return QStringLiteral("wsl");
    case SimHost::Preset::Installed:
        return QStringLiteral("installed");
    }
    // Reached only with a value outside the enumeration. Leaving out a default case lets compilers
    // warn when a new preset has no name here.
    return {};
}

void SimHost::_restoreProcess() {
    // Comes first, while the state folder still exists: releasing may edit the state to remove its
    // holds, and stopped commands would otherwise stay stopped.
    releaseCommands();
    // A failure only warns, so that the environment below is still restored.
    if (!_savedWorkingFolder.isEmpty() && !QDir::setCurrent(_savedWorkingFolder))
        qWarning("SimHost: cannot go back to %s", qPrintable(_savedWorkingFolder));
    // An unset variable must be removed again, not set to an empty value, since programs can tell
    // the two apart.
    for (const SavedVariable &saved : _savedEnvironment) {
        if (saved.wasSet)
            qputenv(saved.name.constData(), saved.value);
        else
            qunsetenv(saved.name.constData());
    }
}
