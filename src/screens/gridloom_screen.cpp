#include "gridloom_screen.h"

#include "platform/system.h"
#include "platform/text_error.h"
#include "platform/url_launcher.h"
#include "services/clock_check_service.h"
#include "services/gridloom_service.h"
#include "services/wsl_config_service.h"

#include <QDebug>
#include <QPointer>

#ifndef ORVANE_SUPPORT_EMAIL
#error "ORVANE_SUPPORT_EMAIL (the support e-mail address) is set by the build"
#endif

namespace {

QString textOf(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const TextError &e) {
        return e.text();
    } catch (const std::exception &e) {
        return QString::fromLocal8Bit(e.what());
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

// Whether the panel is still shown: neither closed nor destroyed. The actions that still run
// when it is closed drop their results.
bool stillShown(const QPointer<GridLoomScreenController> &panel) {
    return panel && !panel->isClosed();
}

QString flagText(bool value) {
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

} // namespace

GridLoomScreenController::GridLoomScreenController(QObject *parent) : QObject(parent) {
    // the start/stop button follows the busy flags, the status and the networking mode
    for (auto signal :
         {&GridLoomScreenController::isStartingChanged,
          &GridLoomScreenController::isStoppingChanged, &GridLoomScreenController::statusChanged,
          &GridLoomScreenController::mirroredNetworkingChanged}) {
        connect(this, signal, this, &GridLoomScreenController::startStopChanged);
    }
}

QString GridLoomScreenController::supportEmail() {
    return QStringLiteral(ORVANE_SUPPORT_EMAIL);
}

QString GridLoomScreenController::mirroredNetworkingWarning() {
    return WSLConfigService::mirroredNetworkingWarning;
}

bool GridLoomScreenController::statusContainsWord(const std::optional<QString> &status,
                                                  const QString &word) {
    return status && status->toLower().contains(QLatin1Char(' ') + word + QLatin1Char(' '));
}

QUrl GridLoomScreenController::supportEmailUrl() {
    const QString query = QStringLiteral(
        "subject=[GRIDLOOM-SUPPORT] ReplaceTitleHere &body=GridLoom Windows App Version:%0A%0A "
        "GridLoom Linux CLI Version:%0A%0A Operating System:%0A%0ADescription of "
        "Issue:%0A%0ASteps to Reproduce:%0A%0AExpected Behavior:%0A%0AActual "
        "Behavior:%0A%0AAdditional Information:");
    // Blanks and brackets may not stand in a query as they are; the %0A line feeds are already
    // encoded and stay as they are.
    QByteArray encoded;
    for (const char c : query.toUtf8()) {
        if (c == ' ' || c == '[' || c == ']') {
            encoded += '%' + QByteArray::number(uchar(c), 16).toUpper().rightJustified(2, '0');
        } else {
            encoded += c;
        }
    }
    return QUrl::fromEncoded("mailto:" + supportEmail().toUtf8() + '?' + encoded, QUrl::StrictMode);
}

void GridLoomScreenController::setPriceText(const QString &text) {
    if (text != _priceText) {
        _priceText = text;
        Q_EMIT priceTextChanged();
    }
}

bool GridLoomScreenController::startStopEnabled() const {
    if (_isStarting || _isStopping) {
        return false;
    }
    return !(_mirroredNetworking && !isConnected() && !isConnecting());
}

void GridLoomScreenController::_setErrorMessage(std::optional<QString> text) {
    if (text != _errorMessage) {
        _errorMessage = std::move(text);
        Q_EMIT errorMessageChanged();
    }
}

void GridLoomScreenController::_setClockErrorMessage(std::optional<QString> text) {
    if (text != _clockErrorMessage) {
        _clockErrorMessage = std::move(text);
        Q_EMIT clockErrorMessageChanged();
    }
}

void GridLoomScreenController::_setFlag(bool &flag, bool value,
                                        void (GridLoomScreenController::*changed)()) {
    if (flag != value) {
        flag = value;
        Q_EMIT(this->*changed)();
    }
}

void GridLoomScreenController::closed() {
    _closed = true;
}

void GridLoomScreenController::shown() {
    _refreshStatus();
    _probeMirroredNetworking();
}

QCoro::Task<> GridLoomScreenController::_probeMirroredNetworking() {
    QPointer<GridLoomScreenController> self(this);
    try {
        const bool mirrored = co_await WSLConfigService::hasMirroredNetworking();
        if (stillShown(self)) {
            _setFlag(_mirroredNetworking, mirrored,
                     &GridLoomScreenController::mirroredNetworkingChanged);
        }
    } catch (...) {
        // The probe never fails.
    }
}

void GridLoomScreenController::refreshStatus() {
    _refreshStatus();
}

QCoro::Task<> GridLoomScreenController::_refreshStatus() {
    QPointer<GridLoomScreenController> self(this);
    _setFlag(_isLoadingStatus, true, &GridLoomScreenController::isLoadingStatusChanged);
    _setErrorMessage(std::nullopt);
    try {
        const QString status = co_await GridLoomService::getGridLoomStatus();
        if (!stillShown(self)) {
            co_return;
        }
        const bool wallet = co_await GridLoomService::walletExists();
        if (!stillShown(self)) {
            co_return;
        }
        qDebug().noquote() << QStringLiteral("walletExists: ") + flagText(wallet);
        const bool signature = co_await GridLoomService::authenticationSignatureExists();
        if (!stillShown(self)) {
            co_return;
        }
        qDebug().noquote() << QStringLiteral("authenticationSignatureExists: ") +
                                  flagText(signature);
        const bool startup = co_await GridLoomService::startupFileExists();
        if (!stillShown(self)) {
            co_return;
        }
        const bool indicatorsChange = wallet != _walletExists ||
                                      signature != _authenticationSignatureExists ||
                                      startup != _startupEnabled;
        const bool statusChange = _status != status;
        _status = status;
        _walletExists = wallet;
        _authenticationSignatureExists = signature;
        _startupEnabled = startup;
        if (statusChange) {
            Q_EMIT statusChanged();
        }
        if (indicatorsChange) {
            Q_EMIT indicatorsChanged();
        }
    } catch (...) {
        const QString text = textOf(std::current_exception());
        if (!stillShown(self)) {
            co_return;
        }
        // A node without a wallet yet is no error: the first start creates one.
        if (!text.contains(QStringLiteral("No wallet found"))) {
            _setErrorMessage(QStringLiteral("Error getting GridLoom status: ") + text);
        }
    }
    _setFlag(_isLoadingStatus, false, &GridLoomScreenController::isLoadingStatusChanged);
}

QCoro::Task<bool>
GridLoomScreenController::_runAction(std::function<QCoro::Task<>()> operation, QString errorPrefix,
                                     bool *busy, void (GridLoomScreenController::*busyChanged)()) {
    QPointer<GridLoomScreenController> self(this);
    if (busy != nullptr) {
        _setFlag(*busy, true, busyChanged);
    }
    _setErrorMessage(std::nullopt);
    bool succeeded = false;
    try {
        co_await operation();
        if (!stillShown(self)) {
            co_return false;
        }
        co_await _refreshStatus();
        if (!stillShown(self)) {
            co_return false;
        }
        succeeded = true;
    } catch (...) {
        const QString text = textOf(std::current_exception());
        if (!stillShown(self)) {
            co_return false;
        }
        _setErrorMessage(errorPrefix + text);
    }
    if (busy != nullptr) {
        _setFlag(*busy, false, busyChanged);
    }
    co_return succeeded;
}

void GridLoomScreenController::startStop() {
    if (!startStopEnabled()) {
        return;
    }
    if (isConnected() || isConnecting()) {
        stopGridLoom();
    } else {
        startGridLoom();
    }
}

void GridLoomScreenController::startGridLoom() {
    _startGridLoom();
}

QCoro::Task<> GridLoomScreenController::_startGridLoom() {
    QPointer<GridLoomScreenController> self(this);
    _setFlag(_isStarting, true, &GridLoomScreenController::isStartingChanged);
    _setErrorMessage(std::nullopt);
    try {
        co_await GridLoomService::startGridLoom();
        if (!stillShown(self)) {
            co_return;
        }
        co_await _refreshStatus();
        if (!stillShown(self)) {
            co_return;
        }
    } catch (const ClockCheckException &e) {
        if (!stillShown(self)) {
            co_return;
        }
        const QString text = QStringLiteral("Error starting GridLoom: ") + e.text();
        _setErrorMessage(text);
        _setClockErrorMessage(text);
    } catch (...) {
        const QString text = textOf(std::current_exception());
        if (!stillShown(self)) {
            co_return;
        }
        _setErrorMessage(QStringLiteral("Error starting GridLoom: ") + text);
        _setClockErrorMessage(std::nullopt);
    }
    _setFlag(_isStarting, false, &GridLoomScreenController::isStartingChanged);
}

void GridLoomScreenController::stopGridLoom() {
    _stopGridLoom();
}

QCoro::Task<> GridLoomScreenController::_stopGridLoom() {
    co_await _runAction([] { return GridLoomService::stopGridLoom(); },
                        QStringLiteral("Error stopping GridLoom: "), &_isStopping,
                        &GridLoomScreenController::isStoppingChanged);
}

void GridLoomScreenController::updateGridLoom() {
    if (!_isUpdating) {
        _updateGridLoom();
    }
}

QCoro::Task<> GridLoomScreenController::_updateGridLoom() {
    co_await _runAction([] { return GridLoomService::updateGridLoom(); },
                        QStringLiteral("Error updating GridLoom: "), &_isUpdating,
                        &GridLoomScreenController::isUpdatingChanged);
}

void GridLoomScreenController::enableStartup() {
    _enableStartup();
}

QCoro::Task<> GridLoomScreenController::_enableStartup() {
    if (co_await _runAction([] { return GridLoomService::enableStartup(); },
                            QStringLiteral("Error enabling startup: "))) {
        Q_EMIT notify(QStringLiteral("Gridloom startup enabled successfully"), true);
    }
}

void GridLoomScreenController::disableStartup() {
    _disableStartup();
}

QCoro::Task<> GridLoomScreenController::_disableStartup() {
    if (co_await _runAction([] { return GridLoomService::disableStartup(); },
                            QStringLiteral("Error disabling startup: "))) {
        Q_EMIT notify(QStringLiteral("Gridloom startup disabled successfully"), true);
    }
}

void GridLoomScreenController::backupWallet(const QUrl &folder) {
    if (!folder.isLocalFile() || folder.toLocalFile().isEmpty()) {
        backupFailed(QStringLiteral("The chosen folder is not a folder of this PC: ") +
                     folder.toDisplayString());
        return;
    }
    _backupWallet(platform::windowsPath(folder.toLocalFile()));
}

void GridLoomScreenController::backupFailed(const QString &error) {
    _setErrorMessage(QStringLiteral("Error backing up wallet: ") + error);
}

QCoro::Task<> GridLoomScreenController::_backupWallet(QString folder) {
    QPointer<GridLoomScreenController> self(this);
    _setErrorMessage(std::nullopt);
    try {
        co_await GridLoomService::backupWallet(folder);
        if (!stillShown(self)) {
            co_return;
        }
        Q_EMIT notify(QStringLiteral("Wallet backed up successfully to: ") + folder, true);
    } catch (...) {
        const QString text = textOf(std::current_exception());
        if (stillShown(self)) {
            _setErrorMessage(QStringLiteral("Error backing up wallet: ") + text);
        }
    }
}

void GridLoomScreenController::setPrice() {
    if (_priceText.isEmpty()) {
        return;
    }
    _setPrice(_priceText);
}

QCoro::Task<> GridLoomScreenController::_setPrice(QString price) {
    QPointer<GridLoomScreenController> self(this);
    try {
        co_await GridLoomService::setGridLoomPrice(price);
        if (!stillShown(self)) {
            co_return;
        }
        Q_EMIT priceDialogDone();
        _refreshStatus();
    } catch (...) {
        const QString text = textOf(std::current_exception());
        if (stillShown(self)) {
            _setErrorMessage(QStringLiteral("Error setting price: ") + text);
            Q_EMIT priceDialogDone();
        }
    }
}

void GridLoomScreenController::openSupportEmail() {
    _openSupportEmail();
}

QCoro::Task<> GridLoomScreenController::_openSupportEmail() {
    QPointer<GridLoomScreenController> self(this);
    try {
        const QUrl url = supportEmailUrl();
        const bool canOpen = co_await platform::canOpenUrl(url);
        if (!stillShown(self)) {
            co_return;
        }
        if (canOpen) {
            platform::openUrl(url);
        } else {
            Q_EMIT notify(QStringLiteral("Could not open email client"), false);
        }
    } catch (...) {
        const QString text = textOf(std::current_exception());
        if (stillShown(self)) {
            Q_EMIT notify(QStringLiteral("Error opening email: ") + text, false);
        }
    }
}

void GridLoomScreenController::clockResult(const QString &state) {
    if (state != QStringLiteral("ok") || !_clockErrorMessage) {
        return;
    }
    if (_errorMessage == _clockErrorMessage) {
        _setErrorMessage(std::nullopt);
    }
    _setClockErrorMessage(std::nullopt);
}
