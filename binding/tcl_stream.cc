#include "binding/tcl_stream.h"

#include <cstring>

namespace {

bool IsBlocking(Tcl_Channel channel) {
  Tcl_DString value;
  Tcl_DStringInit(&value);
  bool blocking = true;
  if (Tcl_GetChannelOption(nullptr, channel, "-blocking", &value) == TCL_OK)
    blocking = std::strcmp(Tcl_DStringValue(&value), "0") != 0;
  Tcl_DStringFree(&value);
  return blocking;
}

}  // namespace

c4_TclStream::c4_TclStream(Tcl_Channel channel) : _channel(channel), _restoreNonBlocking(false) {
  if (_channel != nullptr && !IsBlocking(_channel))
    _restoreNonBlocking =
        Tcl_SetChannelOption(nullptr, _channel, "-blocking", "1") == TCL_OK;
}

c4_TclStream::~c4_TclStream() {
  if (_restoreNonBlocking) Tcl_SetChannelOption(nullptr, _channel, "-blocking", "0");
}

int c4_TclStream::ReadBlock(void* buffer, int length) {
  if (_channel == nullptr || length < 0) return -1;
  if (length == 0) return 0;
  return Tcl_Read(_channel, static_cast<char*>(buffer), length);
}

bool c4_TclStream::WriteBlock(const void* buffer, int length) {
  if (_channel == nullptr || length < 0) return false;
  if (length == 0) return true;
  return Tcl_Write(_channel, static_cast<const char*>(buffer), length) == length;
}
