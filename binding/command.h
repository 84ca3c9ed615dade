// The nine vn:: commands: their table, the common command procedure and the
// error convention every command follows.
#ifndef DOVRAN_BINDING_COMMAND_H
#define DOVRAN_BINDING_COMMAND_H

#include <tcl.h>

#include "binding/binding_lock.h"
#include "binding/messages.h"

namespace vnbind {

class BindingState;
class Call;

// One per vn:: command per interpreter, the client data of the command.
// Everything that belongs to one call lives in a Call on the stack, so a
// command that runs scripts (vn::loop) may be called again from them.
struct VnCommand {
  Tcl_Interp* interp;
  // Position in the command table.
  int number;
  // Null once the state is gone; the command then refuses to run.
  BindingState* state;
};

struct CommandEntry {
  const char* name;
  // Least and greatest number of words, the command word included; a
  // greatest of 0 means no upper limit.
  int min;
  int max;
  const char* usage;
  void (*run)(Call& call);
};

// The command table in command-number order.
const CommandEntry* Commands(int* count);

// One subcommand of a vn:: command, in the command's name table.
struct SubcommandEntry {
  const char* name;
  // Least number of words, the command and subcommand words included.
  int min;
  void (*run)(Call& call);
};

// The state of one command call. A command reports a failure by Fail():
// the first failure of a call appends its message to the interpreter result
// (after whatever message an interpreter library call left there), sets its
// error code (messages.h) and makes the call return TCL_ERROR; later
// failures of the same call change nothing. Fail() without a message keeps
// the interpreter library's message and error code.
class Call {
 public:
  Call(const CommandEntry& entry, Tcl_Interp* interp, BindingState& state, int objc,
       Tcl_Obj* const objv[])
      : interp(interp), state(state), objc(objc), objv(objv), code(TCL_OK), _entry(entry) {
    VNBIND_ASSERT_LOCKED();
  }

  // Always returns false, so that helpers can end with `return call.Fail(...)`.
  bool Fail();
  bool Fail(const Message& message, const char* word = nullptr);
  // The wrong-arguments message of this command.
  bool WrongArgs();
  bool Failed() const { return code != TCL_OK; }

  // Word n of the command (objv[n], the command word being word 0).
  Tcl_Obj* Arg(int n) const { return objv[n]; }
  void SetResult(Tcl_Obj* value) { Tcl_SetObjResult(interp, value); }

  Tcl_Interp* const interp;
  BindingState& state;
  const int objc;
  Tcl_Obj* const* const objv;
  int code;

 private:
  const CommandEntry& _entry;
};

// Runs the subcommand that word 1 names (or abbreviates uniquely) in
// table, which ends with an entry whose name is null. An unknown name fails
// with the interpreter's message, fewer words than the subcommand takes
// with the command's wrong-args message.
void RunSubcommand(Call& call, const SubcommandEntry* table);

// The command procedure shared by all nine commands.
int Dispatch(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]);
// Deletion of a command: forgets its VnCommand.
void DeleteCommand(ClientData data);

// Command implementations, one file each: cell_cmd.cc (vn::get, vn::set),
// cursor_cmd.cc, row_cmd.cc, view_cmd.cc, file_cmd.cc, loop_cmd.cc,
// select_cmd.cc, channel_cmd.cc.
void GetCmd(Call& call);
void SetCmd(Call& call);
void CursorCmd(Call& call);
void RowCmd(Call& call);
void ViewCmd(Call& call);
void FileCmd(Call& call);
void LoopCmd(Call& call);
void SelectCmd(Call& call);
void ChannelCmd(Call& call);

}  // namespace vnbind

#endif  // DOVRAN_BINDING_COMMAND_H
