#pragma once

#include "process.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <deque>
#include <memory>
#include <optional>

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

// A value made safe for one line of the record: a line feed, carriage return and tab become
// \n, \r and \t; every other control character (C0, DEL, C1) becomes \xNN; the line and paragraph
// separators, the direction marks and overrides, the byte-order mark and lone surrogates become
// \u{XXXX}. A backslash stays single (Windows paths stay readable) unless the text after it would
// read as one of these escapes: then it is doubled, so that every escape reads back one way.
QString escapeForRecord(QStringView value);

// What one output stream of a command printed, in short: its size, and its first and last lines
// (each cut at lineLimit characters), decoded as the command's run decoded them.
struct OutputSummary {
    static constexpr int keptLines = 8; // at the head and at the tail each
    static constexpr qsizetype lineLimit = 300;

    qint64 bytes = 0;
    QStringList head;   // the first lines
    QStringList tail;   // the last lines after the head
    qint64 leftOut = 0; // lines between head and tail that were not kept
    QString partial;    // the line still being printed (at most lineLimit characters)
    bool partialCut = false;
    bool cutLines = false; // whether any kept line was cut

    // Adds decoded text (bytes: how many bytes it came from).
    void add(QStringView text, qint64 byteCount);
    // The stream has ended: a last line without its line feed counts as a line.
    void finish();
    bool isEmpty() const { return bytes == 0; }

private:
    void _addLine(QString line, bool cut);
};

// How a recorded command ended.
enum class CommandOutcome {
    Running,
    Exited,        // with exitCode
    TimedOut,      // killed at its time limit
    CouldNotStart, // reason says why
    Crashed,       // ended abnormally (crashed, or killed from outside)
    Stopped,       // killed by the application (its owner closed, output that was not text)
};

struct CommandEntry {
    quint64 id = 0;
    QDateTime started; // local time
    QString program;
    QStringList arguments;
    // What the command served when it did not serve the action the user started, e.g. "clock
    // monitoring" (see CommandRecord::Context); empty otherwise.
    QString context;
    CommandOutcome outcome = CommandOutcome::Running;
    int exitCode = 0;
    QString reason;        // of a time-out, a failed start, a crash or a stop
    qint64 durationMs = 0; // once ended
    OutputSummary standardOutput;
    OutputSummary standardError;

    // Whether it ended in a way that counts as a failure: a non-zero exit code, its time limit,
    // no start, a crash.
    bool failed() const;
    // "12:03:04.123" (and the date when it is not today).
    QString timeText() const;
    // The program and its arguments, each escaped, an argument that is empty or holds a blank
    // (or a double quote) in double quotes with \" for each double quote in it.
    QString commandText() const;
    // "exit 0", "exit -1", "timed out: ...", "could not start: ...", "crashed: ...",
    // "stopped: ...", "running".
    QString outcomeText() const;
    // "120 ms", "3.4 s", "2 min 5 s"; empty while running.
    QString durationText() const;
    // One line: time, command, outcome, duration.
    QString headerLine() const;
    // The output lines of the entry for the plain text, each indented by indent.
    QStringList outputLines(const QString &indent = QStringLiteral("    ")) const;
    // headerLine() followed by outputLines().
    QString plainText() const;
};

class CommandLogWriter;

// Bounds of the log files: files kept in the folder (this run's included), their total size,
// and the size of one file.
struct CommandLogLimits {
    int files = 10;
    qint64 totalBytes = 20 * 1024 * 1024;
    qint64 fileBytes = 5 * 1024 * 1024;
};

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
