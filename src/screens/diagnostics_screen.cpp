#include "diagnostics_screen.h"

#include "operations/diagnostics_summary.h"
#include "platform/command_entry.h"
#include "platform/command_record.h"
#include "platform/text_error.h"
#include "services/diagnostics_service.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QVariantMap>

using platform::CommandRecord;

// CommandRecordModel

CommandRecordModel::CommandRecordModel(QObject *parent) : QAbstractListModel(parent) {
    CommandRecord *record = CommandRecord::instance();
    for (const platform::CommandEntry &entry : record->entries()) {
        _ids.prepend(entry.id);
    }
    connect(record, &CommandRecord::entryAdded, this, &CommandRecordModel::_added);
    connect(record, &CommandRecord::entryCompleted, this, &CommandRecordModel::_completed);
}

int CommandRecordModel::rowCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : int(_ids.size());
}

QVariant CommandRecordModel::data(const QModelIndex &index, int role) const {
    if (!index.isValid() || index.row() >= _ids.size()) {
        return {};
    }
    const quint64 id = _ids.at(index.row());
    const platform::CommandEntry *entry = CommandRecord::instance()->entry(id);
    if (!entry) {
        return {};
    }
    switch (role) {
    case EntryIdRole:
        return int(id);
    case Qt::DisplayRole:
    case HeaderRole:
        return entry->headerLine();
    case OutcomeRole:
        return entry->outcomeText();
    case FailedRole:
        return entry->failed();
    case RunningRole:
        return entry->outcome == platform::CommandOutcome::Running;
    case DetailsRole:
        return entry->outputLines(QString()).join(QLatin1Char('\n'));
    case ExpandedRole:
        return _expanded.contains(id);
    default:
        return {};
    }
}

QHash<int, QByteArray> CommandRecordModel::roleNames() const {
    return {{EntryIdRole, "entryId"},  {HeaderRole, "header"},   {OutcomeRole, "outcome"},
            {FailedRole, "failed"},    {RunningRole, "running"}, {DetailsRole, "details"},
            {ExpandedRole, "expanded"}};
}

int CommandRecordModel::rowOf(quint64 id) const {
    return int(_ids.indexOf(id));
}

void CommandRecordModel::setExpanded(quint64 id, bool expanded) {
    if (expanded == _expanded.contains(id)) {
        return;
    }
    if (expanded) {
        _expanded.insert(id);
    } else {
        _expanded.remove(id);
    }
    if (const int row = rowOf(id); row >= 0) {
        Q_EMIT dataChanged(index(row), index(row), {ExpandedRole});
    }
}

void CommandRecordModel::_added(quint64 id) {
    CommandRecord *record = CommandRecord::instance();
    if (!record->entry(id) || _ids.contains(id)) {
        return;
    }
    beginInsertRows(QModelIndex(), 0, 0);
    _ids.prepend(id);
    endInsertRows();
    // The entries that the record no longer keeps leave at the end.
    qsizetype keep = _ids.size();
    while (keep > 0 && !record->entry(_ids.at(keep - 1))) {
        --keep;
    }
    if (keep < _ids.size()) {
        beginRemoveRows(QModelIndex(), int(keep), int(_ids.size()) - 1);
        _ids.resize(keep);
        endRemoveRows();
    }
}

void CommandRecordModel::_completed(quint64 id) {
    if (const int row = rowOf(id); row >= 0) {
        Q_EMIT dataChanged(index(row), index(row));
    }
}

// DiagnosticsScreenController

DiagnosticsScreenController::DiagnosticsScreenController(QObject *parent)
    : ScreenController(parent) {}

DiagnosticsScreenController::~DiagnosticsScreenController() = default;

QVariantList DiagnosticsScreenController::summary() const {
    QVariantList facts;
    for (const DiagnosticsFact &fact : _facts) {
        facts << QVariantMap{
            {QStringLiteral("text"), fact.line()},
            {QStringLiteral("waiting"), fact.state == DiagnosticsFact::State::Waiting},
            {QStringLiteral("failed"), fact.state == DiagnosticsFact::State::Failed ||
                                           fact.state == DiagnosticsFact::State::TimedOut}};
    }
    return facts;
}

bool DiagnosticsScreenController::summaryComplete() const {
    return DiagnosticsSummary::isComplete(_facts);
}

void DiagnosticsScreenController::setFocusCommandId(int id) {
    if (id == _focusCommandId) {
        return;
    }
    _focusCommandId = id;
    if (id > 0) {
        _records.setExpanded(quint64(id), true);
    }
    Q_EMIT focusCommandIdChanged();
}

int DiagnosticsScreenController::focusRow() const {
    return _focusCommandId > 0 ? _records.rowOf(quint64(_focusCommandId)) : -1;
}

QString DiagnosticsScreenController::logFilePath() const {
    return CommandRecord::instance()->logFilePath();
}

void DiagnosticsScreenController::shown() {
    if (_summary || isClosed()) {
        return; // shown once; a closed screen starts nothing
    }
    _openedAt = QDateTime::currentDateTime();
    DiagnosticsSummary *summary = DiagnosticsSummary::current();
    const bool gathering = summary != nullptr;
    if (!gathering) {
        summary = DiagnosticsSummary::create();
    }
    _summary = summary;
    _follow(summary);
    connect(summary, &DiagnosticsSummary::factChanged, this, [this] {
        _facts = _summary->facts();
        Q_EMIT summaryChanged();
    });
    if (!gathering) {
        const auto error = ScreenController::lastShownError();
        summary->gather(error ? error->text : QString());
    }
    _facts = summary->facts();
    Q_EMIT summaryChanged();
}

void DiagnosticsScreenController::_whenClosed() {
    if (_summary) {
        _summary->disconnect(this);
    }
}

void DiagnosticsScreenController::setExpanded(int id, bool expanded) {
    _records.setExpanded(quint64(id), expanded);
}

QString DiagnosticsScreenController::plainText() const {
    QStringList parts{QStringLiteral("Orvane Gridloom Setup diagnostics, gathered %1")
                          .arg(_openedAt.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")))};
    parts << DiagnosticsSummary::plainText(_facts);
    parts << QString();
    const CommandRecord *record = CommandRecord::instance();
    parts << QStringLiteral("Commands, newest first (%1):").arg(record->entries().size());
    if (!record->entries().empty()) {
        parts << record->plainText();
    }
    return parts.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

void DiagnosticsScreenController::copyToClipboard() {
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (!clipboard) {
        Q_EMIT notify(QStringLiteral("Could not copy: there is no clipboard"), false);
        return;
    }
    clipboard->setText(plainText());
    Q_EMIT notify(QStringLiteral("Diagnostics copied to the clipboard"), true);
}

void DiagnosticsScreenController::saveTo(const QUrl &file) {
    QString savedTo;
    try {
        savedTo = DiagnosticsService::saveReport(file, plainText());
    } catch (const TextError &error) {
        Q_EMIT notify(QStringLiteral("Could not save the diagnostics: ") + error.text(), false);
        return;
    }
    Q_EMIT notify(QStringLiteral("Diagnostics saved to ") + savedTo, true);
}
