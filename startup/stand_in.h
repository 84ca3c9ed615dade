// Stand-ins: commands that are defined by a script only when first called.
// The runtime's start-up defines its seldom-used procedures this way, so
// that a start pays neither for reading them nor for compiling them.
#ifndef DOVRAN_STARTUP_STAND_IN_H
#define DOVRAN_STARTUP_STAND_IN_H

#include <tcl.h>

namespace dovran {

// Makes the command name (a fully qualified name) a stand-in: its first
// call evaluates loader at global level, which must define name anew, and
// then runs the new command with the same arguments, in the caller's
// context, as if it had been called in the first place. A loader that
// fails, or leaves name a stand-in, fails the call.
void CreateStandIn(Tcl_Interp* interp, Tcl_Obj* name, Tcl_Obj* loader);

// Whether the command name is a stand-in still.
bool IsStandIn(Tcl_Interp* interp, const char* name);

// ::dovran::standin name loader: the same as a command.
void CreateStandInCommand(Tcl_Interp* interp);

}  // namespace dovran

#endif  // DOVRAN_STARTUP_STAND_IN_H
