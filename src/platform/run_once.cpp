/*
 * Builds Windows command lines and keeps them under a name, in the registry on Windows and in
 * files elsewhere. commandLine() only makes text, and set() stores the string it is given without
 * quoting it. Nothing is cached: set(), remove() and get() each open the key or file anew. Outside
 * Windows all three find their place through keyFolder(), so they agree only while the environment
 * stays the same.
 */
#include "run_once.h"

#include "environment.h"

#ifdef Q_OS_WIN
#include <QSettings>
#else
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QStandardPaths>
#endif

namespace platform::run_once {

namespace {

QString quoted(const QString &argument, bool always) {
    if (!always && !argument.isEmpty() && !argument.contains(QLatin1Char(' ')) &&
        !argument.contains(QLatin1Char('\t')) && !argument.contains(QLatin1Char('"'))) {
        return argument;
    }
    // An argument that holds a double quote but no blank is escaped without being wrapped: a"b
    // becomes a\"b.
    const bool wrap = always || argument.isEmpty() || argument.contains(QLatin1Char(' ')) ||
                      argument.contains(QLatin1Char('\t'));
    QString text;
    // Backslashes are held back until the next character shows whether they must be doubled: one
    // before a quote comes out as three and the quote, one before a letter stays one.
    int backslashes = 0;
    for (const QChar c : argument) {
        if (c == QLatin1Char('\\')) {
            ++backslashes;
            continue;
        }
        if (c == QLatin1Char('"')) {
            text += QString(backslashes * 2 + 1, QLatin1Char('\\')) + c;
        } else {
            text += QString(backslashes, QLatin1Char('\\')) + c;
        }
        backslashes = 0;
    }
    // before the closing quote the backslashes are doubled, else they stay as they are
    text += QString(wrap ? backslashes * 2 : backslashes, QLatin1Char('\\'));
    return wrap ? QLatin1Char('"') + text + QLatin1Char('"') : text;
}

#ifndef Q_OS_WIN
QString keyFolder() {
    const std::optional<QString> root = environmentVariable(QStringLiteral("ORVANE_REGISTRY_DIR"));
    const QString base =
        root && !root->isEmpty()
            ? *root
            : QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation))
                  .filePath(QStringLiteral("orvane-gridloom-registry"));
    return QDir(base).filePath(
        QStringLiteral("HKCU/Software/Microsoft/Windows/CurrentVersion/RunOnce"));
}
#endif

} // namespace

QString commandLine(const QString &program, const QStringList &arguments) {
    QString line = quoted(program, true);
    for (const QString &argument : arguments) {
        line += QLatin1Char(' ') + quoted(argument, false);
    }
    return line;
}

#ifdef Q_OS_WIN

bool set(const QString &name, const QString &commandLine) {
    QSettings key(keyPath, QSettings::NativeFormat);
    key.setValue(name, commandLine);
    key.sync();
    return key.status() == QSettings::NoError;
}

bool remove(const QString &name) {
    QSettings key(keyPath, QSettings::NativeFormat);
    key.remove(name);
    key.sync();
    return key.status() == QSettings::NoError;
}

std::optional<QString> get(const QString &name) {
    QSettings key(keyPath, QSettings::NativeFormat);
    // Tells a missing value from one that holds an empty string.
    if (!key.contains(name)) {
        return std::nullopt;
    }
    return key.value(name).toString();
}

#else

bool set(const QString &name, const QString &commandLine) {
    const QString folder = keyFolder();
    if (!QDir().mkpath(folder)) {
        return false;
    }
    // QSaveFile replaces the old value only in commit(), which also fails after a failed write, so
    // the result of write() needs no check of its own.
    QSaveFile file(QDir(folder).filePath(name));
    if (!file.open(QIODevice::WriteOnly)) {
        return false;
    }
    file.write(commandLine.toUtf8());
    return file.commit();
}

bool remove(const QString &name) {
    const QString path = QDir(keyFolder()).filePath(name);
    // QFile::remove() fails on a missing file, hence the check before it.
    return !QFile::exists(path) || QFile::remove(path);
}

std::optional<QString> get(const QString &name) {
    QFile file(QDir(keyFolder()).filePath(name));
    // Any failure to open counts as no value, while an empty file gives an empty string.
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    return QString::fromUtf8(file.readAll());
}

#endif

} // namespace platform::run_once
