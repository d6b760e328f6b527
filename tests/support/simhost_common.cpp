#include "simhost.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

namespace {

QByteArray encoded(const QString &text, SimHost::Fault::Encoding encoding) {
    if (encoding == SimHost::Fault::Encoding::Utf8) {
        return text.toUtf8();
    }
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

SimHost::Fault &SimHost::Fault::args(const QStringList &args) {
    _json[QStringLiteral("args")] = QJsonArray::fromStringList(args);
    return *this;
}

SimHost::Fault &SimHost::Fault::argsPrefix(const QStringList &prefix) {
    _json[QStringLiteral("argsPrefix")] = QJsonArray::fromStringList(prefix);
    return *this;
}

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
    if (_json.contains(QStringLiteral("args"))) {
        return entry.args == _json.value(QStringLiteral("args")).toVariant().toStringList();
    }
    const QStringList prefix = _json.value(QStringLiteral("argsPrefix")).toVariant().toStringList();
    return entry.args.mid(0, prefix.size()) == prefix;
}

// What follows is the same for the Linux host (simhost.cpp) and the one under Wine
// (simhost_windows.cpp): it reads and changes the simulated PC through their own stateDir(),
// state(), editState() and drivePath().

QList<SimLogEntry> SimHost::log() const {
    QList<SimLogEntry> entries;
    QFile file(stateDir() + QStringLiteral("/log.jsonl"));
    if (!file.open(QIODevice::ReadOnly))
        return entries;
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (line.isEmpty())
            continue;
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
        QJsonArray faults = state.value(QStringLiteral("faults")).toArray();
        faults.append(fault.json());
        state[QStringLiteral("faults")] = faults;
    });
}

void SimHost::useTempDir(const QString &windowsDir) const {
    if (!QDir().mkpath(drivePath(windowsDir)))
        qFatal("SimHost: cannot make %s", qPrintable(windowsDir));
    qputenv("TEMP", windowsDir.toUtf8());
    qputenv("TMP", windowsDir.toUtf8());
}

void SimHost::setWorkingFolder(const QString &windowsPath) {
    const QString folder = drivePath(windowsPath);
    if (!QDir().mkpath(folder))
        qFatal("SimHost: cannot make %s", qPrintable(windowsPath));
    const QString current = QDir::currentPath();
    if (!QDir::setCurrent(folder))
        qFatal("SimHost: cannot go into %s", qPrintable(folder));
    if (_savedWorkingFolder.isEmpty())
        _savedWorkingFolder = current;
}

void SimHost::setColdStartSeconds(double seconds) {
    editState([seconds](QJsonObject &state) {
        QJsonObject wsl = state.value(QStringLiteral("wsl")).toObject();
        wsl[QStringLiteral("coldStartSeconds")] = seconds;
        state[QStringLiteral("wsl")] = wsl;
    });
}

void SimHost::setStandardUser(const QString &administrator) {
    editState(
        [&](QJsonObject &state) { state[QStringLiteral("elevationAccount")] = administrator; });
}

QStringList SimHost::distributionNames(const QString &account) const {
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

QString SimHost::consoleLog() const {
    QFile file(stateDir() + QStringLiteral("/console.log"));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

void SimHost::writeWslConfig(const QByteArray &content) const {
    QFile file(drivePath(userProfile() + QStringLiteral("\\.wslconfig")));
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        qFatal("SimHost: cannot write %s", qPrintable(file.fileName()));
}
