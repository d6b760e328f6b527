#pragma once

#include "models/setup_step.h"
#include "operation.h"

#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

// One run of the set-up wizard's five steps: their states, the error or restart notice, and the
// steps' work, which calls the services. The wizard's screen (SetupScreenController) shows the
// run that it follows.
//
// A run outlives its screen while a service operation of it is under way: that operation is not
// stopped (a visible window that it opened stays open until it is done). A wizard shown during
// that time follows the same run, so that pressing "Setup" again brings back the running wizard
// instead of starting a second set-up beside it. When the service operation ends and no screen
// follows the run, the run shows nothing more, starts no further step and goes away.
//
// The whole run, from its first step to the end of its last (or of the one that failed or asked
// for a restart), keeps the node's start, stop and update from beginning, and a run does not
// begin while one of them runs.
class SetupRun : public Operation {
    Q_OBJECT

public:
    static inline const QString restartNotice = QStringLiteral(
        "Windows features have been enabled. Please restart your PC and run this setup again.");

    // The run under way, or null.
    static SetupRun *current();
    // A new run, its five steps pending; begin() starts its first step. A screen follows it
    // before it begins.
    static SetupRun *create();
    // Starts the first step, unless a node operation (start, stop, update) runs: then nothing
    // starts and this answers false; the caller stops following the run and deletes it.
    bool begin();
    QString whatRuns() const override { return QStringLiteral("Setup is running"); }

    const QList<SetupStep> &steps() const { return _steps; }
    int currentStep() const { return _currentStep; }
    const std::optional<QString> &errorMessage() const { return _errorMessage; }
    // The command record's next id when the current step began: its commands have ids from it.
    quint64 stepStart() const { return _stepStart; }

Q_SIGNALS:
    void stepsChanged();
    void currentStepChanged();
    void errorMessageChanged();
    // All steps have succeeded with a screen following: the control panel takes its place.
    void handOverToGridLoomScreen();

private:
    // How a step's work ended.
    enum class StepEnd { Succeeded, Stopped, Unfollowed };

    SetupRun();

    QCoro::Task<> _work() override;
    void _setErrorMessage(std::optional<QString> text);

    QCoro::Task<StepEnd> _runStep(int index);
    QCoro::Task<StepEnd> _checkAndEnableWindowsFeatures();
    QCoro::Task<StepEnd> _checkAndInstallWSL2();
    QCoro::Task<StepEnd> _setUbuntuAsDefault();
    // A step that is one service operation; its error follows errorPrefix.
    QCoro::Task<StepEnd> _runOne(QCoro::Task<> operation, QString errorPrefix);

    QList<SetupStep> _steps;
    int _currentStep = 0;
    std::optional<QString> _errorMessage;
    quint64 _stepStart = 0;
};
