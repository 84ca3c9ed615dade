// The main-script rule: how an application main.tcl under the runtime path
// takes over argv0, argv, argc and the startup script.
#include <gtest/gtest.h>
#include <tcl.h>

#include <cstdlib>
#include <string>

#include "startup/main_script.h"

namespace {

// Runs ApplyMainScriptRule against a temporary runtime path directory and reads back what it
// changed. A test may create main.tcl, then sets the command-line state with commandLine(),
// applies the rule, and compares state() and startupScript(). The startup script is kept by Tcl
// outside the interpreter, so SetUp and TearDown both clear it; otherwise one test's script would
// reach the next. tcl_interactive starts as 1 so that a switch to 0 is visible.
class MainScriptRule : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { Tcl_FindExecutable(nullptr); }

  void SetUp() override {
    char pattern[] = "mainXXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    // mkdtemp has filled in the name in place. The path is copied into dir_ before the string that
    // holds the working directory is freed.
    dir_ = std::string(Tcl_GetCwd(nullptr, &cwd_)) + "/" + pattern;
    Tcl_DStringFree(&cwd_);
    interp_ = Tcl_CreateInterp();
    Tcl_SetStartupScript(nullptr, nullptr);
    eval("namespace eval ::tcl {variable dovranpath {" + dir_ + "}}");
    eval("set tcl_interactive 1");
  }
  void TearDown() override {
    Tcl_SetStartupScript(nullptr, nullptr);
    // Needs the interpreter, so it comes before the deletion.
    eval("file delete -force {" + dir_ + "}");
    Tcl_DeleteInterp(interp_);
  }

  std::string eval(const std::string& script) {
    Tcl_EvalEx(interp_, script.c_str(), -1, TCL_EVAL_GLOBAL);
    return Tcl_GetStringResult(interp_);
  }
  void addMainScript() { eval("close [open {" + dir_ + "/main.tcl} w]"); }
  // What Tcl_Main leaves before initialisation: argv0, argv and argc, and
  // the startup script when the command line named one.
  void commandLine(const std::string& argv0, const std::string& argv, const char* script) {
    eval("set argv0 {" + argv0 + "}; set argv {" + argv + "}; set argc [llength $argv]");
    if (script != nullptr) {
      Tcl_SetStartupScript(Tcl_NewStringObj(script, -1), nullptr);
    }
  }
  std::string startupScript() {
    // A non-null start value: the check passes only if Tcl_GetStartupScript writes null, meaning
    // no encoding.
    const char* encoding = "unset";
    Tcl_Obj* path = Tcl_GetStartupScript(&encoding);
    if (encoding != nullptr) return "encoding set";
    return path == nullptr ? "none" : Tcl_GetString(path);
  }
  std::string state() { return eval("join [list $argv0 $argc $argv $tcl_interactive] |"); }

  Tcl_DString cwd_;
  std::string dir_;
  Tcl_Interp* interp_ = nullptr;
};

TEST_F(MainScriptRule, ArgumentsWithoutScriptGoToMain) {
  addMainScript();
  commandLine("/usr/bin/dovran", "a b", nullptr);
  dovran::ApplyMainScriptRule(interp_);
  const std::string main = dir_ + "/main.tcl";
  EXPECT_EQ(state(), main + "|2|a b|0");
  EXPECT_EQ(startupScript(), main);
}

TEST_F(MainScriptRule, NamedScriptBecomesTheFirstArgument) {
  addMainScript();
  commandLine("script.tcl", "a b", "script.tcl");
  dovran::ApplyMainScriptRule(interp_);
  const std::string main = dir_ + "/main.tcl";
  // The two arguments a and b plus the script name in front make argc 3.
  EXPECT_EQ(state(), main + "|3|script.tcl a b|0");
  EXPECT_EQ(startupScript(), main);
}

TEST_F(MainScriptRule, NothingChangesWithoutAMainScriptFile) {
  struct Case {
    const char* name;
    const char* setup;
  };
  // Setups add up: the directory made by the second case is still there in the third.
  const Case cases[] = {
      {"no main.tcl", ""},
      {"main.tcl is a directory", "file mkdir $::tcl::dovranpath/main.tcl"},
      {"no runtime path variable", "unset ::tcl::dovranpath"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    eval(c.setup);
    commandLine("script.tcl", "a b", "script.tcl");
    dovran::ApplyMainScriptRule(interp_);
    EXPECT_EQ(state(), "script.tcl|2|a b|1");
    EXPECT_EQ(startupScript(), "script.tcl");
  }
}

TEST_F(MainScriptRule, HidesAConsole) {
  addMainScript();
  eval("proc console {args} {lappend ::consoleCalls $args}");
  commandLine("/usr/bin/dovran", "", nullptr);
  dovran::ApplyMainScriptRule(interp_);
  // A single element means console was called once, with hide as its only argument.
  EXPECT_EQ(eval("set ::consoleCalls"), "hide");
  EXPECT_EQ(eval("list $argc $argv"), "0 {}");
}

}  // namespace
