#pragma once

#include <QString>

#include <optional>

// The environment variables of this process.
namespace platform {

// The value of an environment variable, or nothing when it is not set.
std::optional<QString> environmentVariable(const QString &name);

} // namespace platform
