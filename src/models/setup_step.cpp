/*
 * Turns a step's status into words for people, or into its enumerator's name, which Qt's
 * meta-object data supplies.
 */
#include "setup_step.h"

#include <QMetaEnum>

namespace setup_models {

QString statusInWords(StepStatus status) {
    switch (status) {
    case StepStatus::pending:
        return QStringLiteral("Pending");
    case StepStatus::inProgress:
        return QStringLiteral("In progress");
    case StepStatus::completed:
        return QStringLiteral("Completed");
    case StepStatus::failed:
        return QStringLiteral("Failed");
    case StepStatus::requiresRestart:
        return QStringLiteral("Restart required");
    }
    // Reached only by a value outside the enumeration. Without a default case, compilers can warn
    // about a status left out above.
    return QString();
}

QString statusName(StepStatus status) {
    return QString::fromLatin1(
        QMetaEnum::fromType<StepStatus>().valueToKey(static_cast<int>(status)));
}

} // namespace setup_models
