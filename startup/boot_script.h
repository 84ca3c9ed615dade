// The boot procedure, the runtime's pre-initialisation script.
#ifndef DOVRAN_STARTUP_BOOT_SCRIPT_H
#define DOVRAN_STARTUP_BOOT_SCRIPT_H

namespace dovran {

// Installed as the interpreter's pre-initialisation script: it treats the
// executable as a datafile and evaluates the attached "boot.tcl".
extern const char kBootScript[];

}  // namespace dovran

#endif  // DOVRAN_STARTUP_BOOT_SCRIPT_H
