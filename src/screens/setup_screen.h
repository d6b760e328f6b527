#pragma once

#include "models/setup_step.h"
#include "screen_controller.h"

#include <QList>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <qcoro/qcorotask.h>

// The state of the set-up wizard: five steps run one after another, each calling the services
// that do its work. The first failure stops the wizard with the step marked failed and the
// error shown; a features check that needs a restart of Windows stops it with a notice. When
// all five steps have succeeded, the wizard asks its view to hand over to the control panel
// (GridLoomScreen).
//
// A wizard that is closed (closed() called, or the controller destroyed) while a step runs
// lets the service operation under way run to its end, then shows nothing more and starts no
// further step.
class SetupScreenController : public ScreenController {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QVariantList steps READ stepList NOTIFY stepsChanged)
    Q_PROPERTY(int currentStep READ currentStep NOTIFY currentStepChanged)

public:
    static inline const QString restartNotice = QStringLiteral(
        "Windows features have been enabled. Please restart your PC and run this setup again.");

    explicit SetupScreenController(QObject *parent = nullptr);

    const QList<SetupStep> &steps() const { return _steps; }
    QVariantList stepList() const;
    int currentStep() const { return _currentStep; }

    // The wizard is first shown: puts in the five steps and starts the first one.
    Q_INVOKABLE void shown();

Q_SIGNALS:
    void stepsChanged();
    void currentStepChanged();
    // All steps have succeeded and the wizard is still shown: the control panel takes its place.
    void handOverToGridLoomScreen();

private:
    void _initializeSteps();
    QCoro::Task<> _runCurrentStep();
    // Starts the handler of the step at index.
    QCoro::Task<> _runHandler(int index);

    QCoro::Task<> _checkAndEnableWindowsFeatures();
    QCoro::Task<> _checkAndInstallWSL2();
    QCoro::Task<> _setUbuntuAsDefault();
    QCoro::Task<> _configureWSL();
    QCoro::Task<> _installGridLoom();

    // The end of every handler whose work succeeded: marks the step completed, moves on, and
    // starts the next step's runner without waiting for it.
    void _stepSucceeded();

    QList<SetupStep> _steps;
    int _currentStep = 0;
};
