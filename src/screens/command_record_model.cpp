/*
 * Mirrors the command record as a list model that holds only entry ids and the set of expanded
 * ones. The texts are fetched from the record whenever a view asks, so nothing here goes stale.
 * The record's two signals drive the changes: a new entry gets a row at the top and pushes out
 * dropped ones at the end, and a completed entry has its row read again.
 */
#include "command_record_model.h"

#include "platform/command_entry.h"
#include "platform/command_record.h"

using platform::CommandRecord;

CommandRecordModel::CommandRecordModel(QObject *parent) : QAbstractListModel(parent) {
    CommandRecord *record = CommandRecord::instance();
    for (const platform::CommandEntry &entry : record->entries()) {
        // Prepending reverses the record's order: entries 1, 2, 3 become rows 3, 2, 1.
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
    // The record may have dropped the entry while its row is still here; such a row gives empty
    // values.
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
    // Without a real change no signal goes out, so a view that writes the value back cannot start
    // a loop.
    if (expanded == _expanded.contains(id)) {
        return;
    }
    if (expanded) {
        _expanded.insert(id);
    } else {
        _expanded.remove(id);
    }
    // The state is kept even for an id without a row, and applies if that row appears later.
    if (const int row = rowOf(id); row >= 0) {
        Q_EMIT dataChanged(index(row), index(row), {ExpandedRole});
    }
}

void CommandRecordModel::_added(quint64 id) {
    CommandRecord *record = CommandRecord::instance();
    // Skips an entry that the record has already dropped, and an id already listed, which would
    // otherwise get two rows.
    if (!record->entry(id) || _ids.contains(id)) {
        return;
    }
    beginInsertRows(QModelIndex(), 0, 0);
    _ids.prepend(id);
    endInsertRows();
    // The entries that the record no longer keeps leave at the end.
    qsizetype keep = _ids.size();
    // The scan runs from the oldest row up to the first entry still kept. With ids 9, 8, 7, 6 and
    // only 6 dropped, keep goes from 4 to 3 and row 3 is removed.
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
        // Naming no roles marks all of them as changed, as completion can alter the header,
        // outcome and details together.
        Q_EMIT dataChanged(index(row), index(row));
    }
}
