#pragma once

#include "pwsh_parser.h"

#include <QString>

namespace winsim::powershell {

// Refuses commands the simulation does not know before anything runs: names what is refused
// (e.g. "the command 'Get-Foo'"), or empty when the whole script can run.
QString validate(const pwsh::Script &script);

} // namespace winsim::powershell
