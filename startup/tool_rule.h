// The tool rule: the tools carried in the image run as `dovran -NAME ...`.
#ifndef DOVRAN_STARTUP_TOOL_RULE_H
#define DOVRAN_STARTUP_TOOL_RULE_H

#include <tcl.h>

namespace dovran {

// When no script is to run (the command line named none and no main.tcl
// took over) and the first argument is -NAME, where NAME is a tool kept in
// the image as .dovran/tools/NAME.tcl (the runtime's directory of
// image/layout.tcl), makes that tool the startup script
// with the arguments after -NAME in argv. A first argument that begins
// with "-" never names a script (the interpreter's main loop reads such a
// command line as options for the shell), so no script can be shadowed.
// Otherwise changes nothing. Leaves the interpreter result to the caller.
void ApplyToolRule(Tcl_Interp* interp);

}  // namespace dovran

#endif  // DOVRAN_STARTUP_TOOL_RULE_H
