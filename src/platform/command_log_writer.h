#pragma once

#include <QFile>
#include <QObject>
#include <QString>
#include <QStringList>

// The log file of the command record, written on a thread of its own: CommandRecord hands the
// writer every call through that thread's event loop, so the UI thread never waits on the disk.
namespace platform {

// Bounds of the log files: files kept in the folder (this run's included), their total size,
// and the size of one file. A run whose file reaches fileBytes goes on in a new file, and the
// oldest files go (this run's earlier ones too) so that the folder stays within both bounds: at
// most `files` files and `totalBytes` bytes (a file may pass fileBytes by its last entry).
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
    // Writes the lines; a file that would pass the size of one file first hands over to a new
    // one.
    void write(const QStringList &lines);
    void flush();
    void close();

Q_SIGNALS:
    // The file now written: this run's first, or the one it went on in.
    void opened(const QString &path);
    void flushed();

private:
    void _rotate(const QString &local);
    // Creates a new file named by the time now, beginning with header.
    bool _create(const QString &local, const QString &header);
    // The file is full: ends it with a line naming the next one and goes on there.
    void _continueInNewFile();
    void _fail(const QString &what);

    QString _folder;
    CommandLogLimits _limits;
    QFile _file;
    QString _header;
    int _part = 1;
    qint64 _written = 0;
    bool _warned = false;
};

} // namespace platform
