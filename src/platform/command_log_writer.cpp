#include "command_log_writer.h"

#include "logging.h"
#include "paths.h"
#include "record_text.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <utility>

namespace platform {

namespace {

const QString logPrefix = QStringLiteral("orvane-gridloom-setup-");
const QString logSuffix = QStringLiteral(".log");

} // namespace

CommandLogWriter::CommandLogWriter(QString folder, CommandLogLimits limits)
    : _folder(std::move(folder)), _limits(limits) {}

void CommandLogWriter::open(const QString &header) {
    const QString local = localPath(_folder);
    if (!QDir().mkpath(local)) {
        _fail(QStringLiteral("could not create the folder %1").arg(_folder));
        return;
    }
    _header = header;
    _rotate(local);
    if (!_create(local, header)) {
        _fail(QStringLiteral("could not create a log file in %1: %2")
                  .arg(_folder, _file.errorString()));
    }
}

bool CommandLogWriter::_create(const QString &local, const QString &header) {
    // The time now, and from the second file of a run on its part number: a file sorts after
    // the run's earlier ones even when the time has not moved on (see _rotate).
    const QDateTime now = QDateTime::currentDateTime();
    QString stem = logPrefix + now.toString(QStringLiteral("yyyyMMdd-hhmmss-zzz")) +
                   QStringLiteral("-pid%1").arg(QCoreApplication::applicationPid());
    if (_part > 1) {
        stem += QStringLiteral("-p%1").arg(_part, 4, 10, QLatin1Char('0'));
    }
    for (int n = 1; n < 100; ++n) {
        const QString name =
            stem + (n == 1 ? QString() : QStringLiteral("-%1").arg(n, 2, 10, QLatin1Char('0')));
        _file.setFileName(QDir(local).filePath(name + logSuffix));
        if (_file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            _written = 0;
            Q_EMIT opened(_file.fileName());
            write({header});
            return true;
        }
    }
    return false;
}

void CommandLogWriter::_continueInNewFile() {
    const QString local = localPath(_folder);
    const QString previous = QFileInfo(_file.fileName()).fileName();
    _file.write(QStringLiteral("%1 the log file reached %2; this run goes on in a new file\n")
                    .arg(logTime(QDateTime::currentDateTime()), sizeText(_limits.fileBytes))
                    .toUtf8());
    _file.flush();
    _file.close();
    _rotate(local);
    ++_part;
    const QString header =
        QStringLiteral("%1 (part %2, continued from %3)").arg(_header).arg(_part).arg(previous);
    if (!_create(local, header)) {
        _fail(QStringLiteral("could not create a log file in %1: %2")
                  .arg(_folder, _file.errorString()));
    }
}

void CommandLogWriter::write(const QStringList &lines) {
    if (!_file.isOpen()) {
        return;
    }
    QByteArray bytes;
    for (const QString &line : lines) {
        bytes += line.toUtf8();
        bytes += '\n';
    }
    // A file holds at least one entry, however long.
    if (_written > 0 && _written + bytes.size() > _limits.fileBytes) {
        _continueInNewFile();
        if (!_file.isOpen()) {
            return;
        }
    }
    // Each write goes to the system at once: the file is up to date while the program runs,
    // for someone who reads it meanwhile and for a program that is ended without its exit.
    if (_file.write(bytes) != bytes.size() || !_file.flush()) {
        _fail(QStringLiteral("could not write the log file %1: %2")
                  .arg(_file.fileName(), _file.errorString()));
        _file.close();
        return;
    }
    _written += bytes.size();
}

void CommandLogWriter::flush() {
    if (_file.isOpen()) {
        _file.flush();
    }
    // Sent even when no file is open, so that a receiver waiting for it still gets its answer.
    Q_EMIT flushed();
}

void CommandLogWriter::close() {
    if (_file.isOpen()) {
        _file.close();
    }
}

void CommandLogWriter::_rotate(const QString &local) {
    // The names are matched here rather than by a QDir name filter: that would run a regular
    // expression on this thread, whose thread-local state makes a MinGW build of the program
    // hang at its exit (seen under Wine).
    QFileInfoList files;
    for (const QFileInfo &file : QDir(local).entryInfoList(QDir::Files, QDir::Unsorted)) {
        if (file.fileName().startsWith(logPrefix) && file.fileName().endsWith(logSuffix)) {
            files << file;
        }
    }
    // Newest first: the names begin with their start time; a run's later files, and a second
    // file of the same millisecond, have a name with "-pNNNN" or "-NN" added (compared without
    // ".log", the shorter name is the older).
    const auto stem = [](const QFileInfo &file) {
        return file.fileName().chopped(logSuffix.size());
    };
    std::sort(files.begin(), files.end(),
              [&stem](const QFileInfo &a, const QFileInfo &b) { return stem(a) > stem(b); });
    int kept = 0;
    qint64 keptBytes = 0;
    bool dropping = false;
    for (const QFileInfo &file : files) {
        dropping = dropping || kept + 1 >= _limits.files ||
                   keptBytes + file.size() + _limits.fileBytes > _limits.totalBytes;
        if (dropping) {
            QFile::remove(file.filePath());
        } else {
            ++kept;
            keptBytes += file.size();
        }
    }
}

void CommandLogWriter::_fail(const QString &what) {
    if (!_warned) {
        _warned = true;
        qCWarning(lcPlatform).noquote() << "The command log is not written:" << what;
    }
}

} // namespace platform
