#pragma once

#include "operations/node_operation.h"
#include "operations/screen_controller.h"

#include <QPointer>

#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

// The state of the control panel: the node client's status text and indicators, the busy flags
// of the long actions, the error box, and the actions themselves. It does no system work of its
// own: every action calls GridLoomService (the support e-mail's text: SupportEmailService).
//
// Each action is a coroutine on the UI thread. When the panel is closed (closed() called as it
// leaves the screen, or the controller destroyed) while an action runs, the service operation
// runs to its end and its result is dropped: no state change and no notification follow, also
// while the closed panel still slides out of the window (ScreenController::_whileShown).
//
// Start, stop and update are the application's node operation (NodeOperation), one at a time:
// while one runs, in this panel or in one closed meanwhile, the panel shows it as running (its
// busy flag), keeps start/stop and update disabled, and when it ends handles its outcome as the
// panel that began it would have (the error box, or the status refresh). While the set-up runs
// (its wizard shown or closed), none of them begins: start/stop and update are disabled, a note
// names what runs (busyNote), and they come back when it has ended.
class GridLoomScreenController : public ScreenController {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool isStarting READ isStarting NOTIFY isStartingChanged)
    Q_PROPERTY(bool isStopping READ isStopping NOTIFY isStoppingChanged)
    Q_PROPERTY(bool isUpdating READ isUpdating NOTIFY isUpdatingChanged)
    Q_PROPERTY(QString clockErrorMessage READ clockErrorMessage NOTIFY clockErrorMessageChanged)
    Q_PROPERTY(bool hasStatus READ hasStatus NOTIFY statusChanged)
    Q_PROPERTY(QString status READ status NOTIFY statusChanged)
    Q_PROPERTY(bool isConnected READ isConnected NOTIFY statusChanged)
    Q_PROPERTY(bool isConnecting READ isConnecting NOTIFY statusChanged)
    Q_PROPERTY(bool isLoadingStatus READ isLoadingStatus NOTIFY isLoadingStatusChanged)
    Q_PROPERTY(bool walletExists READ walletExists NOTIFY indicatorsChanged)
    Q_PROPERTY(bool authenticationSignatureExists READ authenticationSignatureExists NOTIFY
                   indicatorsChanged)
    Q_PROPERTY(bool startupEnabled READ startupEnabled NOTIFY indicatorsChanged)
    Q_PROPERTY(bool mirroredNetworking READ mirroredNetworking NOTIFY mirroredNetworkingChanged)
    Q_PROPERTY(QString priceText READ priceText WRITE setPriceText NOTIFY priceTextChanged)
    Q_PROPERTY(bool startStopEnabled READ startStopEnabled NOTIFY startStopChanged)
    Q_PROPERTY(bool updateEnabled READ updateEnabled NOTIFY startStopChanged)
    // What else runs and keeps start, stop and update from beginning, in one line ("" when
    // nothing does).
    Q_PROPERTY(QString busyNote READ busyNote NOTIFY busyNoteChanged)
    Q_PROPERTY(QString supportEmail READ supportEmail CONSTANT)
    Q_PROPERTY(QString mirroredNetworkingWarning READ mirroredNetworkingWarning CONSTANT)

public:
    explicit GridLoomScreenController(QObject *parent = nullptr);

    bool isStarting() const { return _isStarting; }
    bool isStopping() const { return _isStopping; }
    bool isUpdating() const { return _isUpdating; }
    QString clockErrorMessage() const { return _clockErrorMessage.value_or(QString()); }
    bool hasStatus() const { return _status.has_value(); }
    QString status() const { return _status.value_or(QString()); }
    bool isConnected() const { return statusContainsWord(_status, QStringLiteral("connected")); }
    bool isConnecting() const { return statusContainsWord(_status, QStringLiteral("connecting")); }
    bool isLoadingStatus() const { return _isLoadingStatus; }
    bool walletExists() const { return _walletExists; }
    bool authenticationSignatureExists() const { return _authenticationSignatureExists; }
    bool startupEnabled() const { return _startupEnabled; }
    bool mirroredNetworking() const { return _mirroredNetworking; }
    QString priceText() const { return _priceText; }
    void setPriceText(const QString &text);
    bool startStopEnabled() const;
    // No node operation (start, stop, update) is under way in this panel, and nothing else keeps
    // one from beginning.
    bool updateEnabled() const;
    QString busyNote() const { return _busyNote; }
    static QString supportEmail();
    static QString mirroredNetworkingWarning();

    // Whether a status text holds the word with one blank before it and one after it, in any
    // letter case.
    static bool statusContainsWord(const std::optional<QString> &status, const QString &word);

    // The panel is first shown: the first status refresh and the .wslconfig question; a node
    // operation already under way is shown as running.
    Q_INVOKABLE void shown();
    Q_INVOKABLE void refreshStatus();
    // The start/stop button: stops a connected or connecting node, else starts it.
    Q_INVOKABLE void startStop();
    // Each begins the node operation unless one is under way (then it does nothing).
    Q_INVOKABLE void startGridLoom();
    Q_INVOKABLE void stopGridLoom();
    Q_INVOKABLE void updateGridLoom();
    Q_INVOKABLE void enableStartup();
    Q_INVOKABLE void disableStartup();
    // The folder picker returned this folder (its URL, handed to the service as it is). A
    // backup shows the green notification with the folder (and the name an earlier backup was
    // kept under); permissions that could not be set on it are told in the error box.
    Q_INVOKABLE void backupWallet(const QUrl &folder);
    // The folder picker could not be shown.
    Q_INVOKABLE void backupFailed(const QString &error);
    // "Set" in the price dialog; the dialog closes when priceDialogDone() is emitted.
    Q_INVOKABLE void setPrice();
    Q_INVOKABLE void openSupportEmail();
    // The clock notice reports a result with this state.
    Q_INVOKABLE void clockResult(const QString &state);

Q_SIGNALS:
    void isStartingChanged();
    void isStoppingChanged();
    void isUpdatingChanged();
    void clockErrorMessageChanged();
    void statusChanged();
    void isLoadingStatusChanged();
    void indicatorsChanged();
    void mirroredNetworkingChanged();
    void priceTextChanged();
    void startStopChanged();
    void busyNoteChanged();
    // A notification bar: green for a success, red for a failure.
    void notify(const QString &text, bool success);
    void priceDialogDone();

private:
    QCoro::Task<> _probeMirroredNetworking();
    QCoro::Task<> _refreshStatus();
    // One action of the panel: the service's operation, then the status refresh; an error is
    // shown after errorPrefix. Yields whether it succeeded while the panel is still shown.
    QCoro::Task<bool> _runAction(std::function<QCoro::Task<>()> operation, QString errorPrefix);
    // Begins the node operation of this kind unless one is under way in this panel or elsewhere.
    void _beginNodeOperation(NodeOperation::Kind kind);
    // Follows the node operation under way, unless there is none or it is followed already.
    void _followNodeOperation();
    // Asks again what keeps a node operation from beginning (an operation began or ended).
    void _updateBusyNote();
    // The operation's busy flag from now until its end and the status refresh after it; then
    // its error after its prefix, or the refresh.
    QCoro::Task<> _showNodeOperation(NodeOperation *operation);
    QCoro::Task<> _enableStartup();
    QCoro::Task<> _disableStartup();
    QCoro::Task<> _backupWallet(QUrl folder);
    QCoro::Task<> _setPrice(QString price);
    QCoro::Task<> _openSupportEmail();

    void _setClockErrorMessage(std::optional<QString> text);
    void _setFlag(bool &flag, bool value, void (GridLoomScreenController::*changed)());

    QPointer<NodeOperation> _nodeOperation;
    bool _isStarting = false;
    bool _isStopping = false;
    bool _isUpdating = false;
    std::optional<QString> _clockErrorMessage;
    std::optional<QString> _status;
    bool _isLoadingStatus = false;
    bool _walletExists = false;
    bool _authenticationSignatureExists = false;
    bool _startupEnabled = false;
    bool _mirroredNetworking = false;
    QString _priceText;
    QString _busyNote;
};
