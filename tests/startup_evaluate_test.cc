// ::dovran::evaluate: UTF-8 bytes evaluated at global level, as a sourced
// file would be.
#include <gtest/gtest.h>
#include <tcl.h>

#include <string>

#include "startup/evaluate.h"

namespace {

class Evaluate : public ::testing::Test {
 protected:
  void SetUp() override {
    Tcl_FindExecutable(nullptr);
    interp = Tcl_CreateInterp();
    dovran::CreateEvaluateCommand(interp);
  }
  void TearDown() override { Tcl_DeleteInterp(interp); }

  // Runs script; the code and the result (or errorInfo on an error).
  std::string Eval(const char* script, int* code = nullptr) {
    int c = Tcl_EvalEx(interp, script, -1, TCL_EVAL_GLOBAL);
    if (code != nullptr) *code = c;
    if (c == TCL_ERROR) return Tcl_GetVar2(interp, "errorInfo", nullptr, TCL_GLOBAL_ONLY);
    return Tcl_GetStringResult(interp);
  }

  Tcl_Interp* interp = nullptr;
};

TEST_F(Evaluate, RunsAtGlobalLevelFromBytes) {
  // Called from a procedure, the script still sets global variables; the
  // result is the last command's.
  EXPECT_EQ("done", Eval("proc p {} {::dovran::evaluate [encoding convertto utf-8 "
                         "{set x 1; proc q {} {return q}; set y done}]}; p"));
  EXPECT_EQ("1 q", Eval("list $x [q]"));
}

TEST_F(Evaluate, DecodesUtf8AsSourceWould) {
  // A two-byte character, a NUL and a byte that is no UTF-8 at all read as
  // encoding convertfrom utf-8 reads them.
  const char* script = R"(
    set inner [binary format a*a* [encoding convertto utf-8 \u00e9] \x00\xff]
    ::dovran::evaluate [binary format a*a*a* "set t \{" $inner "\}"]
    list [string equal $t [encoding convertfrom utf-8 $inner]] [string length $t]
  )";
  EXPECT_EQ("1 3", Eval(script));
}

TEST_F(Evaluate, ReturnEndsTheScriptAndErrorsSayWhere) {
  EXPECT_EQ("early", Eval("::dovran::evaluate {set a 1\nreturn early\nset a 2}"));
  EXPECT_EQ("1", Eval("set a"));
  int code = 0;
  std::string info = Eval("::dovran::evaluate {set b 1\n\nerror boom}", &code);
  EXPECT_EQ(TCL_ERROR, code);
  EXPECT_NE(std::string::npos, info.find("boom")) << info;
  EXPECT_NE(std::string::npos, info.find("(evaluated script line 3)")) << info;
  Eval("::dovran::evaluate", &code);
  EXPECT_EQ(TCL_ERROR, code);
  EXPECT_EQ("wrong # args: should be \"::dovran::evaluate bytes\"",
            std::string(Tcl_GetStringResult(interp)));
}

}  // namespace
