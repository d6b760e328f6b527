#include "setup_screen.h"

#include "platform/text_error.h"
#include "services/gridloom_service.h"
#include "services/windows_features_service.h"
#include "services/wsl_config_service.h"
#include "services/wsl_service.h"

#include <QPointer>

#include <exception>

namespace {

const QString noUbuntuFound =
    QStringLiteral("No Ubuntu distribution found. Please install Ubuntu from the Microsoft Store "
                   "first or run ") +
    QLatin1Char('`') + QStringLiteral("wsl --install --pre-release --no-launch") +
    QLatin1Char('`') + QStringLiteral(" in powershell as administrator to install it.");

// The text of the error that is being handled.
QString currentErrorText() {
    try {
        throw;
    } catch (const TextError &error) {
        return error.text();
    } catch (const std::exception &error) {
        return QString::fromUtf8(error.what());
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

// The error being handled, as a text error with prefix in front of its text.
TextError prefixedCurrentError(const QString &prefix) {
    return TextError(prefix + currentErrorText());
}

} // namespace

SetupScreenController::SetupScreenController(QObject *parent) : QObject(parent) {}

QVariantList SetupScreenController::stepList() const {
    QVariantList list;
    list.reserve(_steps.size());
    for (const SetupStep &step : _steps) {
        list.append(QVariant::fromValue(step));
    }
    return list;
}

void SetupScreenController::shown() {
    if (!_steps.isEmpty() || _closed) {
        return; // shown once; a closed wizard starts nothing
    }
    _initializeSteps();
    _runCurrentStep();
}

void SetupScreenController::closed() {
    _closed = true;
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
    QPointer<SetupScreenController> self(this);
    if (_closed) {
        co_return;
    }
    if (_currentStep >= _steps.size()) {
        // All steps have succeeded.
        Q_EMIT stepsChanged();
        Q_EMIT handOverToControlPanel();
        co_return;
    }

    const int index = _currentStep;
    _steps[index].status = StepStatus::inProgress;
    const bool hadError = _errorMessage.has_value();
    _errorMessage.reset();
    Q_EMIT stepsChanged();
    if (hadError) {
        Q_EMIT errorMessageChanged();
    }

    std::optional<QString> error;
    try {
        co_await _runHandler(index);
    } catch (...) {
        error = currentErrorText();
    }
    if (!self || _closed || !error) {
        co_return;
    }
    _steps[index].status = StepStatus::failed;
    _errorMessage = error;
    Q_EMIT stepsChanged();
    Q_EMIT errorMessageChanged();
}

void SetupScreenController::_stepSucceeded() {
    _steps[_currentStep].status = StepStatus::completed;
    ++_currentStep;
    Q_EMIT stepsChanged();
    Q_EMIT currentStepChanged();
    _runCurrentStep();
}

QCoro::Task<> SetupScreenController::_checkAndEnableWindowsFeatures() {
    QPointer<SetupScreenController> self(this);
    bool inPlace = false;
    try {
        inPlace = co_await WindowsFeaturesService::checkWindowsFeatures();
    } catch (...) {
        throw prefixedCurrentError(QStringLiteral("Failed to check/enable Windows features: "));
    }
    if (!self || _closed) {
        co_return;
    }
    if (!inPlace) {
        _steps[_currentStep].status = StepStatus::requiresRestart;
        _errorMessage = restartNotice;
        Q_EMIT stepsChanged();
        Q_EMIT errorMessageChanged();
        co_return;
    }
    _stepSucceeded();
}

QCoro::Task<> SetupScreenController::_checkAndInstallWSL2() {
    QPointer<SetupScreenController> self(this);
    try {
        const bool installed = co_await WSLService::isWSLInstalled();
        if (!self || _closed) {
            co_return;
        }
        if (!installed) {
            co_await WSLService::installWSL();
        }
    } catch (...) {
        throw prefixedCurrentError(QStringLiteral("Failed to check/install WSL2: "));
    }
    if (!self || _closed) {
        co_return;
    }
    _stepSucceeded();
}

QCoro::Task<> SetupScreenController::_setUbuntuAsDefault() {
    QPointer<SetupScreenController> self(this);
    try {
        std::optional<QString> name = co_await WSLService::getLatestUbuntuVersion();
        if (!self || _closed) {
            co_return;
        }
        if (!name) {
            try {
                co_await WSLService::installWSL();
            } catch (...) {
                throw prefixedCurrentError(QStringLiteral("Failed to install Ubuntu: "));
            }
            if (!self || _closed) {
                co_return;
            }
            name = co_await WSLService::getLatestUbuntuVersion();
            if (!self || _closed) {
                co_return;
            }
        }
        if (!name) {
            throw TextError(noUbuntuFound);
        }
        co_await WSLService::setDefaultDistribution(*name);
    } catch (...) {
        throw prefixedCurrentError(QStringLiteral("Failed to set Ubuntu as default: "));
    }
    if (!self || _closed) {
        co_return;
    }
    _stepSucceeded();
}

QCoro::Task<> SetupScreenController::_configureWSL() {
    QPointer<SetupScreenController> self(this);
    try {
        co_await WSLConfigService::configureWSL();
    } catch (...) {
        throw prefixedCurrentError(QStringLiteral("Failed to configure WSL: "));
    }
    if (!self || _closed) {
        co_return;
    }
    _stepSucceeded();
}

QCoro::Task<> SetupScreenController::_installGridLoom() {
    QPointer<SetupScreenController> self(this);
    try {
        co_await GridLoomService::installGridLoom();
    } catch (...) {
        throw prefixedCurrentError(QStringLiteral("Failed to install GridLoom: "));
    }
    if (!self || _closed) {
        co_return;
    }
    _stepSucceeded();
}
