#pragma once

#include <QAbstractListModel>
#include <QSet>
#include <QtQml/qqmlregistration.h>

// The command record as a list, newest first, following the record live. Each row is one
// command; a row can be expanded to show its outputs.
class CommandRecordModel : public QAbstractListModel {
    Q_OBJECT
    QML_ANONYMOUS
public:
    enum Role {
        EntryIdRole = Qt::UserRole + 1,
        HeaderRole,  // time, command, outcome, duration (and purpose) on one line
        OutcomeRole, // "exit 1", "timed out: ..."
        FailedRole,  // whether it ended in a failure
        RunningRole,
        DetailsRole,  // the output lines
        ExpandedRole, // whether the row shows its details
    };

    explicit CommandRecordModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // The row of the entry, or -1.
    int rowOf(quint64 id) const;
    void setExpanded(quint64 id, bool expanded);

private:
    void _added(quint64 id);
    void _completed(quint64 id);

    QList<quint64> _ids; // newest first
    QSet<quint64> _expanded;
};
