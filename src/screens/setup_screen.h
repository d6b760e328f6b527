#pragma once

#include "models/setup_step.h"
#include "operations/screen_controller.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

class SetupRun;

// The set-up wizard's screen: it shows a run of the five set-up steps (SetupRun), which run one
// after another, each calling the services that do its work. The first failure stops the wizard
// with the step marked failed and the error shown; a features check that needs a restart of
// Windows stops it with a notice. When all five steps have succeeded, the wizard asks its view to
// hand over to the control panel (GridLoomScreen).
//
// A wizard that is closed (closed() called, or the controller destroyed) while a step runs lets
// the service operation under way run to its end unseen. A wizard shown before that operation has
// ended follows that same run (the step still running, and then the next ones) instead of
// starting a second set-up; otherwise the closed wizard's run shows nothing more and starts no
// further step.
class SetupScreenController : public ScreenController {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QVariantList steps READ stepList NOTIFY stepsChanged)
    Q_PROPERTY(int currentStep READ currentStep NOTIFY currentStepChanged)

public:
    explicit SetupScreenController(QObject *parent = nullptr);
    ~SetupScreenController() override;

    const QList<SetupStep> &steps() const { return _steps; }
    QVariantList stepList() const;
    int currentStep() const { return _currentStep; }

    // The wizard is first shown: shows the set-up that still runs from a closed wizard, or puts
    // in five new steps and starts the first one. While the node starts, stops or updates, the
    // set-up does not begin: the steps stay pending and the error box tells why (refusal()).
    Q_INVOKABLE void shown();

    // The wizard's text when the set-up cannot begin while this runs ("GridLoom is updating").
    static QString refusal(const QString &whatRuns);

Q_SIGNALS:
    void stepsChanged();
    void currentStepChanged();
    // All steps have succeeded and the wizard is still shown: the control panel takes its place.
    void handOverToGridLoomScreen();

private:
    void _whenClosed() override;
    void _show(SetupRun *run);
    void _refused(SetupRun *run);

    // The run followed, until the wizard is closed; what it showed last stays as it was.
    QPointer<SetupRun> _run;
    QList<SetupStep> _steps;
    int _currentStep = 0;
    bool _wasShown = false;
};
