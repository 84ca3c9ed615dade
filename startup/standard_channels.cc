// The standard channels of the main interpreter.

#include "startup/standard_channels.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>

namespace dovran {

namespace {

struct Standard {
  int fd;
  int type;
  const char* mode;
};

const Standard kStandards[] = {{0, TCL_STDIN, "r"}, {1, TCL_STDOUT, "w"}, {2, TCL_STDERR, "w"}};

// Does what `encoding system` does, then hands a changed encoding on to the
// standard channels. Asking for a standard channel makes it if it is not
// there yet, with the new encoding already, so nothing changes for it.
int EncodingSystemCmd(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  if (objc > 2) {
    Tcl_WrongNumArgs(interp, 1, objv, "?encoding?");
    return TCL_ERROR;
  }
  if (objc == 1) {
    Tcl_SetObjResult(interp, Tcl_NewStringObj(Tcl_GetEncodingName(nullptr), -1));
    return TCL_OK;
  }
  Tcl_DString previous;
  Tcl_DStringInit(&previous);
  Tcl_DStringAppend(&previous, Tcl_GetEncodingName(nullptr), -1);
  const int code = Tcl_SetSystemEncoding(interp, Tcl_GetString(objv[1]));
  const char* current = Tcl_GetEncodingName(nullptr);
  if (code == TCL_OK && std::strcmp(current, Tcl_DStringValue(&previous)) != 0) {
    for (const Standard& standard : kStandards) {
      Tcl_Channel channel = Tcl_GetStdChannel(standard.type);
      if (channel == nullptr) continue;
      Tcl_DString value;
      Tcl_DStringInit(&value);
      if (Tcl_GetChannelOption(nullptr, channel, "-encoding", &value) == TCL_OK &&
          std::strcmp(Tcl_DStringValue(&value), Tcl_DStringValue(&previous)) == 0) {
        Tcl_SetChannelOption(nullptr, channel, "-encoding", current);
      }
      Tcl_DStringFree(&value);
    }
  }
  Tcl_DStringFree(&previous);
  return code;
}

}  // namespace

void ReplaceClosedStandardChannels() {
  // Every descriptor is looked at before any is replaced: opening /dev/null
  // takes the lowest free descriptor.
  bool closed[3];
  for (int i = 0; i < 3; ++i) {
    closed[i] = fcntl(kStandards[i].fd, F_GETFD) == -1 && errno == EBADF;
  }
  for (int i = 0; i < 3; ++i) {
    if (!closed[i]) continue;
    Tcl_Channel channel = Tcl_OpenFileChannel(nullptr, "/dev/null", kStandards[i].mode, 0);
    if (channel != nullptr) {
      Tcl_SetChannelOption(nullptr, channel, "-encoding", "utf-8");
    }
    Tcl_SetStdChannel(channel, kStandards[i].type);
  }
}

void FollowSystemEncoding(Tcl_Interp* interp) {
  // The ensemble `encoding` maps its subcommand to this command name, so
  // replacing the command changes `encoding system` and keeps its messages.
  Tcl_CreateObjCommand(interp, "::tcl::encoding::system", EncodingSystemCmd, nullptr, nullptr);
}

}  // namespace dovran
