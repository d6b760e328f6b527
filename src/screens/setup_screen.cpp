/*
 * Keeps the wizard's own copies of a set-up run's steps, current step and error, and refreshes
 * each when the run signals a change. shown() picks the run, an existing one or a new one, _show()
 * connects to it and copies its state, and _whenClosed() cuts the connection. Since the view reads
 * the copies, it keeps its last picture after the run has gone.
 */
#include "setup_screen.h"

#include "operations/setup_run.h"
#include "platform/command_record.h"

SetupScreenController::SetupScreenController(QObject *parent) : ScreenController(parent) {}

SetupScreenController::~SetupScreenController() {
    // A virtual call from the base destructor would no longer reach this class's _whenClosed().
    closed();
}

QVariantList SetupScreenController::stepList() const {
    QVariantList list;
    list.reserve(_steps.size());
    for (const SetupStep &step : _steps) {
        list.append(QVariant::fromValue(step));
    }
    return list;
}

QString SetupScreenController::refusal(const QString &whatRuns) {
    return QStringLiteral("Setup cannot begin while ") + whatRuns +
           QStringLiteral(". Go back and press Setup again when it has ended.");
}

void SetupScreenController::shown() {
    if (_wasShown || isClosed()) {
        return; // shown once; a closed wizard starts nothing
    }
    _wasShown = true;
    if (SetupRun *running = SetupRun::current()) {
        _show(running);
        return;
    }
    // Shown with its five steps pending before the first one starts.
    SetupRun *run = SetupRun::create();
    _show(run);
    if (!run->begin()) {
        _refused(run);
    }
}

void SetupScreenController::_refused(SetupRun *run) {
    // A node operation runs: the run never began and goes; its steps stay shown, pending.
    const Operation *barring = Operation::barring(Operation::Kind::Setup);
    // Cut before _run is nulled, since the lambdas connected in _show() read through it.
    run->disconnect(this);
    _unfollow(run);
    _run = nullptr;
    delete run;
    _setErrorMessage(refusal(barring ? barring->whatRuns() : QStringLiteral("another action runs")),
                     platform::CommandRecord::instance()->nextId());
}

void SetupScreenController::_show(SetupRun *run) {
    _run = run;
    _follow(run);
    connect(run, &SetupRun::stepsChanged, this, [this] {
        _steps = _run->steps();
        Q_EMIT stepsChanged();
    });
    connect(run, &SetupRun::currentStepChanged, this, [this] {
        _currentStep = _run->currentStep();
        Q_EMIT currentStepChanged();
    });
    connect(run, &SetupRun::errorMessageChanged, this,
            [this] { _setErrorMessage(_run->errorMessage(), _run->stepStart()); });
    connect(run, &SetupRun::handOverToGridLoomScreen, this,
            &SetupScreenController::handOverToGridLoomScreen);
    // The connections report only later changes, so a run joined midway, say at step index 2, must
    // be copied once here.
    _steps = run->steps();
    _currentStep = run->currentStep();
    _setErrorMessage(run->errorMessage(), run->stepStart());
    Q_EMIT stepsChanged();
    Q_EMIT currentStepChanged();
}

void SetupScreenController::_whenClosed() {
    // Null when the wizard was never shown, was refused, or outlived its run.
    if (_run) {
        _run->disconnect(this);
    }
}
