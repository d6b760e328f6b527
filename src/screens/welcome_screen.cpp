/*
 * Works out what the welcome view offers by awaiting probes in coroutines whose answers go through
 * setters that signal only real changes. draw() is the hub: it takes a new generation number,
 * resets the main area and both flags, then starts the main-area and corner probes with that
 * number, which _forDrawing() checks when they answer. The set-up note runs apart from this,
 * driven by the operation announcer's signals.
 */
#include "welcome_screen.h"

#include "services/gridloom_service.h"
#include "services/wsl_config_service.h"
#include "services/wsl_service.h"

WelcomeScreenController::WelcomeScreenController(QObject *parent) : ScreenController(parent) {
    connect(Operation::announcer(), &OperationAnnouncer::began, this,
            &WelcomeScreenController::_updateSetupNote);
    connect(Operation::announcer(), &OperationAnnouncer::ended, this,
            &WelcomeScreenController::_updateSetupNote);
    // The signals tell only of later changes; an operation already under way is picked up here.
    _updateSetupNote();
}

void WelcomeScreenController::_updateSetupNote() {
    if (isClosed()) {
        return;
    }
    // setupEnabled() is just this note being empty, so the text also switches the buttons.
    const Operation *barring = Operation::barring(Operation::Kind::Setup);
    const QString note = barring ? barring->runningNote() : QString();
    if (note != _setupNote) {
        _setupNote = note;
        Q_EMIT setupNoteChanged();
    }
}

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
    _setErrorMessage(std::nullopt);
    draw();
}

void WelcomeScreenController::setupFailed(const QString &error) {
    // draw() leaves the error alone, so the text outlasts the redraw.
    _setErrorMessage(QStringLiteral("Error during setup: ") + error);
    draw();
}

QCoro::Task<std::optional<bool>> WelcomeScreenController::_forDrawing(int generation,
                                                                      QCoro::Task<bool> probe) {
    // An empty result means the answer was dropped, which differs from a "no": callers test the
    // optional before its value.
    return _whileShown(std::move(probe), [this, generation] { return generation == _generation; });
}

QCoro::Task<> WelcomeScreenController::_probeMirroredNetworking() {
    try {
        const std::optional<bool> mirrored =
            co_await _whileShown(WSLConfigService::hasMirroredNetworking());
        if (!mirrored) {
            co_return;
        }
        if (*mirrored != _mirroredNetworking) {
            _mirroredNetworking = *mirrored;
            Q_EMIT mirroredNetworkingChanged();
        }
        // Draws even when the value is unchanged. After shown() has made drawing 1, this makes
        // drawing 2, and answers still due for 1 are dropped.
        draw();
    } catch (...) {
        // The probe never fails; nothing to show if it did.
    }
}

QCoro::Task<> WelcomeScreenController::_probeMainArea(int generation) {
    try {
        const std::optional<bool> installed =
            co_await _forDrawing(generation, GridLoomService::isGridLoomInstalled());
        if (!installed) {
            co_return;
        }
        // Set before WSL is asked, so the view need not wait for the second probe.
        _setMainArea(*installed ? MainArea::Installed : MainArea::NotInstalled);
        if (*installed) {
            co_return;
        }
        const std::optional<bool> wslWorks =
            co_await _forDrawing(generation, WSLService::isWSLInstalled());
        if (!wslWorks) {
            co_return;
        }
        // The caution appears only when WSL works but the node client is not installed.
        _setShowCaution(*wslWorks);
    } catch (...) {
        // Thrown while this drawing is still the newest.
        _setMainArea(MainArea::Empty);
    }
}

// Asks on its own, so a failure here leaves the main area untouched, and the other way round.
QCoro::Task<> WelcomeScreenController::_probeCorner(int generation) {
    try {
        const std::optional<bool> installed =
            co_await _forDrawing(generation, GridLoomService::isGridLoomInstalled());
        if (installed) {
            _setShowCornerSetup(*installed);
        }
    } catch (...) {
        // Without an answer the corner stays empty.
    }
}

// A redraw while already Probing emits nothing here; drawn() is the signal that comes with each
// drawing.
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
