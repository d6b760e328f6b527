#pragma once

#include <QString>

// Folders that Windows names for this PC and its user, as Windows paths.
namespace platform {

// The system's temporary directory, as a Windows path.
QString temporaryDirectory();

// The user's local application data folder, as a Windows path: on Windows the known folder
// LocalAppData (%LOCALAPPDATA% when the known folder cannot be read); elsewhere the variable
// LOCALAPPDATA when it is set (the simulated Windows host sets it to its user's
// C:\Users\<user>\AppData\Local), else the local generic data folder. Empty when there is none.
QString localAppDataFolder();

} // namespace platform
