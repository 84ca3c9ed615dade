// The fixed scripts the runtime evaluates while it starts.
#pragma once

namespace dovran {

// Installed as the interpreter's pre-initialisation script: it treats the
// executable as a datafile and evaluates the attached "boot.tcl".
extern const char kBootScript[];

// Decides whether an attached main.tcl replaces the command-line script.
// Its result is the path of main.tcl; without one it ends with `continue`.
extern const char kMainScriptRule[];

// Undoes the rule's insertion of argv0 into argv when Tcl_Main found no
// script on the command line.
extern const char kDropInsertedArgv0[];

}  // namespace dovran
