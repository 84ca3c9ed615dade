// The runtime path package in an interpreter whose variable
// ::tcl::dovranpath cannot be linked. Every runtime's boot links that
// variable before a script runs, so only a bare interpreter shows the case.
#include <gtest/gtest.h>
#include <tcl.h>

#include <string>

#include "startup/runtime_path.h"

namespace {

std::string Eval(Tcl_Interp* interp, const char* script) {
  Tcl_EvalEx(interp, script, -1, TCL_EVAL_GLOBAL);
  return Tcl_GetStringResult(interp);
}

TEST(RuntimePathLink, UnlinkableVariableLeavesTheCommandWorking) {
  Tcl_FindExecutable(nullptr);
  Tcl_Interp* interp = Tcl_CreateInterp();
  Eval(interp, "array set ::tcl::dovranpath {a 1}");
  ASSERT_EQ(Dovranpath_Init(interp), TCL_OK) << Tcl_GetStringResult(interp);
  EXPECT_EQ(Eval(interp, "package present dovranpath"), "1.0");
  EXPECT_EQ(Eval(interp, "::tcl::dovranpath /x"), "/x");
  EXPECT_EQ(Eval(interp, "::tcl::dovranpath"), "/x");
  EXPECT_EQ(Eval(interp, "array get ::tcl::dovranpath"), "a 1");
  Tcl_DeleteInterp(interp);
}

}  // namespace
