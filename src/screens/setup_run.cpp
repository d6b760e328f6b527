/*
 * Carries the setup through its five steps, one service operation at a time, and can outlive the
 * screen that started it. _runCurrentStep marks the step and calls its handler, the handler awaits
 * its work through _whileWatched, and on success _stepSucceeded advances and calls _runCurrentStep
 * again. The run is created without a parent and deletes itself once it has neither a screen nor a
 * running operation, so a screen must call detach() when it is done with it.
 */
#include "setup_run.h"

#include "platform/command_record.h"
#include "platform/text_error.h"
#include "services/gridloom_service.h"
#include "services/windows_features_service.h"
#include "services/wsl_config_service.h"
#include "services/wsl_service.h"
#include "setup_screen.h"

namespace {

const QString noUbuntuFound =
    QStringLiteral("No Ubuntu distribution found. Please install Ubuntu from the Microsoft Store "
                   "first or run ") +
    QLatin1Char('`') + QStringLiteral("wsl --install --pre-release --no-launch") +
    QLatin1Char('`') + QStringLiteral(" in powershell as administrator to install it.");

// The error being handled, as a text error with prefix in front of its text.
TextError prefixedCurrentError(const QString &prefix) {
    return TextError(prefix + ScreenController::currentErrorText());
}

// The run whose operation is under way (at most one: a second "Setup" attaches to it).
QPointer<SetupRun> &busyRun() {
    static QPointer<SetupRun> run;
    return run;
}

} // namespace

SetupRun::SetupRun() {
    _steps = {
        {QStringLiteral("Checking Windows Features"),
         QStringLiteral("Verifying Virtual Machine Platform and WSL features"),
         StepStatus::pending},
        {QStringLiteral("WSL2 Installation"),
         QStringLiteral("Checking and installing WSL2 if needed"), StepStatus::pending},
        {QStringLiteral("Setting Ubuntu as Default"),
         QStringLiteral("Configuring the latest Ubuntu version as the default WSL distribution"),
         StepStatus::pending},
        {QStringLiteral("WSL Configuration"),
         QStringLiteral("Setting up required modules and startup configuration"),
         StepStatus::pending},
        {QStringLiteral("GridLoom Installation"),
         QStringLiteral("Installing GridLoom and its dependencies"), StepStatus::pending},
    };
}

SetupRun::~SetupRun() = default;

SetupRun *SetupRun::unattended() {
    // A run counts as unattended only while an operation is under way and no screen is attached; a
    // new screen can then attach to it instead of starting a second run.
    SetupRun *run = busyRun();
    return run && !run->_screen ? run : nullptr;
}

SetupRun *SetupRun::create(QObject *screen) {
    auto *run = new SetupRun();
    run->_screen = screen;
    return run;
}

void SetupRun::begin() {
    _runCurrentStep();
}

void SetupRun::attach(QObject *screen) {
    _screen = screen;
}

void SetupRun::detach(QObject *screen) {
    // Only the attached screen is cleared, so a late call from an earlier screen does not cut off
    // the one that has taken over.
    if (_screen == screen) {
        _screen = nullptr;
    }
    if (!_busy) {
        _endIfUnwatched();
    }
}

void SetupRun::_endIfUnwatched() {
    if (!_screen && !_busy) {
        // Deletion is deferred, because a coroutine of this object can still be on the call stack
        // here.
        deleteLater();
    }
}

void SetupRun::_setBusy(bool busy) {
    _busy = busy;
    if (busy) {
        busyRun() = this;
    } else if (busyRun() == this) {
        busyRun() = nullptr;
    }
}

// If the screen leaves during an installation, detach() keeps the busy run; when the task ends,
// _screen is null, the run is scheduled for deletion, and false tells the handler to return, with
// any error dropped. If another screen has attached by then, the run goes on for that one.
QCoro::Task<bool> SetupRun::_whileWatched(QCoro::Task<> task) {
    std::exception_ptr error;
    _setBusy(true);
    try {
        co_await task;
    } catch (...) {
        error = std::current_exception();
    }
    // Cleared before the check below, as _endIfUnwatched does nothing while the run is busy.
    _setBusy(false);
    if (!_screen) {
        _endIfUnwatched();
        co_return false;
    }
    if (error) {
        std::rethrow_exception(error);
    }
    co_return true;
}

void SetupRun::_setErrorMessage(std::optional<QString> text) {
    if (_errorMessage != text) {
        _errorMessage = std::move(text);
        Q_EMIT errorMessageChanged();
    }
}

QCoro::Task<> SetupRun::_runHandler(int index) {
    // The cases follow the order of _steps in the constructor; a step added or moved there needs
    // the same change here.
    switch (index) {
    case 0:
        return _checkAndEnableWindowsFeatures();
    case 1:
        return _checkAndInstallWSL2();
    case 2:
        return _setUbuntuAsDefault();
    case 3:
        return _configureWSL();
    default:
        return _installGridLoom();
    }
}

QCoro::Task<> SetupRun::_runCurrentStep() {
    if (!_screen) {
        _endIfUnwatched();
        co_return;
    }
    if (_currentStep >= _steps.size()) {
        // All steps have succeeded.
        Q_EMIT stepsChanged();
        Q_EMIT handOverToGridLoomScreen();
        co_return;
    }

    const int index = _currentStep;
    _stepStart = platform::CommandRecord::instance()->nextId();
    _steps[index].status = StepStatus::inProgress;
    _setErrorMessage(std::nullopt);
    Q_EMIT stepsChanged();

    std::optional<QString> error;
    try {
        // A handler that succeeds has already moved on to the next step; one whose run ended
        // unwatched has touched nothing.
        co_await _runHandler(index);
        co_return;
    } catch (...) {
        error = ScreenController::currentErrorText();
    }
    // Thrown while a screen is attached.
    _steps[index].status = StepStatus::failed;
    // _currentStep has not advanced, so calling begin() again repeats the failed step.
    _setErrorMessage(error);
    Q_EMIT stepsChanged();
}

void SetupRun::_stepSucceeded() {
    _steps[_currentStep].status = StepStatus::completed;
    ++_currentStep;
    Q_EMIT stepsChanged();
    Q_EMIT currentStepChanged();
    // Not awaited: the finished step's handler returns while the next step goes on. The index must
    // be advanced before this call, as it selects the next handler.
    _runCurrentStep();
}

QCoro::Task<> SetupRun::_checkAndEnableWindowsFeatures() {
    std::optional<bool> inPlace;
    try {
        inPlace = co_await _whileWatched(WindowsFeaturesService::checkWindowsFeatures());
    } catch (...) {
        throw prefixedCurrentError(QStringLiteral("Failed to check/enable Windows features: "));
    }
    if (!inPlace) {
        co_return;
    }
    if (!*inPlace) {
        // A needed restart is not thrown as an error: the run stops here with this step still the
        // current one.
        _steps[_currentStep].status = StepStatus::requiresRestart;
        _setErrorMessage(SetupScreenController::restartNotice);
        Q_EMIT stepsChanged();
        co_return;
    }
    _stepSucceeded();
}

QCoro::Task<> SetupRun::_checkAndInstallWSL2() {
    try {
        const std::optional<bool> installed = co_await _whileWatched(WSLService::isWSLInstalled());
        if (!installed) {
            co_return;
        }
        if (!*installed) {
            const bool watched = co_await _whileWatched(WSLService::installWSL());
            if (!watched) {
                co_return;
            }
        }
    } catch (...) {
        throw prefixedCurrentError(QStringLiteral("Failed to check/install WSL2: "));
    }
    _stepSucceeded();
}

QCoro::Task<> SetupRun::_setUbuntuAsDefault() {
    try {
        // Two layers of optional: the outer one is empty when no screen is left, the inner one
        // when no Ubuntu was found.
        const auto listed = co_await _whileWatched(WSLService::getLatestUbuntuVersion());
        if (!listed) {
            co_return;
        }
        std::optional<QString> name = *listed;
        if (!name) {
            try {
                const bool watched = co_await _whileWatched(WSLService::installWSL());
                if (!watched) {
                    co_return;
                }
            } catch (...) {
                throw prefixedCurrentError(QStringLiteral("Failed to install Ubuntu: "));
            }
            const auto listedAgain = co_await _whileWatched(WSLService::getLatestUbuntuVersion());
            if (!listedAgain) {
                co_return;
            }
            name = *listedAgain;
        }
        if (!name) {
            throw TextError(noUbuntuFound);
        }
        const bool watched = co_await _whileWatched(WSLService::setDefaultDistribution(*name));
        if (!watched) {
            co_return;
        }
    } catch (...) {
        // Errors thrown further in gain this prefix as well, so a failed installation reads
        // "Failed to set Ubuntu as default: Failed to install Ubuntu: " and then the cause.
        throw prefixedCurrentError(QStringLiteral("Failed to set Ubuntu as default: "));
    }
    _stepSucceeded();
}

QCoro::Task<> SetupRun::_configureWSL() {
    try {
        const bool watched = co_await _whileWatched(WSLConfigService::configureWSL());
        if (!watched) {
            co_return;
        }
    } catch (...) {
        throw prefixedCurrentError(QStringLiteral("Failed to configure WSL: "));
    }
    _stepSucceeded();
}

QCoro::Task<> SetupRun::_installGridLoom() {
    try {
        const bool watched = co_await _whileWatched(GridLoomService::installGridLoom());
        if (!watched) {
            co_return;
        }
    } catch (...) {
        throw prefixedCurrentError(QStringLiteral("Failed to install GridLoom: "));
    }
    // This raises the index from 4 to 5, the number of steps, so _runCurrentStep emits
    // handOverToGridLoomScreen() instead of calling a handler.
    _stepSucceeded();
}
