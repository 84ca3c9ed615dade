// The boot procedure, evaluated in an interpreter whose `load`, `vn::` and
// `zlib` commands are stand-ins that record their calls and answer from
// variables the tests set. This checks the procedure's own logic without
// any attached database.
#include <gtest/gtest.h>
#include <tcl.h>

#include <string>

#include "startup/boot_script.h"

namespace {

const char kStandIns[] = R"tcl(
    set ::calls {}
    set ::rows {}
    set ::cells {contents {} size 0}
    set ::openFails 0
    set ::zlibLoadFails 0
    namespace eval ::tcl { variable dovranpath /opt/app/dovran }
    rename load {}
    proc load {file name} {
        lappend ::calls [list load $file $name]
        if {$name eq "zlib" && $::zlibLoadFails} { error "no zlib here" }
    }
    namespace eval ::vn {}
    proc ::vn::file {args} {
        lappend ::calls [list vn::file {*}$args]
        if {$::openFails} { error "file open failed" }
    }
    proc ::vn::select {args} {
        lappend ::calls [list vn::select {*}$args]
        return $::rows
    }
    proc ::vn::get {path prop} {
        lappend ::calls [list vn::get $path $prop]
        return [dict get $::cells $prop]
    }
    # Decompression here just drops every "~".
    proc ::zlib {option data} {
        lappend ::calls [list zlib $option]
        return [string map {~ {}} $data]
    }
)tcl";

class BootProcedure : public ::testing::Test {
 protected:
  // Tcl wants this call before an interpreter is created; it is process-wide, so once for the
  // suite is enough.
  static void SetUpTestSuite() { Tcl_FindExecutable(nullptr); }

  void SetUp() override {
    interp_ = Tcl_CreateInterp();
    reset();
  }
  void TearDown() override { Tcl_DeleteInterp(interp_); }

  // Fresh stand-ins and default answers.
  void reset() {
    ASSERT_EQ(Tcl_EvalEx(interp_, kStandIns, -1, TCL_EVAL_GLOBAL), TCL_OK)
        << Tcl_GetStringResult(interp_);
  }
  void set(const char* name, const std::string& value) {
    Tcl_SetVar2(interp_, name, nullptr, value.c_str(), TCL_GLOBAL_ONLY);
  }
  // The return code is dropped, so after a failing script the string is the error message, which
  // then shows up in the failed comparison.
  std::string eval(const std::string& script) {
    Tcl_EvalEx(interp_, script.c_str(), -1, TCL_EVAL_GLOBAL);
    return Tcl_GetStringResult(interp_);
  }
  // Runs the boot script; returns its code, leaving its result in result_.
  int boot() {
    int code = Tcl_EvalEx(interp_, dovran::kBootScript, -1, 0);
    result_ = Tcl_GetStringResult(interp_);
    return code;
  }

  Tcl_Interp* interp_ = nullptr;
  std::string result_;
};

TEST_F(BootProcedure, MissingBootRowNamesTheRuntimePath) {
  EXPECT_EQ(boot(), TCL_ERROR);
  EXPECT_EQ(result_,
            "unable to find attached database in basedovran "
            "'/opt/app/dovran'");
  EXPECT_EQ(eval("set ::calls"),
            "{load {} Varnelbind} {load {} dovranpath} "
            "{vn::file open exe /opt/app/dovran -readonly} "
            "{vn::select exe.dirs!0.files name boot.tcl}");
}

TEST_F(BootProcedure, RemovesItselfWhateverHappens) {
  struct Case {
    const char* setup;
    int code;
  };
  // The sizes equal the text lengths, 10 for "error boom" and 7 for "set x 1", so these contents
  // run without decompression.
  const Case cases[] = {
      {"set ::rows {}", TCL_ERROR},
      {"set ::openFails 1", TCL_ERROR},
      {"set ::rows 0; set ::cells {contents {} size 0}", TCL_ERROR},
      {"set ::rows 0; set ::cells {contents {error boom} size 10}", TCL_ERROR},
      {"set ::rows 0; set ::cells {contents {set x 1} size 7}", TCL_OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setup);
    reset();
    eval(c.setup);
    EXPECT_EQ(boot(), c.code) << result_;
    EXPECT_EQ(eval("llength [info commands dovranPreInit]"), "0");
  }
}

TEST_F(BootProcedure, EvaluatesStoredContentsAtGlobalLevel) {
  set("rows", "4");
  const std::string contents =
      "set ::level [info level]; set local 1; "
      "return booted";
  set("cells", "contents {" + contents + "} size " + std::to_string(contents.size()));
  EXPECT_EQ(boot(), TCL_OK);
  EXPECT_EQ(result_, "booted");
  EXPECT_EQ(eval("list $::level $::local"), "0 1");
  // Contents taken as stored: the compression command is neither loaded
  // nor called.
  EXPECT_EQ(eval("lsearch -all -inline -regexp $::calls {zlib}"), "");
  // Entries 0 to 3 are the two loads, the open and the select; row 4 from ::rows ends up in the
  // path as files!4.
  EXPECT_EQ(eval("lrange $::calls 4 end"),
            "{vn::get exe.dirs!0.files!4 contents} "
            "{vn::get exe.dirs!0.files!4 size}");
}

TEST_F(BootProcedure, DecompressesWhenTheSizeDiffers) {
  for (const char* fails : {"0", "1"}) {
    SCOPED_TRACE(fails);
    reset();
    set("zlibLoadFails", fails);
    set("rows", "0");
    set("cells", "contents {set ::r~e~sult unpacked} size 24");
    // The stored text has 23 characters against a size of 24, so it is decompressed. What comes
    // out has 21, and the boot still succeeds. A failing load is tolerated as well, since a zlib
    // command exists anyway.
    EXPECT_EQ(boot(), TCL_OK) << result_;
    EXPECT_EQ(eval("set ::result"), "unpacked");
    EXPECT_EQ(eval("lrange $::calls 5 end"),
              "{vn::get exe.dirs!0.files!0 size} {load {} zlib} "
              "{zlib decompress}");
  }
}

TEST_F(BootProcedure, SeveralMatchingRowsUseTheFirst) {
  set("rows", "1 3");
  set("cells", "contents {set ::ran 1} size 10");
  EXPECT_EQ(boot(), TCL_OK) << result_;
  // The select answer goes into the path as a whole; the space in it makes Tcl put braces around
  // that list element.
  EXPECT_EQ(eval("lindex $::calls 4"), "vn::get {exe.dirs!0.files!1 3} contents");
}

TEST_F(BootProcedure, FailuresBecomeTheProceduresError) {
  struct Case {
    const char* setup;
    const char* message;
  };
  const Case cases[] = {
      {"set ::openFails 1", "file open failed"},
      {"set ::rows 2; set ::cells {contents {} size 0}", "empty boot.tcl"},
      {"set ::rows 2; set ::cells {contents {error {boot broke}} size 16}", "boot broke"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setup);
    reset();
    eval(c.setup);
    EXPECT_EQ(boot(), TCL_ERROR);
    EXPECT_EQ(result_, c.message);
  }
}

}  // namespace
