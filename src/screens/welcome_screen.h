#pragma once

#include "operations/screen_controller.h"

#include <QString>
#include <QtQml/qqmlregistration.h>

#include <qcoro/qcorotask.h>

// The state of the welcome screen. It changes nothing on the machine; it only asks the
// readiness probes and tells the view which next step to offer.
//
// Every drawing starts fresh probes: two node-client probes (one for the main area, one for
// the corner button) and, when the node client is not installed, a WSL probe. Answers of an
// older drawing are dropped (a generation counter), as are all answers once the screen is
// closed or destroyed.
//
// While the node starts, stops or updates (in a control panel shown or closed), the set-up
// cannot begin: both "Setup" buttons are disabled and a note names what runs; they come back
// when it has ended.
class WelcomeScreenController : public ScreenController {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool mirroredNetworking READ mirroredNetworking NOTIFY mirroredNetworkingChanged)
    Q_PROPERTY(MainArea mainArea READ mainArea NOTIFY mainAreaChanged)
    Q_PROPERTY(bool showCaution READ showCaution NOTIFY showCautionChanged)
    Q_PROPERTY(bool showCornerSetup READ showCornerSetup NOTIFY showCornerSetupChanged)
    Q_PROPERTY(int drawings READ drawings NOTIFY drawn)
    Q_PROPERTY(QString mirroredNetworkingWarning READ mirroredNetworkingWarning CONSTANT)
    Q_PROPERTY(bool setupEnabled READ setupEnabled NOTIFY setupNoteChanged)
    // What keeps the set-up from beginning, in one line ("" when nothing does).
    Q_PROPERTY(QString setupNote READ setupNote NOTIFY setupNoteChanged)

public:
    enum class MainArea {
        Probing,      // the node-client probe runs: a spinner
        Installed,    // "Start"
        NotInstalled, // "Setup"
        Empty,        // the probe ended without an answer
    };
    Q_ENUM(MainArea)

    explicit WelcomeScreenController(QObject *parent = nullptr);

    bool mirroredNetworking() const { return _mirroredNetworking; }
    MainArea mainArea() const { return _mainArea; }
    bool showCaution() const { return _showCaution; }
    bool showCornerSetup() const { return _showCornerSetup; }
    int drawings() const { return _generation; }
    QString mirroredNetworkingWarning() const;
    bool setupEnabled() const { return _setupNote.isEmpty(); }
    QString setupNote() const { return _setupNote; }

    // The screen is first shown: draw, and ask about .wslconfig (its answer draws anew).
    Q_INVOKABLE void shown();
    // Draws the screen anew, which starts its probes.
    Q_INVOKABLE void draw();
    // A "Setup" button was pressed: clears the error and draws anew.
    Q_INVOKABLE void setupPressed();
    // Opening the set-up wizard failed with this text.
    Q_INVOKABLE void setupFailed(const QString &error);

Q_SIGNALS:
    void mirroredNetworkingChanged();
    void mainAreaChanged();
    void showCautionChanged();
    void showCornerSetupChanged();
    void drawn();
    void setupNoteChanged();

private:
    QCoro::Task<> _probeMirroredNetworking();
    QCoro::Task<> _probeMainArea(int generation);
    QCoro::Task<> _probeCorner(int generation);
    // Awaits a probe of the drawing `generation`: its answer, or nothing when a newer drawing
    // has started or the screen was closed meanwhile (see ScreenController::_whileShown).
    QCoro::Task<std::optional<bool>> _forDrawing(int generation, QCoro::Task<bool> probe);

    void _setMainArea(MainArea area);
    void _setShowCaution(bool show);
    void _setShowCornerSetup(bool show);
    // Asks again what keeps the set-up from beginning (an operation began or ended).
    void _updateSetupNote();

    bool _mirroredNetworking = false;
    MainArea _mainArea = MainArea::Probing;
    bool _showCaution = false;
    bool _showCornerSetup = false;
    int _generation = 0;
    QString _setupNote;
};
