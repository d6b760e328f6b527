#pragma once

#include "operations/diagnostics_summary.h"
#include "operations/screen_controller.h"

#include <QAbstractListModel>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QUrl>
#include <QVariantList>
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

// The Diagnostics screen: the summary (gathered as the screen opens, each fact shown as it
// arrives; a screen opened while an earlier one's summary is still being gathered follows that
// one), the command record, and the plain text of both for "Copy" and "Save...". Opened at
// a command (focusCommandId), it shows that command expanded.
class DiagnosticsScreenController : public ScreenController {
    Q_OBJECT
    QML_ELEMENT
    // One entry per fact: {text, waiting, failed}.
    Q_PROPERTY(QVariantList summary READ summary NOTIFY summaryChanged)
    Q_PROPERTY(bool summaryComplete READ summaryComplete NOTIFY summaryChanged)
    Q_PROPERTY(CommandRecordModel *records READ records CONSTANT)
    Q_PROPERTY(
        int focusCommandId READ focusCommandId WRITE setFocusCommandId NOTIFY focusCommandIdChanged)
    // The row of the focused command, or -1 (the command has left the record, or none).
    Q_PROPERTY(int focusRow READ focusRow NOTIFY focusCommandIdChanged)
    Q_PROPERTY(QString logFilePath READ logFilePath CONSTANT)

public:
    explicit DiagnosticsScreenController(QObject *parent = nullptr);
    ~DiagnosticsScreenController() override;

    QVariantList summary() const;
    bool summaryComplete() const;
    CommandRecordModel *records() { return &_records; }
    int focusCommandId() const { return _focusCommandId; }
    void setFocusCommandId(int id);
    int focusRow() const;
    QString logFilePath() const;

    // The screen is shown: gathers the summary.
    Q_INVOKABLE void shown();
    Q_INVOKABLE void setExpanded(int id, bool expanded);
    // The summary, one line per fact, then the record, one block per command, newest first.
    Q_INVOKABLE QString plainText() const;
    // Puts plainText() on the clipboard; a notification follows.
    Q_INVOKABLE void copyToClipboard();
    // Writes plainText() into the file that the user picked; a notification follows.
    Q_INVOKABLE void saveTo(const QUrl &file);

Q_SIGNALS:
    void summaryChanged();
    void focusCommandIdChanged();
    void notify(const QString &text, bool success);

private:
    CommandRecordModel _records;
    void _whenClosed() override;

    // The summary followed from the screen's first showing until it is closed, and its facts as
    // the screen shows them (kept as they were once it is closed).
    QPointer<DiagnosticsSummary> _summary;
    QList<DiagnosticsFact> _facts;
    int _focusCommandId = 0;
    QDateTime _openedAt = QDateTime::currentDateTime();
};
