/*
 * Keeps the latest commands in memory, in the order of their ids, and passes their start and end
 * lines to a log writer on a thread of its own. A command goes through begin(), which gives out
 * its id, then any number of output calls with that id, then complete(), after which its entry no
 * longer changes. Calls to the writer are queued on its thread and run in the order they were
 * made. The record's own signals are queued too, so listeners run after the call that caused them.
 */
#include "command_record.h"

#include "known_folders.h"
#include "paths.h"
#include "record_text.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QPointer>
#include <QThread>

#include <algorithm>
#include <functional>
#include <utility>

namespace platform {

namespace {

// Returned by reference so that install() and the destructor can replace the pointer as well as
// read it.
CommandRecord *&installedRecord() {
    static CommandRecord *record = nullptr;
    return record;
}

QString &currentContext() {
    static QString context;
    return context;
}

} // namespace

CommandRecord::CommandRecord(const QString &logFolder, LogLimits limits, QObject *parent)
    : QObject(parent) {
    // An empty folder makes a record in memory only. _write() then drops its lines and flush()
    // reports back without a writer.
    if (logFolder.isEmpty()) {
        return;
    }
    _thread = new QThread(this);
    _thread->setObjectName(QStringLiteral("command log"));
    // The writer gets no parent, because an object with a parent cannot be moved to another
    // thread. The destructor has to delete it.
    _writer = new CommandLogWriter(logFolder, limits);
    _writer->moveToThread(_thread);
    // The writer emits on its own thread, and with this as the receiver the lambda is queued to
    // the record's thread, so _logFilePath is set only there. Connecting before open() is queued
    // makes sure that the first path is not missed.
    connect(_writer, &CommandLogWriter::opened, this, [this](const QString &path) {
        _logFilePath = path;
        Q_EMIT logFilePathChanged();
    });
    connect(_writer, &CommandLogWriter::flushed, this, &CommandRecord::logFlushed);
    _thread->start();
    const QString version = QCoreApplication::applicationVersion();
    const QString header =
        QStringLiteral("%1 %2%3 started, process %4")
            .arg(logTime(QDateTime::currentDateTime()),
                 escapeForRecord(QCoreApplication::applicationName()),
                 version.isEmpty() ? QString() : QLatin1Char(' ') + escapeForRecord(version))
            .arg(QCoreApplication::applicationPid());
    CommandLogWriter *writer = _writer;
    // Queued before any other call to the writer, so the file is open by the time the first
    // command's line arrives, unless opening it failed.
    QMetaObject::invokeMethod(writer, [writer, header] { writer->open(header); });
}

CommandRecord::~CommandRecord() {
    // Otherwise instance() would go on returning a deleted record.
    if (installedRecord() == this) {
        installedRecord() = nullptr;
    }
    if (_thread) {
        // The last lines reach the disk: queued before the close, written before the thread ends.
        // The writer then comes back to this thread, which deletes it once its own has ended (a
        // deleteLater() on the ending thread is not run when the application is torn down).
        CommandLogWriter *writer = _writer;
        QThread *const owner = QThread::currentThread();
        // An object can only be moved away by the thread it lives in, so the move has to run over
        // there.
        QMetaObject::invokeMethod(writer, [writer, owner] {
            writer->close();
            writer->moveToThread(owner);
        });
        _thread->quit();
        // Blocks until the lines still queued have been written, which the delete below relies on.
        _thread->wait();
        delete _writer;
        _writer = nullptr;
    }
}

CommandRecord *CommandRecord::instance() {
    if (CommandRecord *record = installedRecord()) {
        return record;
    }
    // Becomes null by itself when the application object deletes the record, so a later call does
    // not return a dangling pointer.
    static QPointer<CommandRecord> made;
    if (made) {
        return made;
    }
    QCoreApplication *application = QCoreApplication::instance();
    if (!application) {
        // No application, or one being torn down (a program killed at its exit completes its
        // entry): a record in memory only, with no writer thread to start or to wait for.
        static CommandRecord *const inMemory = new CommandRecord();
        return inMemory;
    }
    // Lives as long as the application object (its destructor writes the last lines).
    made = new CommandRecord(defaultLogFolder(), LogLimits(), application);
    return made;
}

CommandRecord *CommandRecord::install(CommandRecord *record) {
    // Returns the record installed before, so that a caller can put it back; null brings back the
    // default one. Neither record is deleted here.
    return std::exchange(installedRecord(), record);
}

QString CommandRecord::defaultLogFolder() {
    const QString base = localAppDataFolder();
    // The empty result reaches the constructor as its folder and so gives a record without a log
    // file.
    if (base.isEmpty()) {
        return QString();
    }
    return joinWindowsPath({base, QStringLiteral("Orvane Gridloom Setup"), QStringLiteral("logs")});
}

// Marks the commands begun while this object lives. Contexts nest: each one puts back the purpose
// it found, so they must end in the reverse order of their making. begin() copies the purpose into
// the entry, so a command still running when the context ends keeps it.
CommandRecord::Context::Context(const QString &purpose)
    : _previous(std::exchange(currentContext(), purpose)) {}

CommandRecord::Context::~Context() {
    currentContext() = _previous;
}

quint64 CommandRecord::begin(const QString &program, const QStringList &arguments) {
    CommandEntry entry;
    entry.id = _nextId++;
    entry.started = QDateTime::currentDateTime();
    entry.program = program;
    entry.arguments = arguments;
    entry.context = currentContext();
    // Built before the entry is moved into the deque, as it reads the entry's fields.
    QString line =
        logTime(entry.started) + QStringLiteral(" #%1 start: ").arg(entry.id) + entry.commandText();
    if (!entry.context.isEmpty()) {
        line += QStringLiteral(" [") + escapeForRecord(entry.context) + QLatin1Char(']');
    }
    _entries.push_back(std::move(entry));
    // The oldest entry goes even if its command is still running. Its id is then no longer found,
    // so later output and its completion are ignored and the log gets no end line for it.
    while (_entries.size() > size_t(_capacity)) {
        _entries.pop_front();
    }
    _write({line});
    // With _nextId at 8 before the call, the entry took 8 and the counter went to 9, so this gives
    // 8 again.
    const quint64 id = _nextId - 1;
    _notify(&CommandRecord::entryAdded, id);
    return id;
}

void CommandRecord::addOutput(quint64 id, QProcess::ProcessChannel channel, QStringView text,
                              qint64 bytes) {
    if (CommandEntry *entry = _find(id); entry && entry->outcome == CommandOutcome::Running) {
        (channel == QProcess::StandardOutput ? entry->standardOutput : entry->standardError)
            .add(text, bytes);
    }
}

void CommandRecord::replaceOutput(quint64 id, QProcess::ProcessChannel channel, QStringView text) {
    if (CommandEntry *entry = _find(id); entry && entry->outcome == CommandOutcome::Running) {
        OutputSummary &stream =
            channel == QProcess::StandardOutput ? entry->standardOutput : entry->standardError;
        // The count is saved before the summary is reset and handed in again with the new text. If
        // 300 bytes had come in, the size stays 300 however long the replacement is.
        const qint64 bytes = stream.bytes;
        stream = OutputSummary();
        stream.add(text, bytes);
    }
}

void CommandRecord::complete(quint64 id, CommandOutcome outcome, int exitCode,
                             const QString &reason) {
    CommandEntry *entry = _find(id);
    // The first completion wins; a second one for the same id changes nothing and writes nothing.
    if (!entry || entry->outcome != CommandOutcome::Running) {
        return;
    }
    // Outcome and duration are set before the end line is put together, since durationText() is
    // empty for a running command.
    entry->outcome = outcome;
    entry->exitCode = exitCode;
    entry->reason = reason;
    entry->durationMs = entry->started.msecsTo(QDateTime::currentDateTime());
    entry->standardOutput.finish();
    entry->standardError.finish();

    const QString prefix = logTime(QDateTime::currentDateTime()) + QStringLiteral(" #%1 ").arg(id);
    QStringList lines{prefix + QStringLiteral("end: ") + entry->outcomeText() +
                      QStringLiteral(" after ") + entry->durationText()};
    // Adds a size line for the stream and then its kept lines, the head before the tail. Each line
    // repeats the id, as in "#7 stdout| ...", so the output of commands that overlap can be told
    // apart in the log.
    const auto addStream = [&](const QString &name, const OutputSummary &stream) {
        if (stream.isEmpty()) {
            return;
        }
        QString meta = prefix + name + QStringLiteral(": ") + sizeText(stream.bytes);
        if (stream.leftOut > 0) {
            meta += QStringLiteral(", %1 lines left out after the first %2")
                        .arg(stream.leftOut)
                        .arg(OutputSummary::keptLines);
        }
        lines << meta;
        for (const QStringList *part : {&stream.head, &stream.tail}) {
            for (const QString &line : *part) {
                lines << prefix + name + QStringLiteral("| ") + escapeForRecord(line);
            }
        }
    };
    addStream(QStringLiteral("stdout"), entry->standardOutput);
    addStream(QStringLiteral("stderr"), entry->standardError);
    // Passed on as one list, which the writer never splits between two log files.
    _write(lines);
    _notify(&CommandRecord::entryCompleted, id);
}

const CommandEntry *CommandRecord::entry(quint64 id) const {
    // The pointer is null for an unknown id and otherwise holds only until begin() or
    // setCapacity() drops the entry.
    return const_cast<CommandRecord *>(this)->_find(id);
}

CommandEntry *CommandRecord::_find(quint64 id) {
    // The ids increase along the deque.
    const auto found = std::lower_bound(_entries.begin(), _entries.end(), id,
                                        [](const CommandEntry &e, quint64 v) { return e.id < v; });
    // The search gives the first id that is not smaller, so the match must be tested. With entries
    // 5 to 9, asking for 3 lands on 5 and asking for 12 lands on the end; both give null.
    return found != _entries.end() && found->id == id ? &*found : nullptr;
}

// Goes from the newest entry back to since and returns the newest failure, or without one the
// newest command, so the caller must still check failed(). Entries with a context are passed over.
// With since at 4, a failed 4, a successful 5 and a failed 6 that has a context, the answer is 4;
// had 4 succeeded, it would be 5. Null means that nothing suitable was recorded.
const CommandEntry *CommandRecord::lastFailedSince(quint64 since) const {
    const CommandEntry *newest = nullptr;
    for (auto it = _entries.rbegin(); it != _entries.rend() && it->id >= since; ++it) {
        if (!it->context.isEmpty()) {
            continue;
        }
        if (it->failed()) {
            return &*it;
        }
        if (!newest) {
            newest = &*it;
        }
    }
    return newest;
}

void CommandRecord::setCapacity(int capacity) {
    // Zero or less becomes 1. A negative number would turn into a huge one in the size_t
    // conversion below, and nothing would ever be dropped.
    _capacity = std::max(capacity, 1);
    while (_entries.size() > size_t(_capacity)) {
        _entries.pop_front();
    }
}

QString CommandRecord::plainText() const {
    QStringList blocks;
    for (auto it = _entries.rbegin(); it != _entries.rend(); ++it) {
        blocks << it->plainText();
    }
    return blocks.join(QLatin1Char('\n'));
}

void CommandRecord::flush() {
    if (!_writer) {
        // Queued even without a writer, so logFlushed never arrives inside this call and a caller
        // may connect to it just afterwards.
        QMetaObject::invokeMethod(this, &CommandRecord::logFlushed, Qt::QueuedConnection);
        return;
    }
    CommandLogWriter *writer = _writer;
    // Runs after the writes queued earlier, so logFlushed comes once those have been dealt with.
    QMetaObject::invokeMethod(writer, [writer] { writer->flush(); });
}

void CommandRecord::_write(QStringList lines) {
    if (!_writer) {
        return;
    }
    // The lambda holds the writer's pointer rather than this, so the writer's thread does not
    // touch the record's members.
    CommandLogWriter *writer = _writer;
    QMetaObject::invokeMethod(writer, [writer, lines = std::move(lines)] { writer->write(lines); });
}

void CommandRecord::_notify(void (CommandRecord::*signal)(quint64), quint64 id) {
    // Calling a signal emits it.
    const auto emitSignal = [this, signal, id] { std::invoke(signal, this, id); };
    // Listeners run from the event loop, when begin() has already returned the id to its caller.
    // The entry may have been dropped by then, so they must expect entry(id) to be null.
    QMetaObject::invokeMethod(this, emitSignal, Qt::QueuedConnection);
}

} // namespace platform
