// The binding's fixed messages set as interpreter results, with their
// error codes.

#include "binding/messages.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace vnbind {

void AppendMessage(Tcl_Interp* interp, const Message& message, const char* word) {
  // Without a word, a "%s" in the text is appended as it stands; with one, only the first "%s" is
  // replaced.
  const char* hole = word ? std::strstr(message.text, "%s") : nullptr;
  if (hole) {
    std::string text(message.text, (size_t)(hole - message.text));
    text += word;
    text += hole + 2;
    Tcl_AppendResult(interp, text.c_str(), (char*)nullptr);
  } else {
    Tcl_AppendResult(interp, message.text, (char*)nullptr);
  }
  Tcl_SetErrorCode(interp, "VN", message.code, (char*)nullptr);
}

void AppendWrongArgs(Tcl_Interp* interp, const char* before, const char* usage) {
  // The argument list is variadic, so the null that ends it must have pointer type.
  Tcl_AppendResult(interp, "wrong # args: should be \"", before, usage, "\"", (char*)nullptr);
  Tcl_SetErrorCode(interp, "TCL", "WRONGARGS", (char*)nullptr);
}

void AddLoopErrorInfo(Tcl_Interp* interp) {
  // The fixed text takes 26 characters and a 32-bit line number at most 11, so 38 bytes with the
  // terminator are enough.
  char text[64];
  std::snprintf(text, sizeof text, "\n  (\"vn::loop\" body line %d)", Tcl_GetErrorLine(interp));
  Tcl_AddErrorInfo(interp, text);
}

}  // namespace vnbind
