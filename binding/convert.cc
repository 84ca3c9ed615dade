// Conversion of cell values to interpreter values and back.

#include "binding/convert.h"

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <typeinfo>

#include "binding/property_type.h"
#include "engine/format.h"
#include "engine/handler.h"
#include "engine/typedcell.h"

namespace vnbind {

namespace {

// One cell read for conversion: its type and its value (a subview's row
// count in integer).
using Cell = c4_TypedCell;

// Reads the cell of prop (in column col of the row's sequence, -1 when
// it has none) by the column's type.
void ReadCell(const c4_RowRef& row, const c4_Property& prop, int col, Cell& cell) {
  c4_Cursor cursor = &row;
  c4_Sequence& seq = *cursor._seq;
  char type = col >= 0 ? seq.NthHandler(col).Property().Type() : prop.Type();
  if (type == 'V') {
    cell.type = type;
    c4_View sub = c4_ViewRef(c4_Reference(row, prop));
    cell.integer = sub.GetSize();
    return;
  }
  if (col < 0) {
    // The view lacks the property: its default, an empty value.
    cell.Empty(type);
    return;
  }
  // A stored sequence's packed numbers, the cells scripts read most, are
  // read where they lie without a call through the handler. The type
  // checks compare the type records themselves: a miss only takes the
  // longer way.
  if (&typeid(seq) == &typeid(c4_HandlerSeq)) {
    c4_Handler& h = seq.NthHandler(col);
    const std::type_info* kind = &typeid(h);
    if ((kind == &typeid(c4_FormatX) || kind == &typeid(c4_FormatL) ||
         kind == &typeid(c4_FormatF) || kind == &typeid(c4_FormatD)) &&
        static_cast<c4_FormatX&>(h).ReadWholeItem(cursor._index, type, cell))
      return;
  }
  // Other cells come without their bytes where the sequences can give them.
  seq.ReadTyped(cursor._index, col, cell);
}

// The interpreter value of a cell, into obj; false for a type the
// conversions do not handle.
bool SetFromRead(Tcl_Obj* obj, const Cell& cell) {
  switch (cell.type) {
    case 'B':
      Tcl_SetByteArrayObj(obj, cell.bytes, cell.size);
      return true;
    case 'S':
      Tcl_SetStringObj(obj, cell.size > 0 ? (const char*)cell.bytes : "", cell.size);
      return true;
    case 'I':
    case 'V':
      Tcl_SetIntObj(obj, (int)cell.integer);
      return true;
    case 'L':
      Tcl_SetWideIntObj(obj, (Tcl_WideInt)cell.integer);
      return true;
    case 'F':
    case 'D':
      Tcl_SetDoubleObj(obj, cell.real);
      return true;
    default:
      return false;
  }
}

Tcl_Obj* NewFromRead(const Cell& cell) {
  switch (cell.type) {
    case 'B':
      return Tcl_NewByteArrayObj(cell.bytes, cell.size);
    case 'S':
      return Tcl_NewStringObj(cell.size > 0 ? (const char*)cell.bytes : "", cell.size);
    case 'I':
    case 'V':
      return Tcl_NewIntObj((int)cell.integer);
    case 'L':
      return Tcl_NewWideIntObj((Tcl_WideInt)cell.integer);
    case 'F':
    case 'D':
      return Tcl_NewDoubleObj(cell.real);
    default:
      return nullptr;
  }
}

}  // namespace

bool SetFromCell(Tcl_Obj* obj, const c4_RowRef& row, const c4_Property& prop) {
  c4_Cursor cursor = &row;
  Cell cell;
  ReadCell(row, prop, cursor._seq->FindProperty(prop.GetId()), cell);
  return SetFromRead(obj, cell);
}

Tcl_Obj* CellValue(const c4_RowRef& row, const c4_Property& prop) {
  c4_Cursor cursor = &row;
  return CellValue(row, prop, cursor._seq->FindProperty(prop.GetId()));
}

Tcl_Obj* CellValue(const c4_RowRef& row, const c4_Property& prop, int column) {
  Cell cell;
  ReadCell(row, prop, column, cell);
  return NewFromRead(cell);
}

bool SetCellResult(Tcl_Interp* interp, const c4_RowRef& row, const c4_Property& prop, int column) {
  Cell cell;
  ReadCell(row, prop, column, cell);
  // The interpreter's own result object takes the value when nothing else
  // holds it, as the interpreter's commands do with their results.
  Tcl_Obj* result = Tcl_GetObjResult(interp);
  if (!Tcl_IsShared(result)) return SetFromRead(result, cell);
  Tcl_Obj* value = NewFromRead(cell);
  if (!value) return false;
  Tcl_SetObjResult(interp, value);
  return true;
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

RowCells::RowCells(const c4_View& view)
    : _view(view), _cells(_localCells), _values(_localValues), _count(0) {}

RowCells::~RowCells() {
  if (_cells != _localCells) delete[] _cells;
  if (_values != _localValues) delete[] _values;
}

SetResult RowCells::Read(Tcl_Interp* interp, Tcl_Obj* const* words, int count) {
  int pairs = count / 2;
  if (pairs > kLocal) {
    _cells = new Cell[pairs];
    _values = new c4_Bytes[pairs];
  }
  c4_Sequence& seq = *_view.Sequence();
  SetResult result = SetResult::kOk;
  for (int i = 0; i + 1 < count; i += 2) {
    // Converting the value may change the type of the property's object
    // (both words can be one object): what it names is taken out first.
    const c4_Property& prop = PropertyOf(words[i], _view);
    int id = prop.GetId();
    char own = prop.Type();
    Cell& cell = _cells[_count];
    bool added = false;
    cell.col = seq.FindProperty(id);
    if (cell.col >= 0) {
      cell.type = seq.NthHandler(cell.col).Property().Type();
    } else {
      for (size_t f = 0; f < _fresh.size() && cell.fresh < 0; ++f) {
        if (_fresh[f].GetId() == id) cell.fresh = (int)f;
      }
      if (cell.fresh < 0) {
        cell.fresh = (int)_fresh.size();
        _fresh.push_back(prop);
        added = true;
      }
      cell.type = _fresh[(size_t)cell.fresh].Type();
    }
    cell.drop = cell.type != 'V' && own == 'V';
    Tcl_Obj* value = words[i + 1];
    if (cell.type == 'S' || cell.type == 'B') {
      cell.deferred = value;
    } else {
      c4_Bytes bytes;
      double scratch = 0;
      result = ValueBytes(interp, cell.type, value, bytes, scratch);
      if (result != SetResult::kOk) {
        // A failed assignment adds no column.
        if (added) _fresh.pop_back();
        cell = Cell();
        break;
      }
      _values[_count] = c4_Bytes(bytes.Contents(), bytes.Size(), true);
    }
    ++_count;
  }
  for (int k = 0; k < _count; ++k) {
    Cell& cell = _cells[k];
    if (!cell.deferred) continue;
    double scratch = 0;
    ValueBytes(interp, cell.type, cell.deferred, _values[k], scratch);
    cell.deferred = nullptr;
  }
  return result;
}

void RowCells::AddColumns() {
  c4_Sequence& seq = *_view.Sequence();
  for (size_t f = 0; f < _fresh.size(); ++f) {
    int col = seq.EnsureColumn(_fresh[f]);
    for (int k = 0; k < _count; ++k) {
      if (_cells[k].fresh != (int)f) continue;
      _cells[k].col = col;
      _cells[k].fresh = -1;
    }
  }
  _fresh.clear();
}

void RowCells::Store(int row) {
  AddColumns();
  c4_Sequence& seq = *_view.Sequence();
  for (int k = 0; k < _count; ++k) {
    int col = Target(k);
    if (col >= 0) seq.SetCell(row, seq.NthHandler(col).Property(), _values[k]);
  }
}

void RowCells::Insert(int row) {
  AddColumns();
  int local[kLocal];
  std::vector<int> more;
  int* cols = local;
  if (_count > kLocal) {
    more.resize((size_t)_count);
    cols = more.data();
  }
  for (int k = 0; k < _count; ++k) cols[k] = Target(k);
  _view.Sequence()->InsertRowValues(row, cols, _values, _count);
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
