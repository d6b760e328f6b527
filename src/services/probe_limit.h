#pragma once

#include <chrono>

namespace services {

// How long a readiness probe waits for each of its commands (WSL can take a minute to start a
// distribution on a slow PC). A command still running then is killed and the probe answers
// false. Tests shorten it; nothing else changes it.
inline std::chrono::milliseconds probeTimeLimit = std::chrono::seconds(120);

} // namespace services
