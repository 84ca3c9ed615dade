#include "binding/convert.h"

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "binding/property_type.h"

namespace vnbind {

const char kUnsupportedType[] = "unsupported property type";

namespace {

// Stored values shorter than their type's size (a damaged datafile, or a
// column of another type under the same name) read as if zero-padded.
template <typename T>
T Fixed(const c4_Bytes& data) {
  T value{};
  int n = data.Size() < (int)sizeof(T) ? data.Size() : (int)sizeof(T);
  if (n > 0) memcpy(&value, data.Contents(), n);
  return value;
}

}  // namespace

bool SetFromCell(Tcl_Obj* obj, const c4_RowRef& row, const c4_Property& prop) {
  c4_Cursor cursor = &row;
  char type = EffectiveType(*cursor._seq, prop);
  c4_Reference ref(row, prop);
  if (type == 'V') {
    c4_View sub = c4_ViewRef(ref);
    Tcl_SetIntObj(obj, sub.GetSize());
    return true;
  }
  c4_Bytes data;
  ref.GetData(data);
  switch (type) {
    case 'B':
      Tcl_SetByteArrayObj(obj, data.Contents(), data.Size());
      return true;
    case 'S': {
      const char* p = (const char*)data.Contents();
      int n = 0;
      if (p && data.Size() > 0) {
        const void* nul = memchr(p, 0, data.Size());
        n = nul ? (int)((const char*)nul - p) : data.Size();
      }
      Tcl_SetStringObj(obj, n > 0 ? p : "", n);
      return true;
    }
    case 'I':
      Tcl_SetIntObj(obj, Fixed<int32_t>(data));
      return true;
    case 'L':
      Tcl_SetWideIntObj(obj, (Tcl_WideInt)Fixed<int64_t>(data));
      return true;
    case 'F':
      Tcl_SetDoubleObj(obj, Fixed<float>(data));
      return true;
    case 'D':
      Tcl_SetDoubleObj(obj, Fixed<double>(data));
      return true;
    default:
      return false;
  }
}

Tcl_Obj* CellValue(const c4_RowRef& row, const c4_Property& prop) {
  Tcl_Obj* obj = Tcl_NewObj();
  if (SetFromCell(obj, row, prop)) return obj;
  Tcl_DecrRefCount(obj);
  return nullptr;
}

int CellSize(const c4_RowRef& row, const c4_Property& prop) {
  c4_Reference ref(row, prop);
  c4_Cursor cursor = &row;
  // A text travels with its NUL, and that is the size scripts see; the
  // text handler's own item size leaves the NUL out.
  if (EffectiveType(*cursor._seq, prop) == 'S' && cursor._seq->FindProperty(prop.GetId()) >= 0) {
    c4_Bytes data;
    ref.GetData(data);
    return data.Size();
  }
  return ref.GetSize();
}

SetResult ValueBytes(Tcl_Interp* interp, char type, Tcl_Obj* value, c4_Bytes& out,
                     double& scratch) {
  void* small = &scratch;
  switch (type) {
    case 'B': {
      int n = 0;
      unsigned char* p = Tcl_GetByteArrayFromObj(value, &n);
      out = c4_Bytes(p, n);
      return SetResult::kOk;
    }
    case 'S': {
      int n = 0;
      const char* p = Tcl_GetStringFromObj(value, &n);
      out = c4_Bytes(p, n + 1);
      return SetResult::kOk;
    }
    case 'I': {
      int v = 0;
      if (Tcl_GetIntFromObj(interp, value, &v) != TCL_OK) return SetResult::kInterpError;
      int32_t w = (int32_t)v;
      memcpy(small, &w, sizeof w);
      out = c4_Bytes(small, sizeof w);
      return SetResult::kOk;
    }
    case 'L': {
      Tcl_WideInt v = 0;
      if (Tcl_GetWideIntFromObj(interp, value, &v) != TCL_OK) return SetResult::kInterpError;
      int64_t w = (int64_t)v;
      memcpy(small, &w, sizeof w);
      out = c4_Bytes(small, sizeof w);
      return SetResult::kOk;
    }
    case 'F': {
      double v = 0;
      if (Tcl_GetDoubleFromObj(interp, value, &v) != TCL_OK) return SetResult::kInterpError;
      // Out of the float range the narrowing itself is undefined; such
      // values become infinities, as the hardware would make them.
      float f = v > FLT_MAX ? HUGE_VALF : v < -FLT_MAX ? -HUGE_VALF : (float)v;
      memcpy(small, &f, sizeof f);
      out = c4_Bytes(small, sizeof f);
      return SetResult::kOk;
    }
    case 'D': {
      double v = 0;
      if (Tcl_GetDoubleFromObj(interp, value, &v) != TCL_OK) return SetResult::kInterpError;
      scratch = v;
      out = c4_Bytes(small, sizeof v);
      return SetResult::kOk;
    }
    default:
      return SetResult::kUnsupported;
  }
}

SetResult SetCellValue(Tcl_Interp* interp, const c4_RowRef& row, const c4_Property& prop,
                       Tcl_Obj* value) {
  c4_Cursor cursor = &row;
  char type = EffectiveType(*cursor._seq, prop);
  c4_Bytes data;
  double scratch = 0;
  SetResult result = ValueBytes(interp, type, value, data, scratch);
  if (result != SetResult::kOk) return result;
  c4_Reference(row, prop).SetData(data);
  return SetResult::kOk;
}

}  // namespace vnbind
