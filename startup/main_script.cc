// The main-script rule.

#include "startup/main_script.h"

namespace dovran {

namespace {

// Hides a console where there is one and rewrites argv0, argv and argc;
// its result is the path of main.tcl. Without main.tcl it ends with
// `continue`, so its code tells the caller to do nothing.
const char kMainScriptRule[] =
    "if {[file isfile [file join $::tcl::dovranpath main.tcl]]} {\n"
    "    if {[info commands console] ne {}} {\n"
    "        console hide\n"
    "    }\n"
    "    set ::tcl_interactive 0\n"
    "    incr ::argc\n"
    "    set ::argv [linsert $::argv 0 $::argv0]\n"
    "    set ::argv0 [file join $::tcl::dovranpath main.tcl]\n"
    "} else {\n"
    "    continue\n"
    "}\n";

// Removes the executable name again that the rule put in front of argv.
const char kDropInsertedArgv0[] = "incr argc -1; set argv [lrange $argv 1 end]";

}  // namespace

void ApplyMainScriptRule(Tcl_Interp* interp) {
  if (Tcl_EvalEx(interp, kMainScriptRule, -1, TCL_EVAL_GLOBAL) != TCL_OK) {
    return;
  }
  const bool hadStartupScript = Tcl_GetStartupScript(nullptr) != nullptr;
  Tcl_SetStartupScript(Tcl_GetObjResult(interp), nullptr);
  if (!hadStartupScript) {
    // With no script on the command line, argv0 was the executable's name,
    // which does not belong in main.tcl's argv.
    Tcl_EvalEx(interp, kDropInsertedArgv0, -1, TCL_EVAL_GLOBAL);
  }
}

}  // namespace dovran
