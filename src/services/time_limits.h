#pragma once

#include <chrono>

// How long the hidden commands of the services may take. A command still running at its limit is
// killed: a probe then answers false, any other operation fails with a text that names the
// command and the limit. The visible windows (the set-up and node windows that the user watches
// and can close) have none. Tests shorten these; nothing else changes them.
namespace services {

// Each command of a readiness probe (WSL can take a minute to start a distribution on a slow PC).
inline std::chrono::milliseconds probeTimeLimit = std::chrono::seconds(120);

// Each other hidden command: wsl's management commands (which answer at once unless WSL hangs),
// and the commands that run inside the distribution, whose first one after a shutdown boots it
// (40 to 90 seconds on some PCs).
inline std::chrono::milliseconds commandTimeLimit = std::chrono::seconds(120);

// `wsl --update --pre-release`, which downloads WSL's package from the Store on the user's line.
inline std::chrono::milliseconds wslUpdateTimeLimit = std::chrono::minutes(30);

// The hidden WSL configuration script: a few files written as root, after a boot of the
// distribution that may take a minute and a half.
inline std::chrono::milliseconds configurationScriptTimeLimit = std::chrono::minutes(10);

} // namespace services
