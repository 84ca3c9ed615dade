// The boot procedure, the runtime's pre-initialisation script.
#pragma once

namespace dovran {

// Installed as the interpreter's pre-initialisation script: it treats the
// executable as a datafile and evaluates the attached "boot.tcl".
extern const char kBootScript[];

}  // namespace dovran
