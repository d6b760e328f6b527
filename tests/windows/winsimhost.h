#pragma once

// The Windows side of the simulated host, for tests under Wine: a state folder in the Windows
// temporary directory, named to the simulated tools (installed in the prefix's system folder) by
// ORVANE_SIM_STATE. See tools/winsim/windows_main.cpp.

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QTemporaryDir>

class WinSimHost {
public:
    WinSimHost() : _saved(qgetenv("ORVANE_SIM_STATE")) {
        qputenv("ORVANE_SIM_STATE", QDir::toNativeSeparators(_dir.path()).toUtf8());
        setAnswers({});
    }
    ~WinSimHost() { qputenv("ORVANE_SIM_STATE", _saved); }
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
    QByteArray _saved;
    QTemporaryDir _dir;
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
