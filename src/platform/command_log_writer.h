#pragma once

#include <QFile>
#include <QObject>
#include <QString>
#include <QStringList>

// The log file of the command record, written on a thread of its own: CommandRecord hands the
// writer every call through that thread's event loop, so the UI thread never waits on the disk.
namespace platform {

// Bounds of the log files: files kept in the folder (this run's included), their total size,
// and the size of one file.
struct CommandLogLimits {
    int files = 10;
    qint64 totalBytes = 20 * 1024 * 1024;
    qint64 fileBytes = 5 * 1024 * 1024;
};

class CommandLogWriter : public QObject {
    Q_OBJECT
public:
    CommandLogWriter(QString folder, CommandLogLimits limits);

    // Starts this run's file: removes the oldest files beyond the limits, then creates it.
    void open(const QString &header);
    void write(const QStringList &lines);
    void flush();
    void close();

Q_SIGNALS:
    void opened(const QString &path);
    void flushed();

private:
    void _rotate(const QString &local);
    void _fail(const QString &what);

    QString _folder;
    CommandLogLimits _limits;
    QFile _file;
    qint64 _written = 0;
    bool _full = false;
    bool _warned = false;
};

} // namespace platform
