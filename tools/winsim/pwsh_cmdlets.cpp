// The cmdlets of the simulated PowerShell except Start-Process (pwsh_window.cpp): the table of
// their names, aliases and parameters, and what each does.

#include "pwsh_cmdlets.h"
#include "simcore.h"

#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QRegularExpression>

namespace winsim::powershell {

namespace {

// The state of a Windows optional feature as Get-WindowsOptionalFeature names it.
QString featureStateName(const QString &simulated) {
    if (simulated == u"enabled"_qs)
        return u"Enabled"_qs;
    if (simulated == u"pending"_qs)
        return u"EnablePending"_qs;
    return u"Disabled"_qs;
}

void startSleep(const Bound &b, const QList<Value> &, QList<Value> &, bool) {
    const bool seconds = b.has(u"Seconds"_qs);
    const QString text = b.value(seconds ? u"Seconds"_qs : u"Milliseconds"_qs);
    bool ok = false;
    const double value = text.toDouble(&ok);
    if (!ok || value < 0)
        throw CmdletError{
            u"Cannot bind parameter '%1'. Cannot convert value \"%2\" to type "
            "\"System.Int32\"."_qs.arg(seconds ? u"Seconds"_qs : u"Milliseconds"_qs, text)};
    scaledSleep(seconds ? value : value / 1000.0);
}

void getAppxPackage(const Bound &b, const QList<Value> &, QList<Value> &output, bool elevated) {
    if (b.on(u"AllUsers"_qs) && !elevated)
        throw CmdletError{u"Access is denied."_qs};
    const QRegularExpression pattern(QRegularExpression::wildcardToRegularExpression(
                                         b.has(u"Name"_qs) ? b.value(u"Name"_qs) : u"*"_qs),
                                     QRegularExpression::CaseInsensitiveOption);
    const QString name = QLatin1String(kWslPackageName);
    if (!readState().value(u"wsl").toObject().value(u"installed").toBool() ||
        !pattern.match(name).hasMatch())
        return;
    QJsonObject package;
    package[u"Name"] = name;
    package[u"PackageFullName"] = name + u"_2.4.13.0_x64__8wekyb3d8bbwe"_qs;
    output << Value::objectOf(package, package.value(u"PackageFullName").toString());
}

void removeAppxPackage(const Bound &b, const QList<Value> &input, QList<Value> &, bool elevated) {
    if (b.on(u"AllUsers"_qs) && !elevated)
        throw CmdletError{u"Access is denied."_qs};
    QStringList packages;
    for (const Value &v : input)
        packages << v.toString();
    if (b.has(u"Package"_qs))
        packages << b.value(u"Package"_qs);
    for (const QString &package : packages) {
        if (!package.startsWith(QLatin1String(kWslPackageName)) ||
            !readState().value(u"wsl").toObject().value(u"installed").toBool())
            throw CmdletError{u"Deployment failed with HRESULT: 0x80073CF1, Package was not "
                              "found."_qs};
        editState([](QJsonObject &state) {
            QJsonObject wsl = state.value(u"wsl").toObject();
            wsl[u"installed"] = false;
            state[u"wsl"] = wsl;
        });
    }
}

void writeHost(const Bound &b, const QList<Value> &, QList<Value> &, bool) {
    const QString separator = b.has(u"Separator"_qs) ? b.value(u"Separator"_qs) : u" "_qs;
    writeText(1, b.remaining.join(separator) + (b.on(u"NoNewline"_qs) ? QString() : u"\r\n"_qs));
}

void writeOutput(const Bound &b, const QList<Value> &input, QList<Value> &output, bool) {
    output = input;
    for (const QString &text : b.remaining)
        output << Value::of(text);
}

// Verbose messages are not shown ($VerbosePreference is SilentlyContinue).
void writeVerbose(const Bound &, const QList<Value> &, QList<Value> &, bool) {}

// A non-terminating error, shown on the error stream.
void writeErrorCmdlet(const Bound &b, const QList<Value> &, QList<Value> &, bool) {
    throw CmdletError{b.value(u"Message"_qs)};
}

void joinPath(const Bound &b, const QList<Value> &, QList<Value> &output, bool) {
    QString path = b.value(u"Path"_qs);
    while (path.endsWith(u'\\') || path.endsWith(u'/'))
        path.chop(1);
    output << Value::of(path + u'\\' + b.value(u"ChildPath"_qs));
}

void getLocation(const Bound &, const QList<Value> &, QList<Value> &output, bool) {
    output << Value::of(QDir::currentPath());
}

void outFile(const Bound &b, const QList<Value> &input, QList<Value> &, bool) {
    if (!b.has(u"FilePath"_qs))
        throw CmdletError{u"Cannot process command because of one or more missing mandatory "
                          "parameters: FilePath."_qs};
    QString text;
    for (const Value &v : input)
        text += v.toString() + u"\r\n"_qs;
    if (b.has(u"InputObject"_qs))
        text += b.value(u"InputObject"_qs) + u"\r\n"_qs;
    const QString encoding =
        b.has(u"Encoding"_qs) ? b.value(u"Encoding"_qs).toLower() : u"unicode"_qs;
    QByteArray bytes;
    if (encoding == u"utf8"_qs)
        bytes = "\xEF\xBB\xBF" + text.toUtf8(); // Windows PowerShell writes a byte-order mark
    else if (encoding == u"unicode"_qs)
        bytes = "\xFF\xFE" + utf16le(text);
    else if (encoding == u"ascii"_qs)
        bytes = text.toLatin1();
    else
        throw CmdletError{u"Cannot bind parameter 'Encoding': the encoding '%1' is not "
                          "simulated."_qs.arg(encoding)};
    QFile file(hostPath(b.value(u"FilePath"_qs)));
    const auto mode = b.on(u"Append"_qs) ? QIODevice::Append : QIODevice::Truncate;
    if (!file.open(QIODevice::WriteOnly | mode))
        throw CmdletError{
            u"Could not find a part of the path '%1'."_qs.arg(b.value(u"FilePath"_qs))};
    file.write(bytes);
}

QString missingPath(const QString &path) {
    return u"Cannot find path '%1' because it does not exist."_qs.arg(path);
}

void getContent(const Bound &b, const QList<Value> &, QList<Value> &output, bool) {
    const QString path = b.value(u"Path"_qs);
    QFile file(hostPath(path));
    if (!file.open(QIODevice::ReadOnly))
        throw CmdletError{missingPath(path)};
    const QByteArray bytes = file.readAll();
    QString text;
    if (bytes.startsWith("\xFF\xFE"))
        text = QString::fromUtf16(reinterpret_cast<const char16_t *>(bytes.constData() + 2),
                                  (bytes.size() - 2) / 2);
    else
        text = QString::fromUtf8(bytes.startsWith("\xEF\xBB\xBF") ? bytes.mid(3) : bytes);
    QStringList lines = text.split(u'\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    for (QString line : lines) {
        if (line.endsWith(u'\r'))
            line.chop(1);
        output << Value::of(line);
    }
}

void removeItem(const Bound &b, const QList<Value> &, QList<Value> &, bool) {
    const QString path = b.value(u"Path"_qs);
    if (!QFile::exists(hostPath(path)))
        throw CmdletError{missingPath(path)};
    if (!QFile::remove(hostPath(path)))
        throw CmdletError{u"Cannot remove item %1: Access to the path is denied."_qs.arg(path)};
}

QJsonObject feature(const Bound &b, bool elevated) {
    if (!elevated)
        throw CmdletError{u"The requested operation requires elevation."_qs};
    if (!b.on(u"Online"_qs))
        throw CmdletError{u"Only -Online is simulated."_qs};
    const QString name = b.value(u"FeatureName"_qs);
    const QJsonObject features = readState().value(u"features").toObject();
    for (auto it = features.begin(); it != features.end(); ++it) {
        if (it.key().compare(name, Qt::CaseInsensitive) == 0)
            return QJsonObject{{u"FeatureName"_qs, it.key()},
                               {u"State"_qs, featureStateName(it.value().toString())}};
    }
    throw CmdletError{u"Feature name %1 is unknown."_qs.arg(name)};
}

void getWindowsOptionalFeature(const Bound &b, const QList<Value> &, QList<Value> &output,
                               bool elevated) {
    const QJsonObject f = feature(b, elevated);
    output << Value::objectOf(f, f.value(u"FeatureName").toString());
}

// Enabling takes effect at the next restart: the feature is "pending" until then. Nothing
// is written to the pipeline. state.enableFeatureError makes every enable fail with it.
void enableWindowsOptionalFeature(const Bound &b, const QList<Value> &, QList<Value> &,
                                  bool elevated) {
    const QString name = feature(b, elevated).value(u"FeatureName").toString();
    const QString failure = readState().value(u"enableFeatureError").toString();
    if (!failure.isEmpty())
        throw CmdletError{failure};
    editState([&name](QJsonObject &state) {
        QJsonObject features = state.value(u"features").toObject();
        if (features.value(name).toString() == u"disabled"_qs)
            features[name] = u"pending"_qs;
        state[u"features"] = features;
    });
}

const QList<CmdletDef> &cmdlets() {
    static const QList<CmdletDef> table = {
        {u"Start-Process"_qs,
         {u"start"_qs, u"saps"_qs},
         {{u"FilePath"_qs, {u"PSPath"_qs}, false, 0},
          {u"ArgumentList"_qs, {u"Args"_qs}, false, 1},
          {u"Verb"_qs, {}, false},
          {u"Wait"_qs, {}, true},
          {u"WindowStyle"_qs, {}, false},
          {u"NoNewWindow"_qs, {u"nnw"_qs}, true}},
         startProcess},
        {u"Start-Sleep"_qs,
         {u"sleep"_qs},
         {{u"Seconds"_qs, {u"s"_qs}, false, 0}, {u"Milliseconds"_qs, {u"ms"_qs}, false}},
         startSleep},
        {u"Get-AppxPackage"_qs,
         {},
         {{u"Name"_qs, {}, false, 0}, {u"AllUsers"_qs, {}, true}},
         getAppxPackage},
        {u"Remove-AppxPackage"_qs,
         {},
         {{u"Package"_qs, {}, false, 0}, {u"AllUsers"_qs, {}, true}},
         removeAppxPackage},
        {u"Write-Host"_qs,
         {},
         {{u"Object"_qs, {}, false, 0, true},
          {u"NoNewline"_qs, {}, true},
          {u"Separator"_qs, {}, false},
          {u"ForegroundColor"_qs, {}, false},
          {u"BackgroundColor"_qs, {}, false}},
         writeHost},
        {u"Write-Output"_qs,
         {u"echo"_qs, u"write"_qs},
         {{u"InputObject"_qs, {}, false, 0, true}},
         writeOutput},
        {u"Write-Verbose"_qs, {}, {{u"Message"_qs, {}, false, 0}}, writeVerbose},
        {u"Write-Error"_qs, {}, {{u"Message"_qs, {}, false, 0}}, writeErrorCmdlet},
        {u"Join-Path"_qs,
         {},
         {{u"Path"_qs, {}, false, 0}, {u"ChildPath"_qs, {}, false, 1}},
         joinPath},
        {u"Get-Location"_qs, {u"pwd"_qs, u"gl"_qs}, {}, getLocation},
        {u"Out-File"_qs,
         {},
         {{u"FilePath"_qs, {u"Path"_qs}, false, 0},
          {u"Encoding"_qs, {}, false, 1},
          {u"Append"_qs, {}, true},
          {u"InputObject"_qs, {}, false}},
         outFile},
        {u"Get-Content"_qs,
         {u"gc"_qs, u"cat"_qs, u"type"_qs},
         {{u"Path"_qs, {}, false, 0}},
         getContent},
        {u"Remove-Item"_qs,
         {u"del"_qs, u"rm"_qs, u"erase"_qs, u"ri"_qs},
         {{u"Path"_qs, {}, false, 0}, {u"Force"_qs, {}, true}},
         removeItem},
        {u"Get-WindowsOptionalFeature"_qs,
         {},
         {{u"Online"_qs, {}, true}, {u"FeatureName"_qs, {}, false}},
         getWindowsOptionalFeature},
        {u"Enable-WindowsOptionalFeature"_qs,
         {},
         {{u"Online"_qs, {}, true},
          {u"FeatureName"_qs, {}, false},
          {u"NoRestart"_qs, {}, true},
          {u"All"_qs, {}, true}},
         enableWindowsOptionalFeature},
    };
    return table;
}

} // namespace

const CmdletDef *findCmdlet(const QString &name) {
    for (const CmdletDef &def : cmdlets()) {
        if (def.name.compare(name, Qt::CaseInsensitive) == 0)
            return &def;
        for (const QString &alias : def.aliases) {
            if (alias.compare(name, Qt::CaseInsensitive) == 0)
                return &def;
        }
    }
    return nullptr;
}

QString nativeToolName(const QString &commandName) {
    QString name = commandName.toLower();
    if (name.endsWith(u".exe"_qs))
        name.chop(4);
    return kWindowsTools.contains(name) ? name : QString();
}

QString hostPath(const QString &windowsPath) {
    QString path = windowsPath;
    path.replace(u'\\', u'/');
    static const QRegularExpression drive(u"^([A-Za-z]):(?=/|$)"_qs);
    if (const auto m = drive.match(path); m.hasMatch())
        path = statePath(u"drives/"_qs) + m.captured(1).toLower() + path.mid(2);
    return path;
}

} // namespace winsim::powershell
