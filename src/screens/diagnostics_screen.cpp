/*
 * Gathers diagnostic facts for the screen and joins them with the command record into one text for
 * the clipboard or a file. shown() picks the DiagnosticsSummary to follow, and each factChanged
 * signal replaces the copy in _facts. summary(), summaryComplete() and plainText() read that copy
 * and not the summary object, so they still answer after the screen has closed. The commands and
 * the log file path come from the shared CommandRecord.
 */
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

DiagnosticsScreenController::DiagnosticsScreenController(QObject *parent)
    : ScreenController(parent) {
    connect(CommandRecord::instance(), &CommandRecord::logFilePathChanged, this,
            &DiagnosticsScreenController::logFilePathChanged);
}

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

// Setting the same id again does nothing, so a row that was collapsed in the meantime stays
// collapsed. The row is expanded before the signal goes out, so whoever reacts to it finds the
// details open. Zero or less means no focus; the check also keeps a negative id from turning into
// a huge unsigned one.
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
    // Remembered before create() fills the pointer, because only a summary created here still has
    // to be started below.
    const bool gathering = summary != nullptr;
    if (!gathering) {
        summary = DiagnosticsSummary::create();
    }
    _summary = summary;
    _follow(summary);
    // Connected before gather(), so that a fact arriving during that call is not missed.
    connect(summary, &DiagnosticsSummary::factChanged, this, [this] {
        _facts = _summary->facts();
        Q_EMIT summaryChanged();
    });
    if (!gathering) {
        const auto error = ScreenController::lastShownError();
        summary->gather(error ? error->text : QString());
    }
    // A summary that was already being gathered may have announced facts before the connection
    // existed, so its present state is copied once by hand.
    _facts = summary->facts();
    Q_EMIT summaryChanged();
}

void DiagnosticsScreenController::_whenClosed() {
    // Cuts the connection made in shown(), which freezes _facts. The pointer is null when the
    // screen closes without having been shown.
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
    // An empty part would still add a line break in the join, so with no commands the text ends
    // right after "Commands, newest first (0):" and its line feed.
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
