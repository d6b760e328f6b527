#pragma once

// The Windows side of the simulated host, for tests under Wine: a state folder in the Windows
// temporary directory, named to the simulated tools (installed in the prefix's system folder) by
// ORVANE_SIM_STATE. See tools/winsim/windows_main.cpp.
//
// The host can also move the test process to another working folder and point TEMP and TMP at
// another folder, as a user's PC has them; both are restored, and the folders it had to create
// removed, when the host goes.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

#include <windows.h>

class WinSimHost {
public:
    WinSimHost() : _saved(qgetenv("ORVANE_SIM_STATE")) {
        qputenv("ORVANE_SIM_STATE", QDir::toNativeSeparators(_dir.path()).toUtf8());
        setAnswers({});
    }
    ~WinSimHost() {
        if (_savedCurrent) {
            QDir::setCurrent(*_savedCurrent);
        }
        for (const auto &[name, value] : _savedEnvironment) {
            setEnvironment(name, value);
        }
        // The newest first: a folder made later may lie inside one made earlier. A tool that has
        // just ended may still hold the working folder for a moment (under Wine): try a while.
        for (auto made = _made.crbegin(); made != _made.crend(); ++made) {
            for (int attempt = 0; !QDir(*made).removeRecursively() && attempt < 50; ++attempt) {
                QThread::msleep(100);
            }
        }
        qputenv("ORVANE_SIM_STATE", _saved);
    }
    WinSimHost(const WinSimHost &) = delete;
    WinSimHost &operator=(const WinSimHost &) = delete;

    bool isValid() const { return _dir.isValid(); }

    // The answers the simulated tools give, first match first (see windows_main.cpp).
    void setAnswers(const QJsonArray &answers) {
        QFile file(_dir.filePath(QStringLiteral("state.json")));
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            file.write(QJsonDocument(QJsonObject{{QStringLiteral("answers"), answers}}).toJson());
        }
    }

    // Creates the folder (a Windows path) and makes it the test process's current folder, the one
    // from which the application then starts its tools.
    bool setWorkingFolder(const QString &path) {
        if (!makeFolder(path)) {
            return false;
        }
        if (!_savedCurrent) {
            _savedCurrent = QDir::currentPath();
        }
        return QDir::setCurrent(path);
    }

    // Creates the folder (a Windows path) and makes it the temporary folder: TEMP and TMP, in the
    // process's environment, which its children inherit.
    bool setTemporaryFolder(const QString &path) {
        if (!makeFolder(path)) {
            return false;
        }
        setEnvironmentVariable(L"TEMP", path);
        setEnvironmentVariable(L"TMP", path);
        return true;
    }

    // Sets (or, with no value, removes) a variable of the process's environment, which its
    // children inherit.
    void setEnvironmentVariable(const std::wstring &name, const std::optional<QString> &value) {
        if (!_savedEnvironment.contains(name)) {
            _savedEnvironment.emplace(name, environment(name));
        }
        setEnvironment(name, value);
    }

    // Every logged invocation, in order.
    QList<QJsonObject> log() const {
        QList<QJsonObject> entries;
        QFile file(_dir.filePath(QStringLiteral("log.jsonl")));
        if (file.open(QIODevice::ReadOnly)) {
            for (const QByteArray &line : file.readAll().split('\n')) {
                if (!line.trimmed().isEmpty()) {
                    entries << QJsonDocument::fromJson(line).object();
                }
            }
        }
        return entries;
    }

private:
    // The Win32 environment and the C runtime's copy of it, which Qt reads, kept in step. A null
    // value removes the variable.
    static void setEnvironment(const std::wstring &name, const std::optional<QString> &value) {
        const std::wstring text = value ? value->toStdWString() : std::wstring();
        SetEnvironmentVariableW(name.c_str(), value ? text.c_str() : nullptr);
        _wputenv((name + L"=" + text).c_str());
    }

    static std::optional<QString> environment(const std::wstring &name) {
        wchar_t buffer[32768];
        SetLastError(ERROR_SUCCESS);
        const DWORD size = GetEnvironmentVariableW(name.c_str(), buffer, DWORD(std::size(buffer)));
        if (size == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) {
            return std::nullopt;
        }
        return QString::fromWCharArray(buffer, int(size));
    }

    // Creates path with its missing parents; the outermost folder it created is removed later.
    bool makeFolder(const QString &path) {
        QString missing;
        for (QString folder = QDir::cleanPath(QDir::fromNativeSeparators(path));
             !QFileInfo::exists(folder); folder = QFileInfo(folder).path()) {
            missing = folder;
        }
        if (!QDir().mkpath(path)) {
            return false;
        }
        if (!missing.isEmpty()) {
            _made << missing;
        }
        return true;
    }

    QByteArray _saved;
    QTemporaryDir _dir;
    std::optional<QString> _savedCurrent;
    std::map<std::wstring, std::optional<QString>> _savedEnvironment;
    QStringList _made;
};

inline QJsonObject answer(const QString &tool, const QString &args, int exitCode,
                          const QString &stdoutText = {}, const QString &encoding = {}) {
    QJsonObject object{{QStringLiteral("tool"), tool},
                       {QStringLiteral("exitCode"), exitCode},
                       {QStringLiteral("stdout"), stdoutText},
                       {QStringLiteral("stdoutEncoding"), encoding}};
    if (!args.isNull()) {
        object.insert(QStringLiteral("args"), args);
    }
    return object;
}
