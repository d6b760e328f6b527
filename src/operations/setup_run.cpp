/*
 * Takes the set-up steps one after another in a single coroutine, _work(), which gets each step's
 * task from _runStep() and awaits it. A step awaits its service calls through _whileFollowed() and
 * ends with a StepEnd value, or with an exception whose text has been given a prefix naming what
 * failed. Success moves _currentStep on, an exception marks the step failed, and the other endings
 * finish the run where it stands. Fields are set before the signal that reports them, so a
 * listener can read the new state at once.
 */
#include "setup_run.h"

#include "platform/command_record.h"
#include "platform/text_error.h"
#include "screen_controller.h"
#include "services/gridloom_service.h"
#include "services/windows_features_service.h"
#include "services/wsl_config_service.h"
#include "services/wsl_service.h"

namespace {

// Thrown inside the try block of _setUbuntuAsDefault(), so the user reads it after "Failed to set
// Ubuntu as default: ".
const QString noUbuntuFound =
    QStringLiteral("No Ubuntu distribution found. Please install Ubuntu from the Microsoft Store "
                   "first or run ") +
    QLatin1Char('`') + QStringLiteral("wsl --install --pre-release --no-launch") +
    QLatin1Char('`') + QStringLiteral(" in powershell as administrator to install it.");

// The error being handled, as a text error with prefix in front of its text.
TextError prefixedCurrentError(const QString &prefix) {
    // Call this only from a catch block, since the text comes from the exception being handled
    // there. It returns the new error instead of throwing it, so the throw stays visible at the
    // caller.
    return TextError(prefix + ScreenController::currentErrorText());
}

} // namespace

SetupRun::SetupRun() : Operation(Kind::Setup) {
    // The order here must match the cases in _runStep(), which knows a step only by its index. An
    // entry added at the end without a case of its own would fall to the default there and install
    // GridLoom a second time.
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

SetupRun *SetupRun::current() {
    // The cast passes a null on, so no run under way gives null here too.
    return qobject_cast<SetupRun *>(Operation::current(Kind::Setup));
}

SetupRun *SetupRun::create() {
    return new SetupRun();
}

bool SetupRun::begin() {
    return _begin();
}

void SetupRun::_setErrorMessage(std::optional<QString> text) {
    // Setting the same text again emits nothing. No message and an empty message count as
    // different values.
    if (_errorMessage != text) {
        _errorMessage = std::move(text);
        Q_EMIT errorMessageChanged();
    }
}

// Not a coroutine itself: it hands the chosen step's task to _work(), which awaits it.
QCoro::Task<SetupRun::StepEnd> SetupRun::_runStep(int index) {
    switch (index) {
    case 0:
        return _checkAndEnableWindowsFeatures();
    case 1:
        return _checkAndInstallWSL2();
    case 2:
        return _setUbuntuAsDefault();
    case 3:
        return _runOne(WSLConfigService::configureWSL(),
                       QStringLiteral("Failed to configure WSL: "));
    // _work() passes only indexes below the number of steps, so this is index 4.
    default:
        return _runOne(GridLoomService::installGridLoom(),
                       QStringLiteral("Failed to install GridLoom: "));
    }
}

QCoro::Task<> SetupRun::_work() {
    // One step after another while a screen follows the run.
    while (isFollowed()) {
        // After the fifth step _currentStep is 5, equal to the size, and the loop comes round once
        // more to get here. The hand-over therefore happens only if a screen still follows the run
        // after the last step.
        if (_currentStep >= _steps.size()) {
            // All steps have succeeded.
            Q_EMIT stepsChanged();
            Q_EMIT handOverToGridLoomScreen();
            co_return;
        }
        const int index = _currentStep;
        // Read before the step starts, so that even its first command has an id that is not below
        // this one.
        _stepStart = platform::CommandRecord::instance()->nextId();
        _steps[index].status = StepStatus::inProgress;
        _setErrorMessage(std::nullopt);
        Q_EMIT stepsChanged();

        std::optional<QString> error;
        // This first value is never acted on: either the await replaces it, or the handler sets
        // error, which is tested first.
        StepEnd end = StepEnd::Stopped;
        try {
            end = co_await _runStep(index);
        } catch (...) {
            error = ScreenController::currentErrorText();
        }
        if (error) {
            // Thrown while a screen follows the run.
            _steps[index].status = StepStatus::failed;
            _setErrorMessage(error);
            Q_EMIT stepsChanged();
            co_return;
        }
        // For a restart the step has already set its status and the notice. For a run no longer
        // followed the step is left inProgress and no signal is sent.
        if (end != StepEnd::Succeeded) {
            co_return; // a restart is needed, or no one follows the run any more
        }
        // Both fields change before either signal goes out. After step 0, listeners find it
        // completed and _currentStep at 1, with step 1 still pending until the next round of the
        // loop.
        _steps[index].status = StepStatus::completed;
        ++_currentStep;
        Q_EMIT stepsChanged();
        Q_EMIT currentStepChanged();
    }
}

QCoro::Task<SetupRun::StepEnd> SetupRun::_checkAndEnableWindowsFeatures() {
    // Three answers: empty when the run is no longer followed, false when a restart is needed,
    // true when the features are in place.
    std::optional<bool> inPlace;
    try {
        inPlace = co_await _whileFollowed(WindowsFeaturesService::checkWindowsFeatures());
    } catch (...) {
        throw prefixedCurrentError(QStringLiteral("Failed to check/enable Windows features: "));
    }
    if (!inPlace) {
        co_return StepEnd::Unfollowed;
    }
    if (!*inPlace) {
        // Needing a restart is no failure, so nothing is thrown and the notice gets no error
        // prefix. _currentStep is still this step, because _work() raises it only after the step
        // has succeeded.
        _steps[_currentStep].status = StepStatus::requiresRestart;
        _setErrorMessage(restartNotice);
        Q_EMIT stepsChanged();
        co_return StepEnd::Stopped;
    }
    co_return StepEnd::Succeeded;
}

QCoro::Task<SetupRun::StepEnd> SetupRun::_checkAndInstallWSL2() {
    try {
        const std::optional<bool> installed = co_await _whileFollowed(WSLService::isWSLInstalled());
        if (!installed) {
            co_return StepEnd::Unfollowed;
        }
        // After an installation nothing is checked again here; the next step finds out whether
        // there is an Ubuntu to use.
        if (!*installed) {
            const bool followed = co_await _whileFollowed(WSLService::installWSL());
            if (!followed) {
                co_return StepEnd::Unfollowed;
            }
        }
    } catch (...) {
        throw prefixedCurrentError(QStringLiteral("Failed to check/install WSL2: "));
    }
    co_return StepEnd::Succeeded;
}

QCoro::Task<SetupRun::StepEnd> SetupRun::_setUbuntuAsDefault() {
    try {
        // Two optionals, one inside the other: the outer is empty when the run is no longer
        // followed, the inner when no Ubuntu was found.
        const auto listed = co_await _whileFollowed(WSLService::getLatestUbuntuVersion());
        if (!listed) {
            co_return StepEnd::Unfollowed;
        }
        std::optional<QString> name = *listed;
        if (!name) {
            try {
                const bool followed = co_await _whileFollowed(WSLService::installWSL());
                if (!followed) {
                    co_return StepEnd::Unfollowed;
                }
            } catch (...) {
                // The outer handler catches this as well, so the user sees both prefixes: "Failed
                // to set Ubuntu as default: Failed to install Ubuntu: ...".
                throw prefixedCurrentError(QStringLiteral("Failed to install Ubuntu: "));
            }
            const auto listedAgain = co_await _whileFollowed(WSLService::getLatestUbuntuVersion());
            if (!listedAgain) {
                co_return StepEnd::Unfollowed;
            }
            name = *listedAgain;
        }
        // Still empty when the installation ended without an error but the second look found no
        // Ubuntu either. There is no third attempt.
        if (!name) {
            throw TextError(noUbuntuFound);
        }
        const bool followed = co_await _whileFollowed(WSLService::setDefaultDistribution(*name));
        if (!followed) {
            co_return StepEnd::Unfollowed;
        }
    } catch (...) {
        throw prefixedCurrentError(QStringLiteral("Failed to set Ubuntu as default: "));
    }
    co_return StepEnd::Succeeded;
}

// Both parameters are taken by value so that they live in the coroutine's frame. _runStep()
// returns while the operation may still be under way, and a reference to its temporary prefix
// would then dangle.
QCoro::Task<SetupRun::StepEnd> SetupRun::_runOne(QCoro::Task<> operation, QString errorPrefix) {
    try {
        const bool followed = co_await _whileFollowed(std::move(operation));
        if (!followed) {
            co_return StepEnd::Unfollowed;
        }
    } catch (...) {
        throw prefixedCurrentError(errorPrefix);
    }
    co_return StepEnd::Succeeded;
}
