#pragma once

#include "command_record_model.h"
#include "operations/diagnostics_summary.h"
#include "operations/screen_controller.h"

#include <QPointer>
#include <QString>
#include <QUrl>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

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
    Q_PROPERTY(QString logFilePath READ logFilePath NOTIFY logFilePathChanged)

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
    void logFilePathChanged();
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
