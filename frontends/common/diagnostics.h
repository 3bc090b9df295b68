// What the machine says beside the DOS console, on the process's standard
// error: the bytes module code writes to the debug port (E9h), as they come,
// and the host's warnings, one line each after "PROGRAM: warning: ".
#pragma once

#include "machine/board/machine.h"

namespace frontends {

void send_diagnostics_to_stderr(machine::Machine& pc, const char* program);

}  // namespace frontends
