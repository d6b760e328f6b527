#pragma once

#include "operations/screen_controller.h"
#include "services/clock_check_service.h"

#include <QMetaObject>
#include <QString>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

// The state of the clock notice on the control panel: the last clock check result, whether a
// check is under way, and the timer that asks again every 60 seconds.
//
// It checks when first shown, on every timer tick, whenever the application returns to the
// foreground, when clock monitoring resumes after a node start or stop, and when the user presses
// its button. A request while a check runs is dropped.
// Every result that it shows is handed to its owner (onResult, and the resultShown signal).
// Once closed it draws nothing and hands nothing over; a check still under way ends unseen. A
// closed notice stays closed. (It shows no error text: a failed check is drawn as a result.)
class ClockNoticeController : public ScreenController {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool checking READ checking NOTIFY drawn)
    Q_PROPERTY(bool hasResult READ hasResult NOTIFY drawn)
    Q_PROPERTY(QString state READ state NOTIFY drawn)
    Q_PROPERTY(Tone tone READ tone NOTIFY drawn)
    Q_PROPERTY(QString title READ title NOTIFY drawn)
    Q_PROPERTY(bool showsDetails READ showsDetails NOTIFY drawn)
    Q_PROPERTY(QString message READ message NOTIFY drawn)
    Q_PROPERTY(QString note READ note CONSTANT)
    Q_PROPERTY(QString buttonText READ buttonText NOTIFY drawn)
    Q_PROPERTY(int drawings READ drawings NOTIFY drawn)
    Q_PROPERTY(bool isShown READ isShown NOTIFY isShownChanged)
    Q_PROPERTY(int refreshInterval READ refreshInterval WRITE setRefreshInterval NOTIFY
                   refreshIntervalChanged)

public:
    // The background: shade 50 of the Material palette colour.
    enum class Tone { BlueGrey, Green, Amber };
    Q_ENUM(Tone)

    using Check = std::function<QCoro::Task<ClockCheckResult>()>;
    using OnResult = std::function<void(const ClockCheckResult &)>;

    // The notice of the control panel: checks with ClockCheckService::checkRunning and tells
    // its results by the resultShown signal only.
    explicit ClockNoticeController(QObject *parent = nullptr);
    // check and onResult are fixed for the notice's life.
    ClockNoticeController(Check check, OnResult onResult, QObject *parent = nullptr);
    ~ClockNoticeController() override;

    // Used when check fails.
    static const ClockCheckResult &checkFailedResult();
    static constexpr int defaultRefreshInterval = 60000; // ms

    bool checking() const { return _checking; }
    bool hasResult() const { return _result.has_value(); }
    const std::optional<ClockCheckResult> &result() const { return _result; }
    QString state() const;
    Tone tone() const;
    QString title() const;
    bool showsDetails() const;
    QString message() const;
    QString note() const;
    QString buttonText() const;
    int drawings() const { return _drawings; }
    // Shown and not yet closed.
    bool isShown() const { return _everShown && !isClosed(); }
    int refreshInterval() const;
    // The timer's period; 60 seconds unless a test shortens it.
    void setRefreshInterval(int milliseconds);

    // The notice is first shown: watch for the return to the foreground, check, start the timer.
    // closed() (of ScreenController) stops the timer and the watching; nothing is drawn any more.
    Q_INVOKABLE void shown();
    // The button: check again (dropped while a check runs).
    Q_INVOKABLE void checkAgain();

Q_SIGNALS:
    void drawn();
    void isShownChanged();
    void refreshIntervalChanged();
    void resultShown(const ClockCheckResult &result);

protected:
    void _whenClosed() override;

private:
    QCoro::Task<> _refresh();
    void _applicationStateChanged(Qt::ApplicationState state);
    void _draw();

    const Check _check;
    const OnResult _onResult;
    std::optional<ClockCheckResult> _result;
    bool _checking = false;
    bool _everShown = false;
    int _drawings = 0;
    QTimer _timer;
    QMetaObject::Connection _lifecycle;
    QMetaObject::Connection _resumed;
};
