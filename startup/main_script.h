// The main-script rule: an application main.tcl visible under the runtime
// path replaces whatever script the command line named.
#ifndef DOVRAN_STARTUP_MAIN_SCRIPT_H
#define DOVRAN_STARTUP_MAIN_SCRIPT_H

#include <tcl.h>

namespace dovran {

// When [file join $::tcl::dovranpath main.tcl] is a file, makes it the
// startup script: argv0 becomes its path and argv holds every argument after
// the executable name (a script named on the command line is its first
// element). Otherwise, or when the test itself fails, changes nothing.
// Leaves the interpreter result and errorInfo to the caller.
void ApplyMainScriptRule(Tcl_Interp* interp);

}  // namespace dovran

#endif  // DOVRAN_STARTUP_MAIN_SCRIPT_H
