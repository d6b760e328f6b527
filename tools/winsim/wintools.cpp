// The simulated Windows file tools `icacls` and `attrib`, acting on the simulated drives.
//
// Both check their command lines as strictly as the parts the application uses need and refuse
// anything else with Windows' messages and exit codes:
//   icacls PATH /grant ACCOUNT:PERM [ACCOUNT:PERM...] [/T] [/C] [/Q]
//     PATH must exist; ACCOUNT must be a known account (state.windowsUsers, default ["demo"],
//     or a built-in group), or "*" and a known security identifier (state.windowsUserSids,
//     default the demo user's, or a well-known one); PERM is inheritance flags such as (OI)(CI)
//     followed by F, M, RX, R, W or D. The grant is recorded in state.acl[PATH] (with "recursive"
//     for /T). Without /Q every processed file is listed; the summary line always follows.
//   attrib [+R|-R] [+A|-A] [+S|-S] [+H|-H] PATTERN [/S [/D]]
//     PATTERN's last part may hold * and ?; /S also matches in every sub-folder. -R makes each
//     matched file writable for its owner, +R read-only; the other attributes are recorded in
//     state.attributes[FILE]. No match: "File not found - PATTERN", exit 1.

#include "simcore.h"
#include "tools.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QRegularExpression>

using namespace winsim;

namespace {

const QStringList kBuiltInAccounts = {"Administrators", "SYSTEM", "Everyone", "Users",
                                      "Authenticated Users"};

// The host path of an absolute Windows path on a simulated drive, or nothing.
QString hostPath(const QString &windowsPath) {
    QString path = windowsPath;
    path.replace(u'\\', u'/');
    static const QRegularExpression drive(u"^([A-Za-z]):(/|$)"_qs);
    const auto match = drive.match(path);
    if (!match.hasMatch())
        return {};
    return stateDir() + u"/drives/"_qs + match.captured(1).toLower() + path.mid(2);
}

QString windowsForm(const QString &path) {
    QString form = path;
    form.replace(u'/', u'\\');
    return form;
}

// Well-known security identifiers: Administrators, Users, SYSTEM, Everyone, Authenticated Users.
const QStringList kWellKnownSids = {"S-1-5-32-544", "S-1-5-32-545", "S-1-5-18", "S-1-1-0",
                                    "S-1-5-11"};

// An account written "*S-1-..." is a security identifier: known when it is a well-known one or
// one of state.windowsUserSids (default: the demo user's); any other account is a name.
bool knownAccount(const QString &account) {
    if (account.startsWith(u'*')) {
        const QString sid = account.mid(1);
        QJsonObject sids = readState().value(u"windowsUserSids").toObject();
        if (sids.isEmpty())
            sids[u"demo"] = QLatin1String(kDemoUserSid);
        for (const QJsonValue &v : sids) {
            if (v.toString().compare(sid, Qt::CaseInsensitive) == 0)
                return true;
        }
        return kWellKnownSids.contains(sid, Qt::CaseInsensitive);
    }
    QStringList users;
    for (const QJsonValue &v : readState().value(u"windowsUsers").toArray())
        users << v.toString();
    if (users.isEmpty())
        users << u"demo"_qs;
    return users.contains(account, Qt::CaseInsensitive) ||
           kBuiltInAccounts.contains(account, Qt::CaseInsensitive);
}

int icacls(const QStringList &args) {
    if (args.size() < 2) {
        writeText(2, u"Invalid parameter \"%1\"\r\n"_qs.arg(args.value(0)));
        return 87;
    }
    const QString target = args.at(0);
    QStringList grants;
    bool recursive = false;
    bool quiet = false;
    for (qsizetype i = 1; i < args.size(); ++i) {
        const QString arg = args.at(i);
        if (arg.compare(u"/grant"_qs, Qt::CaseInsensitive) == 0) {
            static const QRegularExpression entry(
                u"^(.+):((\\((OI|CI|IO|NP|I)\\))*(F|M|RX|R|W|D))$"_qs,
                QRegularExpression::CaseInsensitiveOption);
            while (i + 1 < args.size() && !args.at(i + 1).startsWith(u'/')) {
                const QString grant = args.at(++i);
                const auto match = entry.match(grant);
                if (!match.hasMatch()) {
                    writeText(2, u"Invalid parameter \"%1\"\r\n"_qs.arg(grant));
                    return 87;
                }
                if (!knownAccount(match.captured(1))) {
                    writeText(2, u"%1: No mapping between account names and security IDs was "
                                 "done.\r\nSuccessfully processed 0 files; Failed processing 1 "
                                 "files\r\n"_qs.arg(match.captured(1)));
                    return 1332;
                }
                grants << grant;
            }
            if (grants.isEmpty()) {
                writeText(2, u"Invalid parameter \"%1\"\r\n"_qs.arg(arg));
                return 87;
            }
        } else if (arg.compare(u"/T"_qs, Qt::CaseInsensitive) == 0) {
            recursive = true;
        } else if (arg.compare(u"/Q"_qs, Qt::CaseInsensitive) == 0) {
            quiet = true;
        } else if (arg.compare(u"/C"_qs, Qt::CaseInsensitive) == 0) {
            // go on after errors: nothing fails here once the checks above passed
        } else {
            writeText(2, u"Invalid parameter \"%1\"\r\n"_qs.arg(arg));
            return 87;
        }
    }
    if (grants.isEmpty()) {
        writeText(2, u"Invalid parameter \"%1\"\r\n"_qs.arg(args.at(1)));
        return 87;
    }
    const QString host = hostPath(target);
    if (host.isEmpty() || !QFileInfo::exists(host)) {
        writeText(2, u"%1: The system cannot find the file specified.\r\nSuccessfully processed "
                     "0 files; Failed processing 1 files\r\n"_qs.arg(target));
        return 2;
    }
    QStringList processed{target};
    if (recursive && QFileInfo(host).isDir()) {
        QDirIterator it(host, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            processed << target + windowsForm(it.next().mid(host.size()));
    }
    editState([&](QJsonObject &state) {
        QJsonObject acl = state.value(u"acl").toObject();
        QJsonArray entries = acl.value(target).toArray();
        for (const QString &grant : grants)
            entries.append(QJsonObject{{u"grant"_qs, grant}, {u"recursive"_qs, recursive}});
        acl[target] = entries;
        state[u"acl"] = acl;
    });
    QString out;
    if (!quiet) {
        for (const QString &file : processed)
            out += u"processed file: "_qs + file + u"\r\n"_qs;
    }
    out +=
        u"Successfully processed %1 files; Failed processing 0 files\r\n"_qs.arg(processed.size());
    writeText(1, out);
    return 0;
}

int attrib(const QStringList &args) {
    QStringList changes;
    QString pattern;
    bool subfolders = false;
    bool folders = false;
    static const QRegularExpression change(u"^[+-][RASH]$"_qs,
                                           QRegularExpression::CaseInsensitiveOption);
    for (const QString &arg : args) {
        if (change.match(arg).hasMatch()) {
            changes << arg.toUpper();
        } else if (arg.compare(u"/S"_qs, Qt::CaseInsensitive) == 0) {
            subfolders = true;
        } else if (arg.compare(u"/D"_qs, Qt::CaseInsensitive) == 0) {
            folders = true;
        } else if (!arg.startsWith(u'/') && !arg.startsWith(u'+') && !arg.startsWith(u'-') &&
                   pattern.isEmpty()) {
            pattern = arg;
        } else {
            writeText(1, u"Parameter format not correct - \"%1\".\r\n"_qs.arg(arg));
            return 1;
        }
    }
    if (pattern.isEmpty() || (folders && !subfolders)) {
        writeText(1, u"Parameter format not correct - \"%1\".\r\n"_qs.arg(args.join(u' ')));
        return 1;
    }
    QString windowsPattern = windowsForm(pattern);
    const qsizetype cut = windowsPattern.lastIndexOf(u'\\');
    const QString folder = windowsPattern.left(cut);
    const QString wildcard = windowsPattern.mid(cut + 1);
    const QString host = hostPath(folder);
    if (cut < 0 || host.isEmpty() || !QFileInfo(host).isDir()) {
        writeText(1, u"Path not found - %1\r\n"_qs.arg(folder));
        return 1;
    }
    // "*.*" matches every name, also one without a dot, as on Windows.
    const QString glob = wildcard == u"*.*"_qs ? u"*"_qs : wildcard;
    QDir::Filters filter = QDir::Files | QDir::Hidden | QDir::System;
    if (folders)
        filter |= QDir::Dirs | QDir::NoDotAndDotDot;
    QStringList matched;
    QDirIterator it(host, {glob}, filter,
                    subfolders ? QDirIterator::Subdirectories : QDirIterator::NoIteratorFlags);
    while (it.hasNext())
        matched << it.next();
    if (matched.isEmpty()) {
        writeText(1, u"File not found - %1\r\n"_qs.arg(windowsPattern));
        return 1;
    }
    QJsonObject recorded;
    for (const QString &file : matched) {
        QFile::Permissions permissions = QFile::permissions(file);
        if (changes.contains(u"-R"_qs))
            permissions |= QFileDevice::WriteOwner | QFileDevice::WriteUser;
        if (changes.contains(u"+R"_qs))
            permissions &= ~(QFileDevice::WriteOwner | QFileDevice::WriteUser |
                             QFileDevice::WriteGroup | QFileDevice::WriteOther);
        QFile::setPermissions(file, permissions);
        recorded[folder + windowsForm(file.mid(host.size()))] = changes.join(u' ');
    }
    editState([&](QJsonObject &state) {
        QJsonObject attributes = state.value(u"attributes").toObject();
        for (auto i = recorded.begin(); i != recorded.end(); ++i)
            attributes[i.key()] = i.value();
        state[u"attributes"] = attributes;
    });
    return 0;
}

} // namespace

int windowsToolMain(const QString &tool, const QStringList &args) {
    appendLog(tool, args);
    applyFaults(tool, args);
    if (tool == u"icacls"_qs)
        return icacls(args);
    return attrib(args);
}
