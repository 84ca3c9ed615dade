// The tool rule: `dovran -NAME ...` runs a tool carried in the image.

#include "startup/tool_rule.h"

#include "image/layout.h"

namespace dovran {

namespace {

// Its result is the tool's path; without a tool it ends with `continue`.
const char kToolRule[] =
    "if {$::argc > 0 && [regexp {^-([a-z]+)$} [lindex $::argv 0] -> name] &&\n"
    "        [file isfile [set tool [file join $::tcl::dovranpath \\\n"
    "            " DOVRAN_LAYOUT_RUNTIMEDIR
    " \\\n"
    "            tools $name.tcl]]]} {\n"
    "    set ::tcl_interactive 0\n"
    "    incr ::argc -1\n"
    "    set ::argv [lrange $::argv 1 end]\n"
    "    set ::argv0 $tool\n"
    "} else {\n"
    "    continue\n"
    "}\n";

}  // namespace

void ApplyToolRule(Tcl_Interp* interp) {
  if (Tcl_GetStartupScript(nullptr) != nullptr) return;
  if (Tcl_EvalEx(interp, kToolRule, -1, TCL_EVAL_GLOBAL) != TCL_OK) return;
  Tcl_SetStartupScript(Tcl_GetObjResult(interp), nullptr);
}

}  // namespace dovran
