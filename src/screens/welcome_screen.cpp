#include "welcome_screen.h"

#include "services/gridloom_service.h"
#include "services/wsl_config_service.h"
#include "services/wsl_service.h"

#include <QPointer>

WelcomeScreenController::WelcomeScreenController(QObject *parent) : QObject(parent) {}

QString WelcomeScreenController::mirroredNetworkingWarning() const {
    return WSLConfigService::mirroredNetworkingWarning;
}

void WelcomeScreenController::shown() {
    draw();
    _probeMirroredNetworking();
}

void WelcomeScreenController::draw() {
    const int generation = ++_generation;
    _setMainArea(MainArea::Probing);
    _setShowCaution(false);
    _setShowCornerSetup(false);
    Q_EMIT drawn();
    _probeMainArea(generation);
    _probeCorner(generation);
}

void WelcomeScreenController::setupPressed() {
    _setErrorMessage(QString());
    draw();
}

void WelcomeScreenController::setupFailed(const QString &error) {
    _setErrorMessage(QStringLiteral("Error during setup: ") + error);
    draw();
}

QCoro::Task<> WelcomeScreenController::_probeMirroredNetworking() {
    QPointer<WelcomeScreenController> self(this);
    try {
        const bool mirrored = co_await WSLConfigService::hasMirroredNetworking();
        if (!self) {
            co_return;
        }
        if (mirrored != _mirroredNetworking) {
            _mirroredNetworking = mirrored;
            Q_EMIT mirroredNetworkingChanged();
        }
        draw();
    } catch (...) {
        // The probe never fails; nothing to show if it did.
    }
}

QCoro::Task<> WelcomeScreenController::_probeMainArea(int generation) {
    QPointer<WelcomeScreenController> self(this);
    try {
        const bool installed = co_await GridLoomService::isGridLoomInstalled();
        if (!self || generation != _generation) {
            co_return;
        }
        _setMainArea(installed ? MainArea::Installed : MainArea::NotInstalled);
        if (installed) {
            co_return;
        }
        const bool wslWorks = co_await WSLService::isWSLInstalled();
        if (!self || generation != _generation) {
            co_return;
        }
        _setShowCaution(wslWorks);
    } catch (...) {
        if (self && generation == _generation) {
            _setMainArea(MainArea::Empty);
        }
    }
}

QCoro::Task<> WelcomeScreenController::_probeCorner(int generation) {
    QPointer<WelcomeScreenController> self(this);
    try {
        const bool installed = co_await GridLoomService::isGridLoomInstalled();
        if (!self || generation != _generation) {
            co_return;
        }
        _setShowCornerSetup(installed);
    } catch (...) {
        // Without an answer the corner stays empty.
    }
}

void WelcomeScreenController::_setErrorMessage(const QString &text) {
    if (text != _errorMessage) {
        _errorMessage = text;
        Q_EMIT errorMessageChanged();
    }
}

void WelcomeScreenController::_setMainArea(MainArea area) {
    if (area != _mainArea) {
        _mainArea = area;
        Q_EMIT mainAreaChanged();
    }
}

void WelcomeScreenController::_setShowCaution(bool show) {
    if (show != _showCaution) {
        _showCaution = show;
        Q_EMIT showCautionChanged();
    }
}

void WelcomeScreenController::_setShowCornerSetup(bool show) {
    if (show != _showCornerSetup) {
        _showCornerSetup = show;
        Q_EMIT showCornerSetupChanged();
    }
}
