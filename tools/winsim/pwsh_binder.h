#pragma once

#include "pwsh_cmdlets.h"
#include "pwsh_parser.h"

namespace winsim::powershell {

class Interpreter;

// Binds the arguments of `command` to the parameters of the cmdlet `def`, evaluating them with
// `interpreter` (a parenthesised pipeline runs as it is bound). Throws CmdletError when they do
// not fit: an unknown or ambiguous name, a parameter given twice, a missing value, an argument
// left over, an -ErrorAction that is none of Stop, Continue, SilentlyContinue and Ignore.
Bound bind(const CmdletDef &def, const pwsh::Command &command, Interpreter &interpreter);

} // namespace winsim::powershell
