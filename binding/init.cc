// Package initialisation: the state of an interpreter and its nine vn::
// commands.

#include <set>
#include <string>

#include "binding/binding_lock.h"
#include "binding/command.h"
#include "binding/cursor_type.h"
#include "binding/property_type.h"
#include "binding/state.h"
#include "binding/varnelbind.h"

namespace vnbind {

namespace {

const char kAssocKey[] = "varnelbind";
const char kVersion[] = "2.4.9.7";

void ExitState(ClientData data);
void ThreadExitState(ClientData data);

// The states that exist, guarded by the binding lock. The process exit
// handlers run on the exiting thread and may already have been taken off
// the interpreter library's list when another thread deletes its state, so
// a handler only touches a state it still finds here.
std::set<BindingState*>& LiveStates() {
  static std::set<BindingState*>* states = new std::set<BindingState*>;
  return *states;
}

// The interpreter is being deleted.
void DeleteState(ClientData data, Tcl_Interp*) {
  LockHold hold;
  Tcl_DeleteExitHandler(ExitState, data);
  Tcl_DeleteThreadExitHandler(ThreadExitState, data);
  LiveStates().erase((BindingState*)data);
  delete (BindingState*)data;
}

// The interpreter's thread ends without deleting it (as the threading
// extension's threads do): its storages must not outlive the thread.
void ThreadExitState(ClientData data) {
  LockHold hold;
  if (!LiveStates().count((BindingState*)data)) return;
  Tcl_DeleteAssocData(((BindingState*)data)->Interp(), kAssocKey);
}

// The process is exiting: storages are closed (committing those that
// auto-commit) while the interpreter may live on. A state whose
// interpreter belongs to another thread is left alone there; only its
// storages are closed.
void ExitState(ClientData data) {
  LockHold hold;
  BindingState* state = (BindingState*)data;
  if (!LiveStates().count(state)) return;
  Tcl_Interp* interp = state->Interp();
  // Storages with nothing left to write cost the exit only time.
  state->LeaveReadOnlyStorages();
  if (state->OwnerThread() == Tcl_GetCurrentThread()) {
    Tcl_DeleteAssocData(interp, kAssocKey);
  } else {
    state->CloseFileStorages();
  }
}

}  // namespace

}  // namespace vnbind

extern "C" int Varnelbind_Init(Tcl_Interp* interp) {
  using namespace vnbind;
  LockHold hold(interp);
  BindingState* state = BindingState::Of(interp);
  if (!state) {
    Tcl_RegisterObjType(&kPropertyType);
    Tcl_RegisterObjType(&kCursorType);
    state = new BindingState(interp);
    LiveStates().insert(state);
    Tcl_SetAssocData(interp, kAssocKey, DeleteState, state);
    Tcl_CreateExitHandler(ExitState, state);
    Tcl_CreateThreadExitHandler(ThreadExitState, state);
  }
  int count = 0;
  const CommandEntry* commands = Commands(&count);
  for (int i = 0; i < count; ++i) {
    VnCommand* cmd = new VnCommand{interp, i, state};
    std::string name = std::string("vn::") + commands[i].name;
    Tcl_CreateObjCommand(interp, name.c_str(), Dispatch, cmd, DeleteCommand);
    state->Commands().push_back(cmd);
  }
  return Tcl_PkgProvide(interp, "Varnelbind", kVersion);
}
