#pragma once

#include <QString>

namespace services {

// The text of one of the scripts built into the application (configure_wsl.sh,
// install_gridloom.sh, check_wsl_features.ps1).
QString scriptResource(const QString &name);

} // namespace services
