// The command ::dovran::evaluate, which the boot script uses to run the
// script files it reads from the attached database.
#ifndef DOVRAN_STARTUP_EVALUATE_H
#define DOVRAN_STARTUP_EVALUATE_H

#include <tcl.h>

namespace dovran {

// ::dovran::evaluate bytes: evaluates the UTF-8 text held in bytes (as a
// bytes cell gives it) at global level, as `source` evaluates a file read
// in that encoding. The script's top level runs command by command without
// being compiled first: these scripts run once, and mostly define
// procedures, whose bodies are compiled when first called anyway.
void CreateEvaluateCommand(Tcl_Interp* interp);

// What the command does with the bytes (UTF-8 text, which the script
// cannot change while it runs): returns the script's code.
int EvaluateBytes(Tcl_Interp* interp, const char* bytes, int length);

}  // namespace dovran

#endif  // DOVRAN_STARTUP_EVALUATE_H
