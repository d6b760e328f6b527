#pragma once

#include <QMetaType>
#include <QObject>
#include <QString>

namespace setup_models {
Q_NAMESPACE

// The status of one step of the set-up wizard. A step moves only forward: from pending to
// inProgress, and from there to exactly one of the last three.
enum class StepStatus {
    pending,         // not started yet
    inProgress,      // running
    completed,       // succeeded
    failed,          // raised an error; the wizard stopped here
    requiresRestart, // finished its work, but Windows must be restarted before set-up goes on
};
Q_ENUM_NS(StepStatus)

// The status in words, as a screen reader says it: "Pending", "In progress", ...
QString statusInWords(StepStatus status);
// The status's name as written above: "pending", "inProgress", ... (QML reads enumeration
// values only by names that begin with a capital letter, so views compare these names.)
QString statusName(StepStatus status);

// One step of the set-up wizard: a fixed title and description, and its status, which only
// the wizard changes.
class SetupStep {
    Q_GADGET
    Q_PROPERTY(QString title MEMBER title CONSTANT)
    Q_PROPERTY(QString description MEMBER description CONSTANT)
    Q_PROPERTY(setup_models::StepStatus status MEMBER status CONSTANT)
    Q_PROPERTY(QString statusName READ statusName CONSTANT)
    Q_PROPERTY(QString statusText READ statusText CONSTANT)

public:
    QString title;
    QString description;
    StepStatus status = StepStatus::pending;

    QString statusName() const { return setup_models::statusName(status); }
    QString statusText() const { return statusInWords(status); }
    bool operator==(const SetupStep &) const = default;
};

} // namespace setup_models

using setup_models::SetupStep;
using setup_models::StepStatus;
