/*
 * Tests for presence before reading, so a variable set to an empty text differs from an unset one.
 */
#include "environment.h"

namespace platform {

std::optional<QString> environmentVariable(const QString &name) {
    const QByteArray key = name.toLocal8Bit();
    if (!qEnvironmentVariableIsSet(key.constData())) {
        return std::nullopt;
    }
    return qEnvironmentVariable(key.constData());
}

} // namespace platform
