#pragma once

#include <QLoggingCategory>

// Diagnostic lines of the platform layer (processes, files, launchers).
Q_DECLARE_LOGGING_CATEGORY(lcPlatform)
