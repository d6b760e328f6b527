#include "command_record.h"

#include "logging.h"
#include "system.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QThread>

#include <algorithm>
#include <functional>
#include <utility>

namespace platform {

namespace {

bool isEscaped(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029 || c == 0x200E ||
           c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) ||
           c == 0xFEFF || (c >= 0xD800 && c <= 0xDFFF);
}

// Whether a backslash followed by c would read as the start of an escape.
bool startsEscape(char32_t c) {
    return c == u'n' || c == u'r' || c == u't' || c == u'x' || c == u'u' || c == u'\\' ||
           isEscaped(c);
}

QString escapeOne(char32_t c) {
    switch (c) {
    case u'\n':
        return QStringLiteral("\\n");
    case u'\r':
        return QStringLiteral("\\r");
    case u'\t':
        return QStringLiteral("\\t");
    default:
        break;
    }
    if (c <= 0xFF) {
        return QStringLiteral("\\x") +
               QString::number(uint(c), 16).toUpper().rightJustified(2, QLatin1Char('0'));
    }
    return QStringLiteral("\\u{%1}").arg(QString::number(uint(c), 16).toUpper());
}

// The code points of a text, a lone surrogate as itself.
QList<char32_t> codePoints(QStringView text) {
    QList<char32_t> points;
    points.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            points << QChar::surrogateToUcs4(c, text[i + 1]);
            ++i;
        } else {
            points << c.unicode();
        }
    }
    return points;
}

QString logTime(const QDateTime &time) {
    return time.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz"));
}

QString sizeText(qint64 bytes) {
    return bytes == 1 ? QStringLiteral("1 byte") : QStringLiteral("%1 bytes").arg(bytes);
}

CommandRecord *&installedRecord() {
    static CommandRecord *record = nullptr;
    return record;
}

QString &currentContext() {
    static QString context;
    return context;
}

const QString logPrefix = QStringLiteral("orvane-gridloom-setup-");
const QString logSuffix = QStringLiteral(".log");

} // namespace

QString escapeForRecord(QStringView value) {
    const QList<char32_t> points = codePoints(value);
    QString out;
    out.reserve(value.size());
    for (qsizetype i = 0; i < points.size(); ++i) {
        const char32_t c = points[i];
        if (c == u'\\') {
            out += (i + 1 < points.size() && startsEscape(points[i + 1])) ? QStringLiteral("\\\\")
                                                                          : QStringLiteral("\\");
        } else if (isEscaped(c)) {
            out += escapeOne(c);
        } else {
            out += QString::fromUcs4(&c, 1);
        }
    }
    return out;
}

// OutputSummary

void OutputSummary::add(QStringView text, qint64 byteCount) {
    bytes += byteCount;
    while (!text.isEmpty()) {
        const qsizetype end = text.indexOf(u'\n');
        const QStringView piece = end < 0 ? text : text.first(end);
        const qsizetype room = lineLimit - partial.size();
        if (piece.size() > room) {
            partial += piece.first(std::max<qsizetype>(room, 0));
            partialCut = true;
        } else {
            partial += piece;
        }
        if (end < 0) {
            break;
        }
        // A carriage return before the line feed is part of the line end (CRLF), not the text.
        if (partial.endsWith(u'\r') && !partialCut) {
            partial.chop(1);
        }
        _addLine(std::exchange(partial, QString()), std::exchange(partialCut, false));
        text = text.sliced(end + 1);
    }
}

void OutputSummary::finish() {
    if (!partial.isEmpty() || partialCut) {
        _addLine(std::exchange(partial, QString()), std::exchange(partialCut, false));
    }
}

void OutputSummary::_addLine(QString line, bool cut) {
    cutLines = cutLines || cut;
    if (cut) {
        line += QStringLiteral("...");
    }
    if (head.size() < keptLines) {
        head << line;
        return;
    }
    tail << line;
    if (tail.size() > keptLines) {
        tail.removeFirst();
        ++leftOut;
    }
}

// CommandEntry

bool CommandEntry::failed() const {
    switch (outcome) {
    case CommandOutcome::Running:
        return false;
    case CommandOutcome::Exited:
        return exitCode != 0;
    case CommandOutcome::TimedOut:
    case CommandOutcome::CouldNotStart:
    case CommandOutcome::Crashed:
    case CommandOutcome::Stopped:
        return true;
    }
    return false;
}

QString CommandEntry::timeText() const {
    if (started.date() == QDate::currentDate()) {
        return started.toString(QStringLiteral("hh:mm:ss.zzz"));
    }
    return logTime(started);
}

QString CommandEntry::commandText() const {
    QStringList words{escapeForRecord(program)};
    for (const QString &argument : arguments) {
        QString word = escapeForRecord(argument);
        const bool blank = word.isEmpty() || word.contains(u' ') || word.contains(u'"');
        if (blank) {
            word = QLatin1Char('"') + word.replace(QLatin1Char('"'), QStringLiteral("\\\"")) +
                   QLatin1Char('"');
        }
        words << word;
    }
    return words.join(QLatin1Char(' '));
}

QString CommandEntry::outcomeText() const {
    switch (outcome) {
    case CommandOutcome::Running:
        return QStringLiteral("running");
    case CommandOutcome::Exited:
        return QStringLiteral("exit %1").arg(exitCode);
    case CommandOutcome::TimedOut:
        return QStringLiteral("timed out: ") + escapeForRecord(reason);
    case CommandOutcome::CouldNotStart:
        return QStringLiteral("could not start: ") + escapeForRecord(reason);
    case CommandOutcome::Crashed:
        return QStringLiteral("crashed: ") + escapeForRecord(reason);
    case CommandOutcome::Stopped:
        return QStringLiteral("stopped: ") + escapeForRecord(reason);
    }
    return QString();
}

QString CommandEntry::durationText() const {
    if (outcome == CommandOutcome::Running) {
        return QString();
    }
    if (durationMs < 1000) {
        return QStringLiteral("%1 ms").arg(durationMs);
    }
    if (durationMs < 60'000) {
        return QStringLiteral("%1 s").arg(double(durationMs) / 1000.0, 0, 'f', 1);
    }
    const qint64 seconds = durationMs / 1000;
    return QStringLiteral("%1 min %2 s").arg(seconds / 60).arg(seconds % 60);
}

QString CommandEntry::headerLine() const {
    QStringList parts{timeText(), commandText(), outcomeText()};
    if (const QString duration = durationText(); !duration.isEmpty()) {
        parts << duration;
    }
    QString line = parts.join(QStringLiteral("  "));
    if (!context.isEmpty()) {
        line += QStringLiteral("  [") + escapeForRecord(context) + QLatin1Char(']');
    }
    return line;
}

QStringList CommandEntry::outputLines(const QString &indent) const {
    QStringList lines;
    const auto addStream = [&](const QString &name, const OutputSummary &stream) {
        if (stream.isEmpty()) {
            lines << indent + name + QStringLiteral(": nothing");
            return;
        }
        lines << indent + name + QStringLiteral(" (") + sizeText(stream.bytes) +
                     QStringLiteral("):");
        const QString content = indent + QStringLiteral("| ");
        for (const QString &line : stream.head) {
            lines << content + escapeForRecord(line);
        }
        if (stream.leftOut > 0) {
            lines << indent + QStringLiteral("  (%1 lines left out)").arg(stream.leftOut);
        }
        for (const QString &line : stream.tail) {
            lines << content + escapeForRecord(line);
        }
        if (!stream.partial.isEmpty()) { // still being printed
            lines << content + escapeForRecord(stream.partial);
        }
    };
    addStream(QStringLiteral("standard output"), standardOutput);
    addStream(QStringLiteral("standard error"), standardError);
    return lines;
}

QString CommandEntry::plainText() const {
    return (QStringList{headerLine()} + outputLines()).join(QLatin1Char('\n'));
}

// The log file, written on a thread of its own.

class CommandLogWriter : public QObject {
    Q_OBJECT
public:
    CommandLogWriter(QString folder, CommandRecord::LogLimits limits)
        : _folder(std::move(folder)), _limits(limits) {}

    // Starts this run's file: removes the oldest files beyond the limits, then creates it.
    void open(const QString &header) {
        const QString local = localPath(_folder);
        if (!QDir().mkpath(local)) {
            _fail(QStringLiteral("could not create the folder %1").arg(_folder));
            return;
        }
        _rotate(local);
        const QDateTime now = QDateTime::currentDateTime();
        const QString stem = logPrefix + now.toString(QStringLiteral("yyyyMMdd-hhmmss-zzz")) +
                             QStringLiteral("-pid%1").arg(QCoreApplication::applicationPid());
        for (int n = 1; n < 100; ++n) {
            const QString name = stem + (n == 1 ? QString() : QStringLiteral("-%1").arg(n));
            _file.setFileName(QDir(local).filePath(name + logSuffix));
            if (_file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
                Q_EMIT opened(_file.fileName());
                write({header});
                return;
            }
        }
        _fail(QStringLiteral("could not create a log file in %1: %2")
                  .arg(_folder, _file.errorString()));
    }

    void write(const QStringList &lines) {
        if (!_file.isOpen() || _full) {
            return;
        }
        QByteArray bytes;
        for (const QString &line : lines) {
            bytes += line.toUtf8();
            bytes += '\n';
        }
        if (_written + bytes.size() > _limits.fileBytes) {
            _full = true;
            bytes = QStringLiteral("%1 the log file reached %2; the rest of this run is left out\n")
                        .arg(logTime(QDateTime::currentDateTime()), sizeText(_limits.fileBytes))
                        .toUtf8();
        }
        if (_file.write(bytes) != bytes.size()) {
            _fail(QStringLiteral("could not write the log file %1: %2")
                      .arg(_file.fileName(), _file.errorString()));
            _file.close();
            return;
        }
        _written += bytes.size();
    }

    void flush() {
        if (_file.isOpen()) {
            _file.flush();
        }
        Q_EMIT flushed();
    }

    void close() {
        if (_file.isOpen()) {
            _file.close();
        }
    }

Q_SIGNALS:
    void opened(const QString &path);
    void flushed();

private:
    void _rotate(const QString &local) {
        // The names are matched here rather than by a QDir name filter: that would run a regular
        // expression on this thread, whose thread-local state makes a MinGW build of the program
        // hang at its exit (seen under Wine).
        QFileInfoList files;
        for (const QFileInfo &file : QDir(local).entryInfoList(QDir::Files, QDir::Unsorted)) {
            if (file.fileName().startsWith(logPrefix) && file.fileName().endsWith(logSuffix)) {
                files << file;
            }
        }
        // Newest first: the names begin with their start time.
        std::sort(files.begin(), files.end(), [](const QFileInfo &a, const QFileInfo &b) {
            return a.fileName() > b.fileName();
        });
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

    void _fail(const QString &what) {
        if (!_warned) {
            _warned = true;
            qCWarning(lcPlatform).noquote() << "The command log is not written:" << what;
        }
    }

    QString _folder;
    CommandRecord::LogLimits _limits;
    QFile _file;
    qint64 _written = 0;
    bool _full = false;
    bool _warned = false;
};

// CommandRecord

CommandRecord::CommandRecord(const QString &logFolder, LogLimits limits, QObject *parent)
    : QObject(parent) {
    if (logFolder.isEmpty()) {
        return;
    }
    _thread = new QThread(this);
    _thread->setObjectName(QStringLiteral("command log"));
    _writer = new CommandLogWriter(logFolder, limits);
    _writer->moveToThread(_thread);
    connect(_writer, &CommandLogWriter::opened, this,
            [this](const QString &path) { _logFilePath = path; });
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
    QMetaObject::invokeMethod(writer, [writer, header] { writer->open(header); });
}

CommandRecord::~CommandRecord() {
    if (installedRecord() == this) {
        installedRecord() = nullptr;
    }
    if (_thread) {
        // The last lines reach the disk: queued before the close, written before the thread ends.
        // The writer then comes back to this thread, which deletes it once its own has ended (a
        // deleteLater() on the ending thread is not run when the application is torn down).
        CommandLogWriter *writer = _writer;
        QThread *const owner = QThread::currentThread();
        QMetaObject::invokeMethod(writer, [writer, owner] {
            writer->close();
            writer->moveToThread(owner);
        });
        _thread->quit();
        _thread->wait();
        delete _writer;
        _writer = nullptr;
    }
}

CommandRecord *CommandRecord::instance() {
    if (CommandRecord *record = installedRecord()) {
        return record;
    }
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
    return std::exchange(installedRecord(), record);
}

QString CommandRecord::defaultLogFolder() {
    const QString base = localAppDataFolder();
    if (base.isEmpty()) {
        return QString();
    }
    return joinWindowsPath({base, QStringLiteral("Orvane Gridloom Setup"), QStringLiteral("logs")});
}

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
    QString line =
        logTime(entry.started) + QStringLiteral(" #%1 start: ").arg(entry.id) + entry.commandText();
    if (!entry.context.isEmpty()) {
        line += QStringLiteral(" [") + escapeForRecord(entry.context) + QLatin1Char(']');
    }
    _entries.push_back(std::move(entry));
    while (_entries.size() > size_t(_capacity)) {
        _entries.pop_front();
    }
    _write({line});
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

void CommandRecord::complete(quint64 id, CommandOutcome outcome, int exitCode,
                             const QString &reason) {
    CommandEntry *entry = _find(id);
    if (!entry || entry->outcome != CommandOutcome::Running) {
        return;
    }
    entry->outcome = outcome;
    entry->exitCode = exitCode;
    entry->reason = reason;
    entry->durationMs = entry->started.msecsTo(QDateTime::currentDateTime());
    entry->standardOutput.finish();
    entry->standardError.finish();

    const QString prefix = logTime(QDateTime::currentDateTime()) + QStringLiteral(" #%1 ").arg(id);
    QStringList lines{prefix + QStringLiteral("end: ") + entry->outcomeText() +
                      QStringLiteral(" after ") + entry->durationText()};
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
    _write(lines);
    _notify(&CommandRecord::entryCompleted, id);
}

const CommandEntry *CommandRecord::entry(quint64 id) const {
    return const_cast<CommandRecord *>(this)->_find(id);
}

CommandEntry *CommandRecord::_find(quint64 id) {
    // The ids increase along the deque.
    const auto found = std::lower_bound(_entries.begin(), _entries.end(), id,
                                        [](const CommandEntry &e, quint64 v) { return e.id < v; });
    return found != _entries.end() && found->id == id ? &*found : nullptr;
}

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
        QMetaObject::invokeMethod(this, &CommandRecord::logFlushed, Qt::QueuedConnection);
        return;
    }
    CommandLogWriter *writer = _writer;
    QMetaObject::invokeMethod(writer, [writer] { writer->flush(); });
}

void CommandRecord::_write(QStringList lines) {
    if (!_writer) {
        return;
    }
    CommandLogWriter *writer = _writer;
    QMetaObject::invokeMethod(writer, [writer, lines = std::move(lines)] { writer->write(lines); });
}

void CommandRecord::_notify(void (CommandRecord::*signal)(quint64), quint64 id) {
    // Calling a signal emits it.
    const auto emitSignal = [this, signal, id] { std::invoke(signal, this, id); };
    QMetaObject::invokeMethod(this, emitSignal, Qt::QueuedConnection);
}

} // namespace platform

#include "command_record.moc"
