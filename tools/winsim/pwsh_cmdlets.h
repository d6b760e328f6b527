#pragma once

#include "pwsh_value.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

// The cmdlets of the simulated PowerShell: how their parameters are declared and what binding
// them gives, the table that the validator and the interpreter look commands up in, and the
// helpers that cmdlets and native commands share.
namespace winsim::powershell {

struct ParamDef {
    QString name;
    QStringList aliases;
    bool isSwitch = false;
    int position = -1;      // -1: named only
    bool remaining = false; // takes every positional argument left over
};

struct Bound {
    QHash<QString, QString> values; // by canonical parameter name
    QHash<QString, bool> switches;
    QStringList remaining;
    QString errorAction; // the common parameter -ErrorAction, in lower case; empty: Continue
    QString value(const QString &name) const { return values.value(name); }
    bool has(const QString &name) const { return values.contains(name); }
    bool on(const QString &name) const { return switches.value(name); }
};

// A cmdlet's error; how it acts depends on -ErrorAction.
struct CmdletError {
    QString message;
};

// What a cmdlet does with its bound parameters and the pipeline's input, writing its values to
// `output`; `elevated` says whether this PowerShell runs as Administrator. It reports a failure
// by throwing CmdletError.
using Handler = void (*)(const Bound &, const QList<Value> &input, QList<Value> &output,
                         bool elevated);

struct CmdletDef {
    QString name;
    QStringList aliases;
    QList<ParamDef> params;
    Handler handler;
};

// The cmdlet with this name or alias (letter case ignored), or nullptr.
const CmdletDef *findCmdlet(const QString &name);

// The simulated Windows tool that a command name stands for ("wsl", "WSL.exe", ...), or empty.
QString nativeToolName(const QString &commandName);

// The host file of a Windows path: "X:\a\b" is DIR/drives/x/a/b; other paths (the simulated
// PowerShell's working directory is a host folder) only get slashes.
QString hostPath(const QString &windowsPath);

// Whether a path holds wildcard characters (* ? [ ]), escaped or not: -Path, -FilePath and the
// call operator '&' then match it against the existing files.
bool hasWildcardCharacters(const QString &path);
// The host files that a path with wildcard characters matches, in name order: * any text,
// ? one character, [...] one of a set or range, and a backtick makes the next character literal.
// Segments without wildcard characters are taken as written (backticks removed).
QStringList resolveWildcardPath(const QString &path);

// Start-Process: a child powershell in a window of its own, or in this console
// (pwsh_window.cpp).
void startProcess(const Bound &b, const QList<Value> &input, QList<Value> &output, bool elevated);
// Wait-Process: waits for the processes piped in (Start-Process -PassThru) or named by -Id, each
// alone, not for the processes they leave behind (pwsh_window.cpp).
void waitProcess(const Bound &b, const QList<Value> &input, QList<Value> &output, bool elevated);

// Another process of the signed-in user at work while an elevation prompt is open: writes the
// files of state.elevationPromptWrites (Windows path -> text), as Start-Process -Verb RunAs's
// prompt is accepted and before the elevated process starts.
void writeFilesDuringElevationPrompt();

} // namespace winsim::powershell
