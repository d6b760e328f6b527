#include "setup_step.h"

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
    return QString();
}

} // namespace setup_models
