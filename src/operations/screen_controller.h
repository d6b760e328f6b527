#pragma once

#include "operation.h"
#include "platform/command_record.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <utility>

// What the controllers of the screens (and of the clock notice) have in common: the error text
// that their view shows, whether the view has been closed, the results of actions that end after
// that (dropped), and the operations that the screen follows (Operation).
//
// An action of a screen is a coroutine on the UI thread. When its screen is closed (closed()
// called as the view leaves the window, or the controller destroyed) while it waits, the
// operation it waits for runs to its end and its result, or its error, is dropped: the screen
// changes nothing and tells nothing any more. A closed controller stays closed.
class ScreenController : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY errorMessageChanged)
    Q_PROPERTY(bool hasErrorMessage READ hasErrorMessage NOTIFY errorMessageChanged)
    // The command record's entry of the command that failed the action whose error is shown
    // (0: none known); the error box's "Details" opens the diagnostics at it.
    Q_PROPERTY(int failedCommandId READ failedCommandId NOTIFY errorMessageChanged)

public:
    // The result of awaiting an operation while the screen may close: for an operation with a
    // value, the value, or nothing once the screen is closed; for one without, whether the
    // screen is still shown.
    template<typename T> using WhileShown = Followed<T>;

    explicit ScreenController(QObject *parent = nullptr);
    ~ScreenController() override;

    // The error shown, or an empty text when there is none.
    QString errorMessage() const { return _errorMessage.value_or(QString()); }
    bool hasErrorMessage() const { return _errorMessage.has_value(); }
    int failedCommandId() const { return _failedCommandId; }
    // Whether the view has been closed; a closed controller changes nothing any more.
    bool isClosed() const { return _closed; }

    // The view leaves the window: the actions under way run to their end, unseen, and the
    // operations that it follows go on without it.
    Q_INVOKABLE void closed();

    // The last error that any screen showed, application-wide: its text, when, and its failed
    // command (see failedCommandId).
    struct ShownError {
        QString text;
        QDateTime at;
        int commandId = 0;
    };
    static std::optional<ShownError> lastShownError();

    // The text of the error being handled (call it inside a catch block): a TextError's text,
    // another exception's what() (UTF-8, as a TextError's is), or "Unknown error".
    static QString currentErrorText();

Q_SIGNALS:
    void errorMessageChanged();

protected:
    // Shows an error, or none. The error's failed command is the newest failed command (else the
    // newest command) of the record that started since the awaited operation that last failed
    // through _whileShown() began, leaving out the commands of other purposes (clock
    // monitoring); without such an operation, or with commandsSince given, since that id.
    void _setErrorMessage(std::optional<QString> text);
    void _setErrorMessage(std::optional<QString> text, std::optional<quint64> commandsSince);

    // Awaits the task of an action of this screen. Once the task has ended, its result or error
    // is handed on only if the screen is still shown (neither closed nor destroyed) and, when
    // given, stillWanted() answers true; otherwise it yields nothing (nullopt, or false) and
    // drops any error (the rule of whileWanted). Call it as
    //     const auto answer = co_await _whileShown(Service::operation());
    //     if (!answer) co_return; // the screen was closed: `this` may be gone, touch nothing
    // which is safe in a member coroutine even when the object was destroyed meanwhile. An error
    // that it hands on is thrown while the screen is still shown. Keep the co_await out of the
    // if's condition: g++ 12 miscompiles a co_await there when the code after it starts further
    // coroutines (as a wizard step that starts the next one does).
    template<typename T>
    QCoro::Task<WhileShown<T>> _whileShown(QCoro::Task<T> task,
                                           std::function<bool()> stillWanted = {}) {
        QPointer<ScreenController> screen(this);
        const quint64 since = platform::CommandRecord::instance()->nextId();
        return whileWanted(
            std::move(task), [screen, stillWanted = std::move(stillWanted), since](bool failed) {
                if (!screen || screen->isClosed() || (stillWanted && !stillWanted())) {
                    return false;
                }
                if (failed) {
                    screen->_failedSince = since;
                }
                return true;
            });
    }

    // Follows an operation (that may outlive this screen) until the screen is closed or
    // destroyed, or _unfollow() is called; then it goes on unseen.
    void _follow(Operation *operation);
    void _unfollow(Operation *operation);

    // Called once, when the controller is closed (also from the destructor of a subclass that
    // closes itself there).
    virtual void _whenClosed() {}

private:
    void _unfollowAll();

    QList<QPointer<Operation>> _followed;
    std::optional<QString> _errorMessage;
    bool _closed = false;
    // Where the commands of the operation that last failed begin; taken by the next error.
    std::optional<quint64> _failedSince;
    int _failedCommandId = 0;
};
