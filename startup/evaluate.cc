// The command ::dovran::evaluate.

#include "startup/evaluate.h"

#include <cstdint>
#include <cstring>

#include "startup/tcl_internal.h"

namespace dovran {

namespace {

// Text that is ASCII throughout (and has no NUL, which the interpreter
// keeps in another form) reads the same in UTF-8 and as the interpreter's
// own string form. Eight bytes at a time: a word has a byte of 0 or of 0x80 and above when
// one of these tests sets that byte's top bit.
bool IsPlainAscii(const unsigned char* bytes, int length) {
  const uint64_t kLow = 0x0101010101010101ULL;
  const uint64_t kHigh = 0x8080808080808080ULL;
  int i = 0;
  for (; i + 8 <= length; i += 8) {
    uint64_t word;
    memcpy(&word, bytes + i, sizeof word);
    if (((word | ((word - kLow) & ~word)) & kHigh) != 0) return false;
  }
  for (; i < length; ++i) {
    if (bytes[i] == 0 || bytes[i] >= 0x80) return false;
  }
  return true;
}

int EvaluateCmd(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  if (objc != 2) {
    Tcl_WrongNumArgs(interp, 1, objv, "bytes");
    return TCL_ERROR;
  }
  // A copy, which the script cannot change or free while it runs.
  Tcl_Obj* bytes = Tcl_DuplicateObj(objv[1]);
  Tcl_IncrRefCount(bytes);
  int length = 0;
  const unsigned char* data = Tcl_GetByteArrayFromObj(bytes, &length);
  const int code = EvaluateBytes(interp, reinterpret_cast<const char*>(data), length);
  Tcl_DecrRefCount(bytes);
  return code;
}

}  // namespace

int EvaluateBytes(Tcl_Interp* interp, const char* bytes, int length) {
  Tcl_DString text;
  Tcl_DStringInit(&text);
  const char* script = bytes;
  if (!IsPlainAscii(reinterpret_cast<const unsigned char*>(bytes), length)) {
    Tcl_Encoding utf8 = Tcl_GetEncoding(nullptr, "utf-8");
    Tcl_ExternalToUtfDString(utf8, bytes, length, &text);
    Tcl_FreeEncoding(utf8);
    script = Tcl_DStringValue(&text);
    length = Tcl_DStringLength(&text);
  }
  int code = Tcl_EvalEx(interp, script, length, TCL_EVAL_GLOBAL);
  // As for a sourced file: a return at the top level ends the script.
  if (code == TCL_RETURN) code = TclUpdateReturnInfo(interp);
  if (code == TCL_ERROR) {
    Tcl_AppendObjToErrorInfo(
        interp, Tcl_ObjPrintf("\n    (evaluated script line %d)", Tcl_GetErrorLine(interp)));
  }
  Tcl_DStringFree(&text);
  return code;
}

void CreateEvaluateCommand(Tcl_Interp* interp) {
  Tcl_CreateObjCommand(interp, "::dovran::evaluate", EvaluateCmd, nullptr, nullptr);
}

}  // namespace dovran
