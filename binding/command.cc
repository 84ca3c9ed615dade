// The vn:: command table, the shared command procedure and subcommand dispatch.

#include "binding/command.h"

#include <algorithm>

#include "binding/binding_lock.h"
#include "binding/state.h"

namespace vnbind {

namespace {

// A row's position is its command number: Dispatch indexes this table with VnCommand::number, so
// reordering rows changes which function a number runs. The limits count the command word, so
// "channel" with 3 and 4 takes a path, a prop and at most one mode.
const CommandEntry kCommands[] = {
    {"get", 2, 0, "get cursor ?prop ...?", GetCmd},
    {"set", 3, 0, "set cursor prop ?value prop value ...?", SetCmd},
    {"cursor", 3, 5, "cursor option cursorname ?...?", CursorCmd},
    {"row", 2, 0, "row option ?cursor ...?", RowCmd},
    {"view", 2, 0, "view option view ?arg?", ViewCmd},
    {"file", 2, 6, "file option ?tag ...?", FileCmd},
    {"loop", 3, 7, "loop cursor ?path first limit incr? {cmds}", LoopCmd},
    {"select", 2, 0, "select path ?...?", SelectCmd},
    {"channel", 3, 4, "channel path prop ?mode?", ChannelCmd},
};

void AppendUsage(Tcl_Interp* interp, const CommandEntry& entry) {
  AppendWrongArgs(interp, "vn::", entry.usage);
}

}  // namespace

const CommandEntry* Commands(int* count) {
  *count = (int)(sizeof kCommands / sizeof kCommands[0]);
  return kCommands;
}

bool Call::Fail() {
  if (code == TCL_OK) code = TCL_ERROR;
  return false;
}

bool Call::Fail(const Message& message, const char* word) {
  if (code == TCL_OK) {
    code = TCL_ERROR;
    AppendMessage(interp, message, word);
  }
  return false;
}

bool Call::WrongArgs() {
  if (code == TCL_OK) {
    code = TCL_ERROR;
    AppendUsage(interp, _entry);
  }
  return false;
}

void RunSubcommand(Call& call, const SubcommandEntry* table) {
  int index = 0;
  // Tcl steps through the table by sizeof *table and reads a string pointer at the start of each
  // entry, so name must stay the first member. Tcl may also cache the table's address in the word,
  // which is why tables need static storage.
  if (Tcl_GetIndexFromObjStruct(call.interp, call.Arg(1), table, sizeof *table, "option", 0,
                                &index) != TCL_OK) {
    call.Fail();
    return;
  }
  const SubcommandEntry& entry = table[index];
  if (call.objc < entry.min) {
    call.WrongArgs();
    return;
  }
  entry.run(call);
}

int Dispatch(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  VnCommand* cmd = (VnCommand*)data;
  if (!cmd || interp != cmd->interp) {
    AppendMessage(interp, kDispatchError);
    return TCL_ERROR;
  }
  const CommandEntry& entry = kCommands[cmd->number];
  // The table is constant, so the word count is checked before taking the lock. With a max of 7,
  // vn::loop in 8 words gets the usage message; a max of 0 skips the upper test.
  if (objc < entry.min || (entry.max > 0 && objc > entry.max)) {
    AppendUsage(interp, entry);
    return TCL_ERROR;
  }
  LockHold hold(interp);
  // The state goes away with the interpreter or at process exit; a command
  // left behind after that refuses to run rather than touch it.
  if (!cmd->state) {
    AppendMessage(interp, kDispatchError);
    return TCL_ERROR;
  }
  Call call(entry, interp, *cmd->state, objc, objv);
  entry.run(call);
  // The outcome is read from the Call on the stack, not from cmd: a script run by the command may
  // delete the command, and DeleteCommand frees cmd.
  return call.code;
}

void DeleteCommand(ClientData data) {
  VnCommand* cmd = (VnCommand*)data;
  LockHold hold(cmd->interp);
  if (cmd->state) {
    auto& list = cmd->state->Commands();
    // Takes the pointer out of the state's list before the delete below, so the list never holds a
    // freed VnCommand.
    list.erase(std::remove(list.begin(), list.end(), cmd), list.end());
  }
  delete cmd;
}

}  // namespace vnbind
