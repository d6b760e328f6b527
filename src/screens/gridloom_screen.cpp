/*
 * Runs the actions of the GridLoom panel as coroutines and publishes their results as property
 * changes and notifications. The public slots start a private coroutine and return at once. Waits
 * go through _whileShown(), whose empty or false result means that the panel is no longer shown,
 * so the coroutine stops without touching it. Starting, stopping and updating the node take a
 * longer path: _beginNodeOperation() only begins a shared operation, and its announcement brings
 * the open panels to _followNodeOperation() and _showNodeOperation(). The busy flags and the busy
 * note together decide whether another operation may begin.
 */
#include "gridloom_screen.h"

#include "platform/url_launcher.h"
#include "services/clock_check_service.h"
#include "services/gridloom_service.h"
#include "services/support_email_service.h"
#include "services/wsl_config_service.h"

#include <QDebug>

GridLoomScreenController::GridLoomScreenController(QObject *parent) : ScreenController(parent) {
    // the start/stop button follows the busy flags, the status and the networking mode
    for (auto signal :
         {&GridLoomScreenController::isStartingChanged,
          &GridLoomScreenController::isStoppingChanged,
          &GridLoomScreenController::isUpdatingChanged, &GridLoomScreenController::statusChanged,
          &GridLoomScreenController::mirroredNetworkingChanged,
          &GridLoomScreenController::busyNoteChanged}) {
        // Whether the button is enabled and what it does are computed from these values and not
        // stored, so each of their signals is passed on as one common change signal.
        connect(this, signal, this, &GridLoomScreenController::startStopChanged);
    }
    // a node operation begun here or in another panel
    connect(Operation::announcer(), &OperationAnnouncer::began, this,
            &GridLoomScreenController::_followNodeOperation);
    // the set-up, which keeps the node operations from beginning while it runs
    connect(Operation::announcer(), &OperationAnnouncer::began, this,
            &GridLoomScreenController::_updateBusyNote);
    connect(Operation::announcer(), &OperationAnnouncer::ended, this,
            &GridLoomScreenController::_updateBusyNote);
    // An operation that began before this panel existed has already been announced, so the state
    // is asked for once here.
    _updateBusyNote();
}

void GridLoomScreenController::_updateBusyNote() {
    if (isClosed()) {
        return;
    }
    // The result is null when nothing keeps a node operation from beginning. The note is then
    // empty, which updateEnabled() reads as free to go.
    const Operation *barring = Operation::barring(Operation::Kind::Node);
    const QString note = barring ? barring->runningNote() : QString();
    if (note != _busyNote) {
        _busyNote = note;
        Q_EMIT busyNoteChanged();
    }
}

QString GridLoomScreenController::supportEmail() {
    return SupportEmailService::address();
}

QString GridLoomScreenController::mirroredNetworkingWarning() {
    return WSLConfigService::mirroredNetworkingWarning;
}

// Without a status, as before the first successful refresh, the answer is false for every word.
bool GridLoomScreenController::statusContainsWord(const std::optional<QString> &status,
                                                  const QString &word) {
    return status && GridLoomService::statusContainsWord(*status, word);
}

void GridLoomScreenController::setPriceText(const QString &text) {
    if (text != _priceText) {
        _priceText = text;
        Q_EMIT priceTextChanged();
    }
}

bool GridLoomScreenController::startStopEnabled() const {
    if (!updateEnabled()) {
        return false;
    }
    // Mirrored networking blocks starting but not stopping: with it on, a disconnected node gives
    // false, while a connected or connecting one gives true and can still be stopped.
    return !(_mirroredNetworking && !isConnected() && !isConnecting());
}

bool GridLoomScreenController::updateEnabled() const {
    return !_isStarting && !_isStopping && !_isUpdating && _busyNote.isEmpty();
}

void GridLoomScreenController::_setClockErrorMessage(std::optional<QString> text) {
    if (text != _clockErrorMessage) {
        _clockErrorMessage = std::move(text);
        Q_EMIT clockErrorMessageChanged();
    }
}

// Takes the flag by reference and its signal as a member pointer, so that the flags share one
// rule: the signal follows the assignment and is left out when the value stays the same.
void GridLoomScreenController::_setFlag(bool &flag, bool value,
                                        void (GridLoomScreenController::*changed)()) {
    if (flag != value) {
        flag = value;
        Q_EMIT(this->*changed)();
    }
}

// The coroutines run side by side; dropping a QCoro task does not cancel it. The last call picks
// up a node operation that began before this panel could hear its announcement.
void GridLoomScreenController::shown() {
    _refreshStatus();
    _probeMirroredNetworking();
    _followNodeOperation();
}

QCoro::Task<> GridLoomScreenController::_probeMirroredNetworking() {
    try {
        const std::optional<bool> mirrored =
            co_await _whileShown(WSLConfigService::hasMirroredNetworking());
        // This asks whether there is an answer, not whether mirroring is on. Without one the flag
        // keeps its value.
        if (mirrored) {
            _setFlag(_mirroredNetworking, *mirrored,
                     &GridLoomScreenController::mirroredNetworkingChanged);
        }
    } catch (...) {
        // The probe never fails.
    }
}

void GridLoomScreenController::refreshStatus() {
    _refreshStatus();
}

// Failures are caught in here and shown as the panel's error, so a caller that awaits this does
// not see them as exceptions. The old error is cleared at the start, so a caller with an error of
// its own to show must set it after the refresh.
QCoro::Task<> GridLoomScreenController::_refreshStatus() {
    _setFlag(_isLoadingStatus, true, &GridLoomScreenController::isLoadingStatusChanged);
    _setErrorMessage(std::nullopt);
    try {
        const std::optional<NodeOverview> overview =
            co_await _whileShown(GridLoomService::getOverview());
        if (!overview) {
            co_return;
        }
        // Both comparisons need the old values, so they come before the assignments. The signals
        // wait until every field is stored; otherwise a slot could read a new status beside old
        // indicators.
        const bool indicatorsChange =
            overview->walletExists != _walletExists ||
            overview->authenticationSignatureExists != _authenticationSignatureExists ||
            overview->startupEnabled != _startupEnabled;
        const bool statusChange = _status != overview->status;
        _status = overview->status;
        _walletExists = overview->walletExists;
        _authenticationSignatureExists = overview->authenticationSignatureExists;
        _startupEnabled = overview->startupEnabled;
        if (statusChange) {
            Q_EMIT statusChanged();
        }
        if (indicatorsChange) {
            Q_EMIT indicatorsChanged();
        }
    } catch (...) {
        const QString text = currentErrorText();
        // A node without a wallet yet is no error: the first start creates one.
        if (!GridLoomService::isNoWalletYet(text)) {
            _setErrorMessage(QStringLiteral("Error getting GridLoom status: ") + text);
        }
    }
    _setFlag(_isLoadingStatus, false, &GridLoomScreenController::isLoadingStatusChanged);
}

// Runs one action and then a status refresh, and answers true when both ended while the panel was
// shown. The parameters are taken by value because they must outlive the caller's statement: the
// coroutine still uses them after it has been suspended.
QCoro::Task<bool> GridLoomScreenController::_runAction(std::function<QCoro::Task<>()> operation,
                                                       QString errorPrefix) {
    _setErrorMessage(std::nullopt);
    bool succeeded = false;
    try {
        const bool operated = co_await _whileShown(operation());
        if (!operated) {
            co_return false;
        }
        // False here means a closed panel, not a failed refresh. If the action worked but the
        // status could not be read, the result is still true and the refresh shows its own error.
        const bool refreshed = co_await _whileShown(_refreshStatus());
        if (!refreshed) {
            co_return false;
        }
        succeeded = true;
    } catch (...) {
        _setErrorMessage(errorPrefix + currentErrorText());
    }
    co_return succeeded;
}

void GridLoomScreenController::startStop() {
    if (!startStopEnabled()) {
        return;
    }
    // A node that is still connecting counts as running, so pressing the button then stops it.
    if (isConnected() || isConnecting()) {
        stopGridLoom();
    } else {
        startGridLoom();
    }
}

void GridLoomScreenController::startGridLoom() {
    _beginNodeOperation(NodeOperation::Kind::Start);
}

void GridLoomScreenController::stopGridLoom() {
    _beginNodeOperation(NodeOperation::Kind::Stop);
}

void GridLoomScreenController::updateGridLoom() {
    _beginNodeOperation(NodeOperation::Kind::Update);
}

void GridLoomScreenController::_beginNodeOperation(NodeOperation::Kind kind) {
    // Not while this panel shows an operation as running, which includes the status refresh
    // after it; NodeOperation refuses a second one begun elsewhere.
    if (isClosed() || !updateEnabled()) {
        return;
    }
    // Every panel that is not closed, this one included, follows it from its beginning. Refused
    // while the set-up runs: nothing begins, and the note tells why.
    if (!NodeOperation::begin(kind)) {
        _updateBusyNote();
        if (Operation::refusedByAnotherCopy()) {
            _setErrorMessage(Operation::anotherCopyNote);
        }
    }
}

void GridLoomScreenController::_followNodeOperation() {
    NodeOperation *operation = NodeOperation::current();
    // The announcement also comes for operations of other kinds, and shown() calls this as well.
    // Without the comparison, the same node operation would get a second coroutine handling its
    // flag and errors.
    if (!operation || isClosed() || _nodeOperation == operation) {
        return;
    }
    _nodeOperation = operation;
    _follow(operation);
    _showNodeOperation(operation);
}

QCoro::Task<> GridLoomScreenController::_showNodeOperation(NodeOperation *operation) {
    const NodeOperation::Kind kind = operation->nodeKind();
    // Update is the default and the other two kinds replace it. Flag and signal are chosen once,
    // so the flag raised here is the one lowered at the end.
    bool *busy = &_isUpdating;
    void (GridLoomScreenController::*busyChanged)() = &GridLoomScreenController::isUpdatingChanged;
    const QString errorPrefix = operation->errorPrefix();
    if (kind == NodeOperation::Kind::Start) {
        busy = &_isStarting;
        busyChanged = &GridLoomScreenController::isStartingChanged;
    } else if (kind == NodeOperation::Kind::Stop) {
        busy = &_isStopping;
        busyChanged = &GridLoomScreenController::isStoppingChanged;
    }
    _setFlag(*busy, true, busyChanged);
    _setErrorMessage(std::nullopt);
    try {
        // A failure of the operation surfaces at this wait and jumps to the handlers, past the
        // refresh. That matters because the refresh would clear the message they set.
        const bool ended = co_await _whileShown(operation->finished());
        if (!ended) {
            co_return;
        }
        // The spinner stays until the status refresh after the operation has ended.
        const bool refreshed = co_await _whileShown(_refreshStatus());
        if (!refreshed) {
            co_return;
        }
    } catch (const ClockCheckException &e) {
        const QString text = errorPrefix + e.text();
        _setErrorMessage(text);
        if (kind == NodeOperation::Kind::Start) {
            _setClockErrorMessage(text);
        }
    } catch (...) {
        _setErrorMessage(errorPrefix + currentErrorText());
        // The start failed for another reason this time, so an earlier clock error no longer
        // applies.
        if (kind == NodeOperation::Kind::Start) {
            _setClockErrorMessage(std::nullopt);
        }
    }
    // Still shown, so still following the operation: it has ended and may go.
    _unfollow(operation);
    _setFlag(*busy, false, busyChanged);
}

void GridLoomScreenController::enableStartup() {
    _enableStartup();
}

QCoro::Task<> GridLoomScreenController::_enableStartup() {
    const bool enabled = co_await _runAction([] { return GridLoomService::enableStartup(); },
                                             QStringLiteral("Error enabling startup: "));
    // The status has been refreshed by now, so the notification does not run ahead of the
    // indicators.
    if (enabled) {
        Q_EMIT notify(QStringLiteral("Gridloom startup enabled successfully"), true);
    }
}

void GridLoomScreenController::disableStartup() {
    _disableStartup();
}

QCoro::Task<> GridLoomScreenController::_disableStartup() {
    const bool disabled = co_await _runAction([] { return GridLoomService::disableStartup(); },
                                              QStringLiteral("Error disabling startup: "));
    if (disabled) {
        Q_EMIT notify(QStringLiteral("Gridloom startup disabled successfully"), true);
    }
}

void GridLoomScreenController::backupWallet(const QUrl &folder) {
    _backupWallet(folder);
}

// Gives a failure reported by the caller the same wording as one raised in _backupWallet().
void GridLoomScreenController::backupFailed(const QString &error) {
    _setErrorMessage(QStringLiteral("Error backing up wallet: ") + error);
}

QCoro::Task<> GridLoomScreenController::_backupWallet(QUrl folder) {
    _setErrorMessage(std::nullopt);
    try {
        const std::optional<WalletBackup> backup =
            co_await _whileShown(GridLoomService::backupWalletToChosenFolder(folder));
        if (!backup) {
            co_return;
        }
        Q_EMIT notify(backup->notification(), true);
        if (!backup->permissionsProblem.isEmpty()) {
            // the backup is complete and kept; only its permissions are not as they should be
            _setErrorMessage(QStringLiteral("Wallet backed up, but its permissions could not be "
                                            "set: ") +
                             backup->permissionsProblem);
        }
    } catch (...) {
        _setErrorMessage(QStringLiteral("Error backing up wallet: ") + currentErrorText());
    }
}

// An empty text is ignored. The price is handed over as a copy, so typing on while it is being set
// does not change it.
void GridLoomScreenController::setPrice() {
    if (_priceText.isEmpty()) {
        return;
    }
    _setPrice(_priceText);
}

QCoro::Task<> GridLoomScreenController::_setPrice(QString price) {
    try {
        const bool set = co_await _whileShown(GridLoomService::setGridLoomPrice(price));
        if (!set) {
            co_return;
        }
        // The dialog is told it is done after success and after failure alike; on failure the
        // error is set first, so it is already there when the signal arrives. A panel that has
        // closed sends nothing.
        Q_EMIT priceDialogDone();
        // Not awaited, since nothing here depends on it and the refresh reports its own errors.
        _refreshStatus();
    } catch (...) {
        _setErrorMessage(QStringLiteral("Error setting price: ") + currentErrorText());
        Q_EMIT priceDialogDone();
    }
}

void GridLoomScreenController::openSupportEmail() {
    _openSupportEmail();
}

QCoro::Task<> GridLoomScreenController::_openSupportEmail() {
    try {
        const QUrl url = SupportEmailService::url();
        const std::optional<bool> canOpen = co_await _whileShown(platform::canOpenUrl(url));
        // Two levels of answer: an empty optional means the panel closed while waiting, whereas a
        // contained false means that no program handles the address and the user is told so.
        if (!canOpen) {
            co_return;
        }
        if (*canOpen) {
            platform::openUrl(url);
        } else {
            Q_EMIT notify(QStringLiteral("Could not open email client"), false);
        }
    } catch (...) {
        Q_EMIT notify(QStringLiteral("Error opening email: ") + currentErrorText(), false);
    }
}

// Withdraws a clock error once the clock is reported as "ok"; any other state changes nothing. The
// shown error is cleared only while it still equals the remembered clock text, so a later error,
// such as one about the price, stays. The remembered text goes last because the comparison needs
// it.
void GridLoomScreenController::clockResult(const QString &state) {
    if (state != QStringLiteral("ok") || !_clockErrorMessage) {
        return;
    }
    if (hasErrorMessage() && errorMessage() == *_clockErrorMessage) {
        _setErrorMessage(std::nullopt);
    }
    _setClockErrorMessage(std::nullopt);
}
