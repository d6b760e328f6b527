#include "setup_screen.h"

#include "platform/text_error.h"
#include "services/gridloom_service.h"
#include "services/windows_features_service.h"
#include "services/wsl_config_service.h"
#include "services/wsl_service.h"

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

} // namespace

SetupScreenController::SetupScreenController(QObject *parent) : ScreenController(parent) {}

QVariantList SetupScreenController::stepList() const {
    QVariantList list;
    list.reserve(_steps.size());
    for (const SetupStep &step : _steps) {
        list.append(QVariant::fromValue(step));
    }
    return list;
}

void SetupScreenController::shown() {
    if (!_steps.isEmpty() || isClosed()) {
        return; // shown once; a closed wizard starts nothing
    }
    _initializeSteps();
    _runCurrentStep();
}

void SetupScreenController::_initializeSteps() {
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
    Q_EMIT stepsChanged();
}

QCoro::Task<> SetupScreenController::_runHandler(int index) {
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

QCoro::Task<> SetupScreenController::_runCurrentStep() {
    if (isClosed()) {
        co_return;
    }
    if (_currentStep >= _steps.size()) {
        // All steps have succeeded.
        Q_EMIT stepsChanged();
        Q_EMIT handOverToGridLoomScreen();
        co_return;
    }

    const int index = _currentStep;
    _steps[index].status = StepStatus::inProgress;
    _setErrorMessage(std::nullopt);
    Q_EMIT stepsChanged();

    std::optional<QString> error;
    try {
        // A handler that succeeds has already moved on to the next step.
        co_await _whileShown(_runHandler(index));
        co_return;
    } catch (...) {
        error = currentErrorText();
    }
    // Thrown while the wizard is still shown.
    _steps[index].status = StepStatus::failed;
    _setErrorMessage(error);
    Q_EMIT stepsChanged();
}

void SetupScreenController::_stepSucceeded() {
    _steps[_currentStep].status = StepStatus::completed;
    ++_currentStep;
    Q_EMIT stepsChanged();
    Q_EMIT currentStepChanged();
    _runCurrentStep();
}

QCoro::Task<> SetupScreenController::_checkAndEnableWindowsFeatures() {
    std::optional<bool> inPlace;
    try {
        inPlace = co_await _whileShown(WindowsFeaturesService::checkWindowsFeatures());
    } catch (...) {
        throw prefixedCurrentError(QStringLiteral("Failed to check/enable Windows features: "));
    }
    if (!inPlace) {
        co_return;
    }
    if (!*inPlace) {
        _steps[_currentStep].status = StepStatus::requiresRestart;
        _setErrorMessage(restartNotice);
        Q_EMIT stepsChanged();
        co_return;
    }
    _stepSucceeded();
}

QCoro::Task<> SetupScreenController::_checkAndInstallWSL2() {
    try {
        const std::optional<bool> installed = co_await _whileShown(WSLService::isWSLInstalled());
        if (!installed) {
            co_return;
        }
        if (!*installed) {
            const bool shown = co_await _whileShown(WSLService::installWSL());
            if (!shown) {
                co_return;
            }
        }
    } catch (...) {
        throw prefixedCurrentError(QStringLiteral("Failed to check/install WSL2: "));
    }
    _stepSucceeded();
}

QCoro::Task<> SetupScreenController::_setUbuntuAsDefault() {
    try {
        const auto listed = co_await _whileShown(WSLService::getLatestUbuntuVersion());
        if (!listed) {
            co_return;
        }
        std::optional<QString> name = *listed;
        if (!name) {
            try {
                const bool shown = co_await _whileShown(WSLService::installWSL());
                if (!shown) {
                    co_return;
                }
            } catch (...) {
                throw prefixedCurrentError(QStringLiteral("Failed to install Ubuntu: "));
            }
            const auto listedAgain = co_await _whileShown(WSLService::getLatestUbuntuVersion());
            if (!listedAgain) {
                co_return;
            }
            name = *listedAgain;
        }
        if (!name) {
            throw TextError(noUbuntuFound);
        }
        const bool shown = co_await _whileShown(WSLService::setDefaultDistribution(*name));
        if (!shown) {
            co_return;
        }
    } catch (...) {
        throw prefixedCurrentError(QStringLiteral("Failed to set Ubuntu as default: "));
    }
    _stepSucceeded();
}

QCoro::Task<> SetupScreenController::_configureWSL() {
    try {
        const bool shown = co_await _whileShown(WSLConfigService::configureWSL());
        if (!shown) {
            co_return;
        }
    } catch (...) {
        throw prefixedCurrentError(QStringLiteral("Failed to configure WSL: "));
    }
    _stepSucceeded();
}

QCoro::Task<> SetupScreenController::_installGridLoom() {
    try {
        const bool shown = co_await _whileShown(GridLoomService::installGridLoom());
        if (!shown) {
            co_return;
        }
    } catch (...) {
        throw prefixedCurrentError(QStringLiteral("Failed to install GridLoom: "));
    }
    _stepSucceeded();
}
