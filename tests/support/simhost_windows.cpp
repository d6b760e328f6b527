// SimHost for the Windows build of the tests, under Wine: the simulated PC is the Linux build of
// the simulated host, reached through the bridge (tools/winsim/bridge_protocol.h). The tools the
// application runs are the prefix's system32\wsl.exe, powershell.exe, icacls.exe and attrib.exe,
// each the bridge's Windows half; this process reaches the Linux side the same way for its own
// changes of the simulated PC (`winsim init`, a change of the state under its lock, a link).
//
// What differs from the Linux SimHost:
// - The state folder is made on the Linux side (/tmp/orvane-sim-XXXXXX) and read here through
//   drive Z:. A change of the state is a compare-and-swap (`winsim replace DIR NEW --if OLD`),
//   tried again while a tool changed the state meanwhile: the state's lock is a flock(2) lock,
//   which a Windows program cannot take.
// - Drive C of the simulated PC is Wine's own (its drives/c is a link to the prefix's drive_c), so
//   a Windows path the application writes and the one a simulated tool reads are the same file;
//   the signed-in user is Wine's (name, security identifier, profile); D: and further drives are
//   folders of the state folder, given to Wine as drives of the prefix.
// - Holds: a held command waits by itself (state.holds); the test's own stop from outside, which
//   needs the Linux process, is left out.
// - Everything the test added (the state folder, drive links) is removed from the Linux side,
//   where a link is removed as a link: never through Wine's profile links into the Linux home.

#include "simhost.h"

#include "bridge_client.h"
#include "platform/user.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QThread>
#include <QTimer>

#include <qt_windows.h>

#include <algorithm>
#include <memory>

namespace {

// Runs a Linux program through the bridge; fails the test when it cannot be run.
winsim::bridge::Collected linuxRun(const QStringList &argv) {
    QJsonObject request{{QStringLiteral("argv"), QJsonArray::fromStringList(argv)}};
    QString error;
    const std::optional<winsim::bridge::Collected> result =
        winsim::bridge::runCollecting(request, &error);
    if (!result)
        qFatal("SimHost: %s did not run: %s", qPrintable(argv.join(QLatin1Char(' '))),
               qPrintable(error));
    return *result;
}

void linuxRunOrFail(const QStringList &argv) {
    const winsim::bridge::Collected result = linuxRun(argv);
    if (result.exitCode != 0)
        qFatal("SimHost: %s failed (exit code %u): %s", qPrintable(argv.join(QLatin1Char(' '))),
               result.exitCode, result.standardError.constData());
}

QString linuxWinsim() {
    const QString path = qEnvironmentVariable("ORVANE_LINUX_WINSIM");
    if (path.isEmpty())
        qFatal("SimHost: ORVANE_LINUX_WINSIM names no Linux build of winsim");
    return path;
}

// A Linux path as this Windows process reaches it (Wine's drive Z: is the Linux root).
QString fromLinux(const QString &linuxPath) {
    return QStringLiteral("Z:") + linuxPath;
}

QString systemFolder() {
    wchar_t buffer[MAX_PATH];
    const UINT size = GetSystemDirectoryW(buffer, MAX_PATH);
    return QDir::fromNativeSeparators(QString::fromWCharArray(buffer, int(size)));
}

QString toolPath(const QString &tool) {
    if (tool == QLatin1String("powershell"))
        return systemFolder() + QStringLiteral("/WindowsPowerShell/v1.0/powershell.exe");
    return systemFolder() + QLatin1Char('/') + tool + QStringLiteral(".exe");
}

// The Linux path of Wine's drive C (its dosdevices link resolved on the Linux side).
QString wineDriveC() {
    const QString named = qEnvironmentVariable("ORVANE_WINE_DRIVE_C");
    if (!named.isEmpty())
        return named;
    const QString prefix = qEnvironmentVariable("WINEPREFIX");
    if (prefix.isEmpty())
        qFatal("SimHost: neither ORVANE_WINE_DRIVE_C nor WINEPREFIX names Wine's drive C");
    return prefix + QStringLiteral("/drive_c");
}

// Every entry of Wine's drive C, as the Linux side lists it (links as links).
QStringList driveCEntries() {
    const winsim::bridge::Collected listed =
        linuxRun({QStringLiteral("find"), QStringLiteral("-P"), wineDriveC(),
                  QStringLiteral("-mindepth"), QStringLiteral("1")});
    if (listed.exitCode != 0)
        qFatal("SimHost: cannot list Wine's drive C: %s", listed.standardError.constData());
    QStringList entries =
        QString::fromUtf8(listed.standardOutput).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    entries.sort();
    return entries;
}

QByteArray readAllOf(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

QString SimHost::winsimPath() {
    return linuxWinsim();
}

SimHost::SimHost(Preset preset) {
    const winsim::bridge::Collected made = linuxRun(
        {QStringLiteral("mktemp"), QStringLiteral("-d"), QStringLiteral("/tmp/orvane-sim-XXXXXX")});
    _linuxDir = QString::fromUtf8(made.standardOutput).trimmed();
    if (made.exitCode != 0 || !_linuxDir.startsWith(QLatin1String("/tmp/orvane-sim-")))
        qFatal("SimHost: cannot create a state folder: %s", made.standardError.constData());
    linuxRunOrFail({linuxWinsim(), QStringLiteral("init"), _linuxDir, QStringLiteral("--preset"),
                    _presetName(preset)});
    // drive C is Wine's
    linuxRunOrFail(
        {QStringLiteral("rm"), QStringLiteral("-rf"), _linuxDir + QStringLiteral("/drives/c")});
    linuxRunOrFail({QStringLiteral("ln"), QStringLiteral("-s"), wineDriveC(),
                    _linuxDir + QStringLiteral("/drives/c")});

    // what drive C holds now: what a test adds goes when the host goes
    _driveCBefore = driveCEntries();
    _userProfile = QDir::toNativeSeparators(qEnvironmentVariable("USERPROFILE"));
    const QString user = platform::userName();
    const QString sid = platform::userSid();
    if (_userProfile.isEmpty() || user.isEmpty() || sid.isEmpty())
        qFatal("SimHost: Wine's user has no profile, name or security identifier");
    QDir().mkpath(QDir::fromNativeSeparators(qEnvironmentVariable("TEMP")));
    editState([&](QJsonObject &state) {
        state[QStringLiteral("windowSleepScale")] = 0;
        QJsonObject wsl = state.value(QStringLiteral("wsl")).toObject();
        wsl[QStringLiteral("coldStartSeconds")] = 0;
        state[QStringLiteral("wsl")] = wsl;
        QJsonObject environment;
        for (const char *name : {"USERPROFILE", "TEMP", "TMP", "APPDATA", "LOCALAPPDATA"})
            environment[QLatin1String(name)] = qEnvironmentVariable(name);
        environment[QStringLiteral("USERNAME")] = user;
        state[QStringLiteral("userEnvironment")] = environment;
        state[QStringLiteral("windowsUserSids")] = QJsonObject{{user, sid}};
        state[QStringLiteral("windowsUsers")] = QJsonArray{user};
    });

    const QByteArray instance =
        QStringLiteral("OrvaneGridloomSetup.%1").arg(QFileInfo(_linuxDir).fileName()).toUtf8();
    const QList<QPair<QByteArray, QByteArray>> variables = {
        {"ORVANE_SIM_STATE", _linuxDir.toUtf8()},
        {"ORVANE_INSTANCE_NAME", instance},
    };
    for (const auto &[name, value] : variables) {
        _savedEnvironment.append(
            {name, qEnvironmentVariableIsSet(name.constData()), qgetenv(name.constData())});
        qputenv(name.constData(), value);
    }
    for (const char *name : {"TEMP", "TMP"})
        _savedEnvironment.append({name, qEnvironmentVariableIsSet(name), qgetenv(name)});
}

SimHost::~SimHost() {
    _restoreProcess();
    // the tools that a test left running end with the state folder (they look for it)
    for (const QString &tool : {QStringLiteral("wsl"), QStringLiteral("powershell"),
                                QStringLiteral("icacls"), QStringLiteral("attrib")})
        setToolMissing(tool, false);
    linuxRun({QStringLiteral("rm"), QStringLiteral("-rf"), _linuxDir});
    // What the test added to drive C (Wine's, shared by every host of this process): the
    // topmost new entries, removed by the Linux side, which removes a link as a link.
    QStringList added;
    for (const QString &entry : driveCEntries()) {
        if (std::binary_search(_driveCBefore.cbegin(), _driveCBefore.cend(), entry))
            continue;
        if (!added.isEmpty() && entry.startsWith(added.last() + QLatin1Char('/')))
            continue;
        added << entry;
    }
    if (!added.isEmpty())
        linuxRun(QStringList{QStringLiteral("rm"), QStringLiteral("-rf"), QStringLiteral("--")} +
                 added);
}

QString SimHost::userSid() const {
    return platform::userSid(); // the process token's, as the application reads it
}

QString SimHost::stateDir() const {
    return fromLinux(_linuxDir);
}

QJsonObject SimHost::state() const {
    // state.json is only ever replaced whole (a rename), so a read without the lock is whole
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QJsonDocument document =
            QJsonDocument::fromJson(readAllOf(stateDir() + QStringLiteral("/state.json")));
        if (document.isObject())
            return document.object();
        QThread::msleep(10);
    }
    qFatal("SimHost: %s/state.json holds no JSON object", qPrintable(stateDir()));
}

void SimHost::setState(const QJsonObject &state) {
    editState([&state](QJsonObject &current) { current = state; });
}

void SimHost::editState(const std::function<void(QJsonObject &)> &edit) {
    // the state as it was and as it is to be, beside it in the state folder
    const QString name =
        QStringLiteral("/.edit-%1").arg(QRandomGenerator::global()->generate64(), 0, 16);
    const QString oldFile = _linuxDir + name + QStringLiteral(".old");
    const QString newFile = _linuxDir + name + QStringLiteral(".new");
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const QByteArray before = readAllOf(stateDir() + QStringLiteral("/state.json"));
        const QJsonDocument document = QJsonDocument::fromJson(before);
        if (!document.isObject()) {
            QThread::msleep(10);
            continue;
        }
        QJsonObject state = document.object();
        edit(state);
        QFile old(fromLinux(oldFile));
        QFile changed(fromLinux(newFile));
        if (!old.open(QIODevice::WriteOnly | QIODevice::Truncate) || old.write(before) < 0 ||
            !changed.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            changed.write(QJsonDocument(state).toJson()) < 0)
            qFatal("SimHost: cannot write the state's change into %s", qPrintable(stateDir()));
        old.close();
        changed.close();
        const winsim::bridge::Collected result =
            linuxRun({linuxWinsim(), QStringLiteral("replace"), _linuxDir, newFile,
                      QStringLiteral("--if"), oldFile});
        if (result.exitCode == 3)
            continue; // a tool changed the state meanwhile: again, from what it wrote
        QFile::remove(fromLinux(oldFile));
        QFile::remove(fromLinux(newFile));
        if (result.exitCode != 0)
            qFatal("SimHost: winsim replace failed (exit code %u): %s", result.exitCode,
                   result.standardError.constData());
        return;
    }
    qFatal("SimHost: the state changed under every one of 1000 tries to change it");
}

void SimHost::setToolMissing(const QString &tool, bool missing) {
    const QString path = toolPath(tool);
    if (missing) {
        QFile::remove(path);
        return;
    }
    if (!QFileInfo::exists(path) &&
        !QFile::copy(systemFolder() + QStringLiteral("/orvane-sim-bridge.exe"), path))
        qFatal("SimHost: cannot restore %s", qPrintable(path));
}

void SimHost::setNodeClientInstalled(bool installed) {
    const QString distro = _defaultDistroDir().mid(2); // the Linux path
    const QString link = distro + QStringLiteral("/usr/local/bin/gridloom");
    linuxRunOrFail({QStringLiteral("rm"), QStringLiteral("-f"), link});
    if (installed)
        linuxRunOrFail({QStringLiteral("ln"), QStringLiteral("-s"),
                        _linuxDir + QStringLiteral("/bin/.winsim"), link});
}

void SimHost::clearLog() {
    linuxRunOrFail({QStringLiteral("truncate"), QStringLiteral("-s"), QStringLiteral("0"),
                    _linuxDir + QStringLiteral("/log.jsonl")});
}

bool SimHost::holdCommand(qint64) {
    // a Linux process of the bridge: not this process's to stop (a held command waits by itself)
    return false;
}

void SimHost::holdCommands(const Fault &selector, int skip) {
    _holdSelectors.append({selector, skip});
    QJsonObject hold = selector.json();
    hold[QStringLiteral("skip")] = skip;
    // the bridge hands a tool's Windows parent on as its parent
    hold[QStringLiteral("holder")] = qint64(GetCurrentProcessId());
    hold[QStringLiteral("id")] = ++_holdsMade;
    editState([&](QJsonObject &state) {
        QJsonArray holds = state.value(QStringLiteral("holds")).toArray();
        holds.append(hold);
        state[QStringLiteral("holds")] = holds;
    });
}

void SimHost::releaseCommands() {
    if (!_holdSelectors.isEmpty())
        editState([](QJsonObject &state) { state.remove(QStringLiteral("holds")); });
    _holdSelectors.clear();
}

QString SimHost::drivePath(const QString &windowsPath) const {
    if (windowsPath.size() < 2 || windowsPath.at(1) != QLatin1Char(':'))
        qFatal("SimHost: not a Windows path with a drive: %s", qPrintable(windowsPath));
    const QChar letter = windowsPath.at(0).toLower();
    const QString rest = QDir::fromNativeSeparators(windowsPath.mid(2));
    if (letter == QLatin1Char('c'))
        return QStringLiteral("C:") + (rest.isEmpty() ? QStringLiteral("/") : rest);
    // another drive: a folder of the state folder, which Wine knows as that drive
    const QString folder = _linuxDir + QStringLiteral("/drives/") + letter;
    const QString device = qEnvironmentVariable("WINEPREFIX") + QStringLiteral("/dosdevices/") +
                           letter + QLatin1Char(':');
    if (!QFileInfo::exists(QString(letter) + QStringLiteral(":/"))) {
        linuxRunOrFail({QStringLiteral("mkdir"), QStringLiteral("-p"), folder});
        linuxRunOrFail({QStringLiteral("ln"), QStringLiteral("-sfn"), folder, device});
    }
    return QString(letter.toUpper()) + QLatin1Char(':') +
           (rest.isEmpty() ? QStringLiteral("/") : rest);
}

void SimHost::makeFolderUnwritable(const QString &windowsPath) const {
    drivePath(windowsPath); // gives Wine the drive when it is another than C
    // the Linux path of that folder: drive C is Wine's, another drive a folder of the state's
    const QString rest = QDir::fromNativeSeparators(windowsPath.mid(2));
    const QString linuxPath =
        _linuxDir + QStringLiteral("/drives/") + windowsPath.at(0).toLower() + rest;
    linuxRunOrFail({QStringLiteral("rm"), QStringLiteral("-rf"), linuxPath});
    linuxRunOrFail(
        {QStringLiteral("ln"), QStringLiteral("-s"), QStringLiteral("/sys/kernel"), linuxPath});
}

QString SimHost::userProfile() const {
    return _userProfile;
}

void SimHost::restartWindows() {
    linuxRunOrFail({linuxWinsim(), QStringLiteral("restart"), _linuxDir});
}
