#pragma once

#include <QString>

// Who the signed-in Windows user is.
namespace platform {

// The name of the signed-in Windows user.
QString userName();

// The security identifier of the user this process runs as, in its text form ("S-1-5-21-..."),
// read from the process token on Windows. An account written "*" followed by it always resolves
// (a name may not: Azure AD accounts). On other hosts the simulated Windows host's token, the
// environment variable ORVANE_SIM_USER_SID. Empty when it cannot be read.
QString userSid();

} // namespace platform
