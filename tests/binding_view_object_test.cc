// View objects called through another interpreter than their own: the
// command procedure refuses before it touches the object, for every
// subcommand.

#include <gtest/gtest.h>

#include <string>

#include "binding/varnelbind.h"

namespace {

struct Interp {
  static void Setup() {
    static bool done = [] {
      Tcl_FindExecutable(nullptr);
      return true;
    }();
    (void)done;
  }
  Tcl_Interp* interp;
  Interp() : interp((Setup(), Tcl_CreateInterp())) { EXPECT_EQ(Varnelbind_Init(interp), TCL_OK); }
  ~Interp() {
    if (interp) Tcl_DeleteInterp(interp);
  }
  std::string Eval(const char* script) {
    EXPECT_EQ(Tcl_Eval(interp, script), TCL_OK) << Tcl_GetStringResult(interp);
    return Tcl_GetStringResult(interp);
  }
};

// Calls the command `name` of owner with the words, as interpreter other.
int CallAs(Tcl_Interp* owner, const char* name, Tcl_Interp* other, const char* words) {
  Tcl_CmdInfo info;
  EXPECT_TRUE(Tcl_GetCommandInfo(owner, name, &info));
  Tcl_Obj* list = Tcl_NewStringObj(words, -1);
  Tcl_IncrRefCount(list);
  int objc = 0;
  Tcl_Obj** objv = nullptr;
  Tcl_ListObjGetElements(nullptr, list, &objc, &objv);
  Tcl_ResetResult(other);
  int code = info.objProc(info.objClientData, other, objc, objv);
  Tcl_DecrRefCount(list);
  return code;
}

TEST(ViewObjectInterp, AnotherInterpreterIsRefusedForEverySubcommand) {
  Interp a;
  Interp b;
  a.Eval("vn::file open db");
  a.Eval("vn::view layout db.v {name n:I}; vn::set db.v!0 name x n 1");
  std::string name = a.Eval("vn::view open db.v");
  const char* calls[] = {
      "get 0",
      "set 0 name y",
      "size",
      "size 5",
      "insert end name z",
      "delete 0",
      "exists 0",
      "find name x",
      "properties",
      "open 0 sub:V",
      "search name x",
      "select",
      "loop i {}",
      "view dup",
      "view range 0 0",
      "close",
      "bogus",
      "",
  };
  for (const char* words : calls) {
    std::string script = name + " " + words;
    EXPECT_EQ(CallAs(a.interp, name.c_str(), b.interp, script.c_str()), TCL_ERROR) << words;
    EXPECT_STREQ(Tcl_GetStringResult(b.interp), "Initialization error in dispatcher") << words;
  }
  // Nothing of the refused calls reached the object or its view.
  EXPECT_EQ(a.Eval((name + " get 0").c_str()), "name x n 1");
  EXPECT_EQ(a.Eval((name + " size").c_str()), "1");
  EXPECT_EQ(a.Eval(("info commands " + name).c_str()), name);
}

}  // namespace
