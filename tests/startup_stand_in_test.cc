// Stand-ins: a command defined by its loader on first call, then run as if
// it had been called directly; loaders that fail or define nothing.
#include <gtest/gtest.h>
#include <tcl.h>

#include <string>

#include "startup/stand_in.h"

namespace {

class StandIn : public ::testing::Test {
 protected:
  void SetUp() override {
    Tcl_FindExecutable(nullptr);
    interp = Tcl_CreateInterp();
    dovran::CreateStandInCommand(interp);
  }
  void TearDown() override { Tcl_DeleteInterp(interp); }

  std::string Eval(const char* script, int* code = nullptr) {
    int c = Tcl_EvalEx(interp, script, -1, TCL_EVAL_GLOBAL);
    if (code != nullptr) *code = c;
    return Tcl_GetStringResult(interp);
  }

  Tcl_Interp* interp = nullptr;
};

TEST_F(StandIn, TheFirstCallLoadsAndEveryCallRunsTheDefinition) {
  Eval(R"(
    set loads 0
    namespace eval ::t {}
    ::dovran::standin ::t::join {
      incr ::loads
      proc ::t::join {args} {::join $args +}
    }
  )");
  EXPECT_EQ("a+b c", Eval("::t::join a {b c}"));
  EXPECT_EQ("x", Eval("::t::join x"));
  EXPECT_EQ("1", Eval("set loads"));
}

TEST_F(StandIn, TheDefinitionRunsInTheCallersContext) {
  // Called from a procedure, the defined command sees that procedure's
  // frame, as it would have without the stand-in; the loader itself runs at
  // global level.
  Eval(R"(
    ::dovran::standin ::peek {
      set ::loaderLevel [info level]
      proc ::peek {} {uplevel 1 {set local}}
    }
    proc caller {} {set local mine; ::peek}
  )");
  EXPECT_EQ("mine", Eval("caller"));
  EXPECT_EQ("0", Eval("set loaderLevel"));
}

TEST_F(StandIn, ALoaderThatFailsOrDefinesNothingFailsTheCall) {
  int code = TCL_OK;
  Eval("::dovran::standin ::broken {error {no such file}}", &code);
  ASSERT_EQ(TCL_OK, code);
  EXPECT_EQ("no such file", Eval("::broken 1", &code));
  EXPECT_EQ(TCL_ERROR, code);
  // It is still there, and tries again.
  EXPECT_EQ("no such file", Eval("::broken 2", &code));
  EXPECT_EQ(TCL_ERROR, code);

  Eval("::dovran::standin ::idle {set x 1}");
  EXPECT_EQ("\"set x 1\" left \"::idle\" undefined", Eval("::idle", &code));
  EXPECT_EQ(TCL_ERROR, code);

  // A loader that removes the command without defining it.
  Eval("::dovran::standin ::gone {rename ::gone {}}");
  EXPECT_EQ("\"rename ::gone {}\" left \"::gone\" undefined", Eval("::gone", &code));
  EXPECT_EQ(TCL_ERROR, code);
  EXPECT_EQ("wrong # args: should be \"::dovran::standin name loader\"",
            Eval("::dovran::standin x", &code));
}

}  // namespace
