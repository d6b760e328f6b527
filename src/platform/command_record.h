#pragma once

#include "command_entry.h"
#include "command_log_writer.h"

#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <deque>

class QThread;

// The record of every program that the application starts: what ran, when, for how long, how it
// ended, and the beginning and end of what it printed. StartedProcess (and so run()) adds an
// entry when a program starts and completes it when the program has ended; the Diagnostics
// screen shows the record and follows it live.
//
// One record serves the whole application (instance()); it keeps the newest entries in memory
// and appends each to this run's log file, which a worker thread writes: the UI thread never
// waits on the disk. Every value that reaches a line of text (an argument, an output line, an
// error text) goes through escapeForRecord(), so no value can start a line of its own.
//
// Used on the UI thread only.
namespace platform {

class CommandRecord : public QObject {
    Q_OBJECT
public:
    static constexpr int defaultCapacity = 300;

    using LogLimits = CommandLogLimits;

    // A record that logs into logFolder (a Windows path; none: no log file), starting a new file
    // there and removing old ones beyond limits.
    explicit CommandRecord(const QString &logFolder = QString(), LogLimits limits = LogLimits(),
                           QObject *parent = nullptr);
    ~CommandRecord() override; // writes what is still queued, then ends the writer

    // The application's record: the one installed, else one made on first use that logs into
    // defaultLogFolder() and lives as long as the application object.
    static CommandRecord *instance();
    // Makes record the application's record (nullptr: back to the one made on first use); yields
    // the one installed before. For tests.
    static CommandRecord *install(CommandRecord *record);
    // <local application data>\Orvane Gridloom Setup\logs; empty when there is no such folder.
    static QString defaultLogFolder();

    // While a Context lives, the commands that start are marked as serving its purpose (see
    // CommandEntry::context). Place it around the call that starts the command only.
    class Context {
    public:
        explicit Context(const QString &purpose);
        ~Context();
        Context(const Context &) = delete;
        Context &operator=(const Context &) = delete;

    private:
        QString _previous;
    };

    // A program starts: its entry's id.
    quint64 begin(const QString &program, const QStringList &arguments);
    void addOutput(quint64 id, QProcess::ProcessChannel channel, QStringView text, qint64 bytes);
    // The stream's text so far, as it was added, is replaced by text (its size in bytes stays):
    // the end of a wsl command showed that its bytes were wsl's own message, not what they were
    // read as while they came.
    void replaceOutput(quint64 id, QProcess::ProcessChannel channel, QStringView text);
    void complete(quint64 id, CommandOutcome outcome, int exitCode, const QString &reason);

    // The entries still kept, oldest first.
    const std::deque<CommandEntry> &entries() const { return _entries; }
    const CommandEntry *entry(quint64 id) const;
    // The id that the next command will get.
    quint64 nextId() const { return _nextId; }
    // The newest failed entry with an id from since on, serving no other purpose (empty context);
    // without a failed one, the newest such entry; nullptr when there is none.
    const CommandEntry *lastFailedSince(quint64 since) const;
    int capacity() const { return _capacity; }
    void setCapacity(int capacity);

    // The record as plain text, newest first, one block per command.
    QString plainText() const;

    // This run's log file (a local path), once the writer has made it; empty before and
    // without one.
    QString logFilePath() const { return _logFilePath; }
    // Asks the writer to write everything queued to the disk; logFlushed() follows.
    void flush();

Q_SIGNALS:
    // Emitted from the event loop, after the call that added or completed the entry.
    void entryAdded(quint64 id);
    void entryCompleted(quint64 id);
    void logFlushed();
    // The log file written now has changed: the first one was made, or the run went on in a
    // new one.
    void logFilePathChanged();

private:
    CommandEntry *_find(quint64 id);
    void _write(QStringList lines);
    void _notify(void (CommandRecord::*signal)(quint64), quint64 id);

    std::deque<CommandEntry> _entries;
    quint64 _nextId = 1;
    int _capacity = defaultCapacity;
    QString _logFilePath;
    QThread *_thread = nullptr;
    CommandLogWriter *_writer = nullptr; // lives in _thread
};

} // namespace platform
