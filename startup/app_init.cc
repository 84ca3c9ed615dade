// The runtime's application-initialisation routine.

#include "startup/app_init.h"

#include "image/attached_files.h"
#include "image/layout.h"
#include "startup/boot_script.h"
#include "startup/main_script.h"
#include "startup/own_executable.h"
#include "startup/packages.h"
#include "startup/standard_channels.h"
#include "startup/tcl_internal.h"
#include "startup/tool_rule.h"

namespace {

// Empties errorInfo for good. The interpreter copies a pending error's
// trace into errorInfo when its result is reset, so the reset goes first.
void ClearErrorInfo(Tcl_Interp* interp) {
  Tcl_ResetResult(interp);
  Tcl_SetVar2(interp, "errorInfo", nullptr, "", TCL_GLOBAL_ONLY);
}

// An executable that carries an application cannot go on after a failed
// boot: main.tcl is out of reach, and the shell or a script named on the
// command line would run in its place and end as if all went well. The
// failure is reported as Tcl_Main reports it and ends the process.
void ExitIfApplicationCannotStart(Tcl_Interp* interp) {
  const dovran::AttachedFiles files(Tcl_GetNameOfExecutable());
  if (!files.Contains(DOVRAN_LAYOUT_MAINSCRIPT)) return;
  Tcl_Channel errors = Tcl_GetStdChannel(TCL_STDERR);
  if (errors != nullptr) {
    Tcl_WriteChars(errors, "application-specific initialization failed: ", -1);
    Tcl_WriteObj(errors, Tcl_GetObjResult(interp));
    Tcl_WriteChars(errors, "\n", 1);
    Tcl_Flush(errors);
  }
  Tcl_Exit(1);
}

}  // namespace

int DovranAppInit(Tcl_Interp* interp) {
  dovran::RecordOwnExecutable();
  dovran::ReplaceClosedStandardChannels();
  dovran::RegisterStaticPackages();
  Tcl_SetVar2(interp, "tcl_rcFileName", nullptr, "~/.dovranrc", TCL_GLOBAL_ONLY);
  TclSetPreInitScript(dovran::kBootScript);
  // Replacing a command that the bytecode compiler knows makes every
  // script and procedure compiled so far compile again: that is done
  // before anything is compiled.
  dovran::FollowSystemEncoding(interp);

  if (Tcl_Init(interp) != TCL_OK) {
    // The message goes to standard error through Tcl_Main; the stack trace
    // of the failed boot must not greet the script as its errorInfo.
    Tcl_Obj* message = Tcl_GetObjResult(interp);
    Tcl_IncrRefCount(message);
    ClearErrorInfo(interp);
    Tcl_SetObjResult(interp, message);
    Tcl_DecrRefCount(message);
    ExitIfApplicationCannotStart(interp);
    return TCL_ERROR;
  }

  dovran::ApplyMainScriptRule(interp);
  dovran::ApplyToolRule(interp);
  ClearErrorInfo(interp);
  Tcl_ResetResult(interp);
  return TCL_OK;
}
