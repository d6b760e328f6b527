#pragma once

#include <QString>

// The version of Windows that the application runs on.
namespace platform {

// The version of Windows in words, e.g. "Windows 11 Pro 23H2 (build 22631.3296)": on Windows from
// the registry's CurrentVersion key and the kernel's version numbers; elsewhere it says that the
// PC is the simulated Windows host.
QString windowsVersion();

} // namespace platform
