// The cmdlets of the simulated PowerShell except Start-Process and Wait-Process (pwsh_window.cpp):
// the table of their names, aliases and parameters, and what each does.

#include "pwsh_cmdlets.h"
#include "simcore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QRegularExpression>

#include <optional>

namespace winsim::powershell {

namespace {

// The state of a Windows optional feature as Get-WindowsOptionalFeature names it.
QString featureStateName(const QString &simulated) {
    // Any value other than "enabled" and "pending" reads as Disabled, whereas installState()
    // reports an unknown value as absent.
    if (simulated == u"enabled"_qs)
        return u"Enabled"_qs;
    if (simulated == u"pending"_qs)
        return u"EnablePending"_qs;
    return u"Disabled"_qs;
}

void startSleep(const Bound &b, const QList<Value> &, QList<Value> &, bool) {
    // Seconds takes precedence when it is bound; otherwise Milliseconds is read.
    const bool seconds = b.has(u"Seconds"_qs);
    const QString text = b.value(seconds ? u"Seconds"_qs : u"Milliseconds"_qs);
    bool ok = false;
    // Fractions are accepted, so 1.5 seconds sleeps for 1.5. Text that is no number, or a negative
    // one, throws before any sleep.
    const double value = text.toDouble(&ok);
    if (!ok || value < 0)
        throw CmdletError{
            u"Cannot bind parameter '%1'. Cannot convert value \"%2\" to type "
            "\"System.Int32\"."_qs.arg(seconds ? u"Seconds"_qs : u"Milliseconds"_qs, text)};
    // scaledSleep() is given seconds: 500 milliseconds become 0.5.
    scaledSleep(seconds ? value : value / 1000.0);
}

// The one package that can be found is kWslPackageName, and it exists while state.wsl.installed is
// true. No match gives empty output, not an error.
void getAppxPackage(const Bound &b, const QList<Value> &, QList<Value> &output, bool elevated) {
    if (b.on(u"AllUsers"_qs) && !elevated)
        throw CmdletError{u"Access is denied."_qs};
    // The converted pattern is anchored, so it must cover the whole name: a bare prefix does not
    // match without a trailing *. Without -Name the pattern is *.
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
    // The full name is passed along as the object's text. It begins with kWslPackageName, the
    // prefix that removeAppxPackage() tests.
    output << Value::objectOf(package, package.value(u"PackageFullName").toString());
}

void removeAppxPackage(const Bound &b, const QList<Value> &input, QList<Value> &, bool elevated) {
    if (b.on(u"AllUsers"_qs) && !elevated)
        throw CmdletError{u"Access is denied."_qs};
    // Piped packages come first, then the one from -Package; with neither, the loop below does
    // nothing and no error is raised.
    QStringList packages;
    for (const Value &v : input)
        packages << v.toString();
    if (b.has(u"Package"_qs))
        packages << b.value(u"Package"_qs);
    // The state is read afresh for each package, so naming the same package twice removes it once
    // and then throws. The prefix test takes the bare package name as well as the full one.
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
    // "Write-Host a b" prints "a b" and a line end. The text goes straight to stream 1 and not to
    // the pipeline; the colour parameters can be bound but have no effect.
    const QString separator = b.has(u"Separator"_qs) ? b.value(u"Separator"_qs) : u" "_qs;
    writeText(1, b.remaining.join(separator) + (b.on(u"NoNewline"_qs) ? QString() : u"\r\n"_qs));
}

void writeOutput(const Bound &b, const QList<Value> &input, QList<Value> &output, bool) {
    // Piped values keep their place ahead of the arguments, and each argument becomes a value of
    // its own: "Write-Output a b" yields two values, not one line.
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

// The folder this PowerShell runs in: its Windows form when it lies on a simulated drive, else
// the host folder.
void getLocation(const Bound &, const QList<Value> &, QList<Value> &output, bool) {
    // Both paths are made canonical, since a symbolic link in one of them would otherwise defeat
    // the prefix comparison.
    const QString here = QDir::current().canonicalPath();
    const QString drives = QDir(statePath(u"drives"_qs)).canonicalPath();
    // canonicalPath() is empty for a folder that does not exist; without the first test the prefix
    // would then be "/" and match any absolute path. The appended slash keeps out a sibling folder
    // whose name merely begins with "drives".
    if (!drives.isEmpty() && here.startsWith(drives + u'/')) {
        const QString rest = here.mid(drives.size() + 1); // "c/Program Files/..."
        // "c/Users/x" becomes C:\Users\x: the drive letter, then what follows the slash at index
        // 1. In a drive's root the rest is just "c", mid(2) is empty and the result is C:\.
        QString windows = rest.left(1).toUpper() + u":\\"_qs + rest.mid(2);
        windows.replace(u'/', u'\\');
        output << Value::of(windows);
        return;
    }
    output << Value::of(QDir::currentPath());
}

QString missingPath(const QString &path) {
    return u"Cannot find path '%1' because it does not exist."_qs.arg(path);
}

// The path of a cmdlet that takes -Path (here named pathName) or -LiteralPath.
QString pathParameter(const Bound &b, const QString &pathName) {
    // The cmdlet table lists both parameters without tying them together, so the rule that exactly
    // one of them is given is enforced here. outFile() passes FilePath as the name, the other
    // callers Path.
    if (b.has(pathName) && b.has(u"LiteralPath"_qs))
        throw CmdletError{u"Parameter set cannot be resolved using the specified named "
                          "parameters."_qs};
    if (b.has(u"LiteralPath"_qs))
        return b.value(u"LiteralPath"_qs);
    if (!b.has(pathName))
        throw CmdletError{u"Cannot process command because of one or more missing mandatory "
                          "parameters: %1."_qs.arg(pathName)};
    return b.value(pathName);
}

// The existing files that a path names: -LiteralPath as it is; a -Path with wildcard
// characters, every file it matches; other paths as they are.
QStringList existingFiles(const Bound &b, const QString &path) {
    // Holds host paths. It is never returned empty: no match throws, so callers loop over at least
    // one file.
    QStringList files;
    // resolveWildcardPath() maps the drive itself, so its results need no hostPath(); a path taken
    // as it is does.
    if (!b.has(u"LiteralPath"_qs) && hasWildcardCharacters(path))
        files = resolveWildcardPath(path);
    else if (QFileInfo::exists(hostPath(path)))
        files << hostPath(path);
    if (files.isEmpty())
        throw CmdletError{missingPath(path)};
    return files;
}

void outFile(const Bound &b, const QList<Value> &input, QList<Value> &, bool) {
    const QString path = pathParameter(b, u"FilePath"_qs);
    QString target = hostPath(path);
    // A wildcard path has to match exactly one existing file. A path without wildcards may name a
    // file that does not exist yet, which is created when it is opened below.
    if (!b.has(u"LiteralPath"_qs) && hasWildcardCharacters(path)) {
        const QStringList matches = resolveWildcardPath(path);
        if (matches.isEmpty())
            throw CmdletError{u"Cannot perform operation because the wildcard path %1 did not "
                              "resolve to a file."_qs.arg(path)};
        if (matches.size() > 1)
            throw CmdletError{u"Cannot perform operation because the path resolved to more than "
                              "one file. This command cannot operate on multiple files."_qs};
        target = matches.first();
    }
    // Each value becomes a line ending in CR LF, with -InputObject after the piped values. Without
    // input the text is empty, but the file is still opened and gets its byte-order mark, if the
    // encoding has one.
    QString text;
    for (const Value &v : input)
        text += v.toString() + u"\r\n"_qs;
    if (b.has(u"InputObject"_qs))
        text += b.value(u"InputObject"_qs) + u"\r\n"_qs;
    // Lower-cased, so -Encoding UTF8 and utf8 are the same. The default is little-endian UTF-16,
    // as in Windows PowerShell.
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
    // Opened only after the path and the encoding have been accepted: truncating earlier would
    // empty an existing file even when the command then fails.
    QFile file(target);
    const auto mode = b.on(u"Append"_qs) ? QIODevice::Append : QIODevice::Truncate;
    if (!file.open(QIODevice::WriteOnly | mode))
        throw CmdletError{u"Could not find a part of the path '%1'."_qs.arg(path)};
    file.write(bytes);
}

void getContent(const Bound &b, const QList<Value> &, QList<Value> &output, bool) {
    const QString path = pathParameter(b, u"Path"_qs);
    // The lines of all matching files go to the same output, one file after another. A file that
    // cannot be opened throws and ends the loop.
    for (const QString &file : existingFiles(b, path)) {
        QFile in(file);
        if (!in.open(QIODevice::ReadOnly))
            throw CmdletError{missingPath(path)};
        const QByteArray bytes = in.readAll();
        QString text;
        // The byte-order mark decides the decoding; without one the file is read as UTF-8. For
        // UTF-16 the two mark bytes are skipped and the rest is counted in 16-bit units: 10 bytes
        // give (10 - 2) / 2 = 4.
        if (bytes.startsWith("\xFF\xFE"))
            text = QString::fromUtf16(reinterpret_cast<const char16_t *>(bytes.constData() + 2),
                                      (bytes.size() - 2) / 2);
        else
            text = QString::fromUtf8(bytes.startsWith("\xEF\xBB\xBF") ? bytes.mid(3) : bytes);
        // "a\r\nb\r\n" splits into "a\r", "b\r" and an empty piece. That last piece is no line and
        // is removed, and the loop chops the carriage returns, leaving a and b. An empty file
        // gives no lines, while blank lines inside the text are kept.
        QStringList lines = text.split(u'\n');
        if (!lines.isEmpty() && lines.last().isEmpty())
            lines.removeLast();
        for (QString line : lines) {
            if (line.endsWith(u'\r'))
                line.chop(1);
            output << Value::of(line);
        }
    }
}

void removeItem(const Bound &b, const QList<Value> &, QList<Value> &, bool) {
    const QString path = pathParameter(b, u"Path"_qs);
    // Files are removed one by one, so when one fails, those before it are already gone.
    // QFile::remove() does not remove directories, so a folder ends in the access error too.
    // -Force can be bound but changes nothing.
    for (const QString &file : existingFiles(b, path)) {
        if (!QFile::remove(file))
            throw CmdletError{u"Cannot remove item %1: Access to the path is denied."_qs.arg(path)};
    }
}

// Shared by the Get and Enable cmdlets, so both make the same checks in the same order: elevation,
// -Online, then the name.
QJsonObject feature(const Bound &b, bool elevated) {
    if (!elevated)
        throw CmdletError{u"The requested operation requires elevation."_qs};
    if (!b.on(u"Online"_qs))
        throw CmdletError{u"Only -Online is simulated."_qs};
    const QString name = b.value(u"FeatureName"_qs);
    const QJsonObject features = readState().value(u"features").toObject();
    for (auto it = features.begin(); it != features.end(); ++it) {
        // The name is matched without regard to case, but the returned FeatureName is the key as
        // the state spells it, so that enableWindowsOptionalFeature() can use it as an exact key.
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
    // Called for its checks and for the stored spelling of the name; the State it also returns is
    // not needed here.
    const QString name = feature(b, elevated).value(u"FeatureName").toString();
    // Read after feature() has made its checks, so a missing elevation or an unknown name is
    // reported ahead of the configured failure.
    const QString failure = readState().value(u"enableFeatureError").toString();
    if (!failure.isEmpty())
        throw CmdletError{failure};
    editState([&name](QJsonObject &state) {
        QJsonObject features = state.value(u"features").toObject();
        // Only a disabled feature moves to pending. One that is enabled or already pending keeps
        // its value, so the cmdlet can be repeated; without this test an enabled feature would
        // fall back to pending.
        if (features.value(name).toString() == u"disabled"_qs)
            features[name] = u"pending"_qs;
        state[u"features"] = features;
    });
}

// Win32_OptionalFeature's InstallState: 1 enabled, 2 disabled, 3 absent. The class has no
// pending value: a feature waiting for the restart reads as state.cimPendingInstallState, by
// default 1 (enabled), the reading that real Windows most likely gives (unverified; 2 models the
// other one).
int installState(const QString &simulated) {
    // Values other than the three tested here, a missing one included, give 3.
    if (simulated == u"enabled"_qs)
        return 1;
    if (simulated == u"pending"_qs)
        return readState().value(u"cimPendingInstallState").toInt(1);
    if (simulated == u"disabled"_qs)
        return 2;
    return 3;
}

// Features without a caption of their own here show their name instead.
QString featureCaption(const QString &name) {
    if (name == u"VirtualMachinePlatform"_qs)
        return u"Virtual Machine Platform"_qs;
    if (name == u"Microsoft-Windows-Subsystem-Linux"_qs)
        return u"Windows Subsystem for Linux"_qs;
    return name;
}

// Get-CimInstance -ClassName Win32_OptionalFeature [-Filter "Name='X'"]: readable without
// elevation. Only that class and the filter forms Name='X' and Name="X" are simulated.
void getCimInstance(const Bound &b, const QList<Value> &, QList<Value> &output, bool) {
    const QString className = b.value(u"ClassName"_qs);
    if (className.compare(u"Win32_OptionalFeature"_qs, Qt::CaseInsensitive) != 0)
        throw CmdletError{u"the CIM class '%1' is not simulated (only "
                          "Win32_OptionalFeature)"_qs.arg(className)};
    QString wanted;
    if (b.has(u"Filter"_qs)) {
        // The quotes must pair up, so the two forms are separate alternatives, each with its own
        // group.
        static const QRegularExpression form(
            u"^\\s*Name\\s*=\\s*(?:'([^']*)'|\"([^\"]*)\")\\s*$"_qs,
            QRegularExpression::CaseInsensitiveOption);
        const auto m = form.match(b.value(u"Filter"_qs));
        if (!m.hasMatch())
            throw CmdletError{u"the filter '%1' is not simulated (only Name='X' and "
                              "Name=\"X\")"_qs.arg(b.value(u"Filter"_qs))};
        // The group of the alternative that did not take part is null: for Name="X" group 1 is
        // null and group 2 holds X.
        wanted = m.captured(1).isNull() ? m.captured(2) : m.captured(1);
    }
    const QJsonObject features = readState().value(u"features").toObject();
    // Without a filter every feature in the state is listed. A filter that matches none gives
    // empty output, unlike feature(), which throws for an unknown name.
    for (auto it = features.begin(); it != features.end(); ++it) {
        if (b.has(u"Filter"_qs) && it.key().compare(wanted, Qt::CaseInsensitive) != 0)
            continue;
        const QJsonObject instance{{u"Name"_qs, it.key()},
                                   {u"Caption"_qs, featureCaption(it.key())},
                                   {u"InstallState"_qs, installState(it.value().toString())}};
        output << Value::objectOf(instance,
                                  u"Win32_OptionalFeature (Name = \"%1\")"_qs.arg(it.key()));
    }
}

// Whether Windows waits for a restart: a feature is pending, or state.rebootPending says so (an
// update, say). Component Based Servicing's RebootPending key exists exactly then.
bool rebootPending() {
    // enableWindowsOptionalFeature() leaves a disabled feature pending, so after it this turns
    // true and Test-Path finds the RebootPending key.
    const QJsonObject state = readState();
    const QJsonObject features = state.value(u"features").toObject();
    for (auto it = features.begin(); it != features.end(); ++it) {
        if (it.value().toString() == u"pending"_qs)
            return true;
    }
    return state.value(u"rebootPending").toBool();
}

// A registry path of the HKLM: drive as the list of its key names, or nothing for other paths.
std::optional<QStringList> registryKeys(const QString &path) {
    // The lookahead demands a separator or the end after the colon, without consuming it:
    // HKLM:\SOFTWARE and HKLM: match, HKLM:SOFTWARE does not.
    static const QRegularExpression drive(u"^HKLM:(?=[\\\\/]|$)"_qs,
                                          QRegularExpression::CaseInsensitiveOption);
    if (!drive.match(path).hasMatch())
        return std::nullopt;
    return path.mid(5).split(QRegularExpression(u"[\\\\/]"_qs), Qt::SkipEmptyParts);
}

// Whether a key of HKLM exists. Only the keys down to Component Based Servicing's RebootPending
// are simulated: that key exists while a restart is pending, the ones above it always.
bool registryKeyExists(const QString &path, const QStringList &keys) {
    static const QStringList servicing = {u"SOFTWARE"_qs,
                                          u"Microsoft"_qs,
                                          u"Windows"_qs,
                                          u"CurrentVersion"_qs,
                                          u"Component Based Servicing"_qs,
                                          u"RebootPending"_qs};
    // Also keeps servicing.at(i) in the loop below within range.
    if (keys.size() > servicing.size())
        throw CmdletError{u"the registry key '%1' is not simulated"_qs.arg(path)};
    for (qsizetype i = 0; i < keys.size(); ++i) {
        if (keys.at(i).compare(servicing.at(i), Qt::CaseInsensitive) != 0)
            throw CmdletError{u"the registry key '%1' is not simulated"_qs.arg(path)};
    }
    // The loop has shown that keys is a leading part of the simulated path. Fewer than six names
    // is therefore a key above RebootPending, or the root; all six is RebootPending itself, which
    // depends on the state.
    return keys.size() < servicing.size() || rebootPending();
}

// Test-Path [-Path] P | -LiteralPath P [-PathType Any|Container|Leaf]: True or False, never an
// error for a path that is not there. File system paths as the other cmdlets take them (-Path
// with wildcards); registry paths of the HKLM: drive, whose keys are containers.
void testPath(const Bound &b, const QList<Value> &, QList<Value> &output, bool) {
    const QString path = pathParameter(b, u"Path"_qs);
    if (path.isEmpty())
        throw CmdletError{u"Cannot bind argument to parameter 'Path' because it is an empty "
                          "string."_qs};
    // Lower-cased for the comparisons below, while the error message quotes the value as it was
    // typed.
    const QString type = b.has(u"PathType"_qs) ? b.value(u"PathType"_qs).toLower() : u"any"_qs;
    if (type != u"any"_qs && type != u"container"_qs && type != u"leaf"_qs)
        throw CmdletError{
            u"Cannot bind parameter 'PathType'. Cannot convert value \"%1\" to type "
            "\"Microsoft.PowerShell.Commands.TestPathType\"."_qs.arg(b.value(u"PathType"_qs))};
    bool found = false;
    if (const auto keys = registryKeys(path)) {
        if (!b.has(u"LiteralPath"_qs) && hasWildcardCharacters(path))
            throw CmdletError{u"wildcards in registry paths are not simulated"_qs};
        // The key is looked up before the type is considered, so a key that is not simulated
        // throws even with -PathType Leaf. For a simulated key Leaf is false, as keys are
        // containers.
        found = registryKeyExists(path, *keys) && type != u"leaf"_qs;
    } else {
        QStringList files;
        if (!b.has(u"LiteralPath"_qs) && hasWildcardCharacters(path))
            files = resolveWildcardPath(path);
        else if (QFileInfo::exists(hostPath(path)))
            files << hostPath(path);
        // Unlike existingFiles(), no match is not an error here: the loop does not run and found
        // stays false.
        for (const QString &file : std::as_const(files)) {
            const QFileInfo info(file);
            // For leaf and container the comparison picks the right kind: leaf with a file is true
            // != false, so found; leaf with a folder is true != true, so not; container is the
            // reverse. One fitting match is enough.
            found = found || type == u"any"_qs || (type == u"leaf"_qs) != info.isDir();
        }
    }
    output << Value::boolean(found);
}

const QList<CmdletDef> &cmdlets() {
    // Each row gives the name, the aliases, the parameters and the function that runs the cmdlet.
    // In a parameter, the first flag marks a switch, read with on(); the number is its position
    // among unnamed arguments; a further true, as on Write-Host's Object, lets it take all that
    // remain. The table is static, so the pointers that findCmdlet() returns stay valid.
    static const QList<CmdletDef> table = {
        {u"Start-Process"_qs,
         {u"start"_qs, u"saps"_qs},
         {{u"FilePath"_qs, {u"PSPath"_qs}, false, 0},
          {u"ArgumentList"_qs, {u"Args"_qs}, false, 1},
          {u"Verb"_qs, {}, false},
          {u"Wait"_qs, {}, true},
          {u"PassThru"_qs, {}, true},
          {u"WindowStyle"_qs, {}, false},
          {u"NoNewWindow"_qs, {u"nnw"_qs}, true}},
         startProcess},
        {u"Wait-Process"_qs,
         {},
         {{u"Id"_qs, {u"PID"_qs, u"ProcessId"_qs}, false, 0}, {u"InputObject"_qs, {}, false}},
         waitProcess},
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
          {u"LiteralPath"_qs, {u"PSPath"_qs, u"LP"_qs}, false},
          {u"Encoding"_qs, {}, false, 1},
          {u"Append"_qs, {}, true},
          {u"InputObject"_qs, {}, false}},
         outFile},
        {u"Get-Content"_qs,
         {u"gc"_qs, u"cat"_qs, u"type"_qs},
         {{u"Path"_qs, {}, false, 0}, {u"LiteralPath"_qs, {u"PSPath"_qs, u"LP"_qs}, false}},
         getContent},
        {u"Remove-Item"_qs,
         {u"del"_qs, u"rm"_qs, u"erase"_qs, u"ri"_qs},
         {{u"Path"_qs, {}, false, 0},
          {u"LiteralPath"_qs, {u"PSPath"_qs, u"LP"_qs}, false},
          {u"Force"_qs, {}, true}},
         removeItem},
        {u"Test-Path"_qs,
         {},
         {{u"Path"_qs, {}, false, 0},
          {u"LiteralPath"_qs, {u"PSPath"_qs, u"LP"_qs}, false},
          {u"PathType"_qs, {u"Type"_qs}, false}},
         testPath},
        {u"Get-CimInstance"_qs,
         {u"gcim"_qs},
         {{u"ClassName"_qs, {}, false, 0}, {u"Filter"_qs, {}, false}},
         getCimInstance},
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

void writeFilesDuringElevationPrompt() {
    // Each key is a path, Windows or host, and its value the text that replaces the file's
    // content, in UTF-8 without a byte-order mark. A file that cannot be opened is passed over
    // without an error.
    const QJsonObject writes = readState().value(u"elevationPromptWrites").toObject();
    for (auto it = writes.begin(); it != writes.end(); ++it) {
        QFile file(hostPath(it.key()));
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            file.write(it.value().toString().toUtf8());
    }
}

// Names and aliases are compared without regard to case, and the first row that fits wins. The
// result points into the static table, so the caller must not delete it; an unknown name gives
// nullptr.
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

// "WSL.EXE" and "wsl" both become "wsl". A name that is not in kWindowsTools gives an empty
// string, which is how a caller tells that it is no such tool.
QString nativeToolName(const QString &commandName) {
    QString name = commandName.toLower();
    if (name.endsWith(u".exe"_qs))
        name.chop(4);
    return kWindowsTools.contains(name) ? name : QString();
}

QString hostPath(const QString &windowsPath) {
    QString path = windowsPath;
    path.replace(u'\\', u'/');
    // A drive letter counts only before a slash or the end. C:\Users\x becomes drives/c/Users/x
    // under the state folder; mid(2) below keeps the slash. A path without a drive just has its
    // backslashes turned, so host paths pass through.
    static const QRegularExpression drive(u"^([A-Za-z]):(?=/|$)"_qs);
    if (const auto m = drive.match(path); m.hasMatch())
        path = statePath(u"drives/"_qs) + m.captured(1).toLower() + path.mid(2);
    return path;
}

// A backtick is not considered: an escaped wildcard character counts as well. Such a path then
// goes to resolveWildcardPath(), which understands the escape, whereas hostPath() would keep the
// backtick in the name.
bool hasWildcardCharacters(const QString &path) {
    for (const QChar c : path) {
        if (c == u'*' || c == u'?' || c == u'[' || c == u']')
            return true;
    }
    return false;
}

namespace {

bool isSeparator(QChar c) {
    return c == u'\\' || c == u'/';
}

// One path segment's wildcard pattern as an anchored expression: * any text, ? one character,
// [...] one of a set or range, a backtick makes the next character literal. Nothing when the
// pattern is not valid (an unclosed '[').
std::optional<QRegularExpression> segmentPattern(const QString &segment) {
    QString rx;
    for (qsizetype i = 0; i < segment.size(); ++i) {
        const QChar c = segment.at(i);
        // Comes before the wildcard tests, so that an escaped * or ? is taken literally. A
        // backtick at the very end has nothing to escape and is matched as itself by the last
        // branch.
        if (c == u'`' && i + 1 < segment.size()) {
            rx += QRegularExpression::escape(QString(segment.at(++i)));
        } else if (c == u'*') {
            rx += u".*"_qs;
        } else if (c == u'?') {
            rx += u'.';
        } else if (c == u'[') {
            QString set;
            qsizetype j = i + 1;
            // Stops at the closing bracket or at the end of the segment. An escaped ] does not
            // close the set, because the backtick case steps over it.
            for (; j < segment.size() && segment.at(j) != u']'; ++j) {
                QChar member = segment.at(j);
                if (member == u'`' && j + 1 < segment.size())
                    member = segment.at(++j);
                else if (member == u'-' && !set.isEmpty() && j + 1 < segment.size() &&
                         segment.at(j + 1) != u']') {
                    // A hyphen forms a range only between two members, as in [a-c]. In [-a] or
                    // [a-] it fails the test above and is escaped below as an ordinary character.
                    set += u'-';
                    continue;
                }
                // These characters have a meaning inside a set of a regular expression. Escaped,
                // they stand for themselves: [^a] matches ^ or a and does not negate.
                set += member == u'\\' || member == u'^' || member == u'-' || member == u']' ||
                               member == u'['
                           ? u'\\' + QString(member)
                           : QString(member);
            }
            // Reached without a closing bracket, or with nothing inside, as in "[]"; both make the
            // whole pattern invalid.
            if (j >= segment.size() || set.isEmpty())
                return std::nullopt;
            rx += u'[' + set + u']';
            // Moves to the closing bracket; the loop's own increment then steps past it.
            i = j;
        } else {
            rx += QRegularExpression::escape(QString(c));
        }
    }
    // Anchored so that the pattern must cover the whole name: *.txt does not match a.txt.bak.
    return QRegularExpression(QRegularExpression::anchoredPattern(rx),
                              QRegularExpression::CaseInsensitiveOption);
}

// Removes the escapes from a segment that is used as a plain name: a`b becomes ab. A backtick at
// the end stays.
QString unescapedSegment(const QString &segment) {
    QString out;
    for (qsizetype i = 0; i < segment.size(); ++i) {
        if (segment.at(i) == u'`' && i + 1 < segment.size())
            ++i;
        out += segment.at(i);
    }
    return out;
}

} // namespace

QStringList resolveWildcardPath(const QString &path) {
    // where the walk starts: a drive's folder, the root, or the current folder
    QString start;
    // Where the segments begin in path; 2 skips the drive letter and its colon.
    qsizetype pos = 0;
    static const QRegularExpression drive(u"^([A-Za-z]):"_qs);
    if (const auto m = drive.match(path); m.hasMatch()) {
        start = statePath(u"drives/"_qs) + m.captured(1).toLower();
        pos = 2;
    } else if (!path.isEmpty() && isSeparator(path.at(0))) {
        start = u"/"_qs;
    } else {
        start = QDir::currentPath();
    }
    // The walk keeps a list of host paths and extends it by one segment at a time, so it can
    // branch at each wildcard. C:\a*\x.txt starts at drives/c, grows to the folders beginning with
    // a, then to x.txt in each of them.
    QStringList candidates{start};
    QStringList segments;
    QString segment;
    // Runs one step past the last character, so that the final segment is stored too. Empty
    // segments from doubled or trailing separators are dropped.
    for (; pos <= path.size(); ++pos) {
        if (pos == path.size() || isSeparator(path.at(pos))) {
            if (!segment.isEmpty())
                segments << segment;
            segment.clear();
        } else {
            segment += path.at(pos);
        }
    }
    for (const QString &part : segments) {
        QStringList next;
        const bool wild = hasWildcardCharacters(part);
        const std::optional<QRegularExpression> pattern =
            wild ? segmentPattern(part) : std::nullopt;
        // An invalid pattern ends the whole search with no results, which callers treat like a
        // path that matches nothing.
        if (wild && !pattern)
            return {};
        for (const QString &folder : std::as_const(candidates)) {
            // The root already ends in a slash; the other folders need one added.
            const QString base = folder.endsWith(u'/') ? folder : folder + u'/';
            if (!wild) {
                // Appended without looking whether it exists: a missing folder yields no entries
                // at a later wildcard, and the check at the end drops the rest.
                next << base + unescapedSegment(part);
                continue;
            }
            // Hidden and system entries match as well. "." and ".." are left out, or * would lead
            // back to the folder itself and its parent.
            QStringList names = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden |
                                                       QDir::System | QDir::NoDotAndDotDot);
            // Gives the matches a fixed order, on which the order of the output of getContent()
            // and of the deletions in removeItem() rests.
            names.sort();
            for (const QString &name : std::as_const(names)) {
                if (pattern->match(name).hasMatch())
                    next << base + name;
            }
        }
        candidates = next;
    }
    // Needed for paths that end in plain segments: C:\*\a.txt yields a candidate for every entry
    // of the drive, and just those where a.txt exists remain.
    QStringList found;
    for (const QString &candidate : std::as_const(candidates)) {
        if (QFileInfo::exists(candidate))
            found << candidate;
    }
    return found;
}

} // namespace winsim::powershell
