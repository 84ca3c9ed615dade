// What the interpreter's initialisation does in a runtime instead of
// searching the disk for init.tcl: the boot script's tclInit calls it.
#ifndef DOVRAN_STARTUP_LIBRARY_INIT_H
#define DOVRAN_STARTUP_LIBRARY_INIT_H

#include <tcl.h>

namespace dovran {

// ::dovran::initLibrary: removes tclInit (it runs once), evaluates the
// script library's init.tcl read straight from the runtime's database
// (which saves going through the mount for the one file every start
// needs), settles the search paths (search_paths.h; hermetic when the
// mounted runtime carries a main.tcl) and, once init.tcl has set up the
// clock's stand-ins, replaces them by the runtime's: these load clock.tcl
// through ::dovran::LoadClock, which also adds the time zones the runtime
// carries.
void CreateLibraryInitCommand(Tcl_Interp* interp);

}  // namespace dovran

#endif  // DOVRAN_STARTUP_LIBRARY_INIT_H
