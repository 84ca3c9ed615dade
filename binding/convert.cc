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

namespace vnbind {

namespace {

// Stored values shorter than their type's size (a damaged datafile, or a
// column of another type under the same name) read as if zero-padded.
template <typename T>
T Fixed(const uint8_t* p, int size) {
  T value{};
  if (size >= (int)sizeof(T)) {
    memcpy(&value, p, sizeof(T));
  } else if (size > 0) {
    memcpy(&value, p, (size_t)size);
  }
  return value;
}

}  // namespace

namespace {

// One cell read for conversion: its type and its value.
struct Cell {
  char type = 0;
  int64_t integer = 0;             // I, L, and a subview's row count
  double real = 0;                 // F, D
  const uint8_t* bytes = nullptr;  // S (up to its first NUL) and B
  int size = 0;
  c4_Bytes held;  // a cell a derived sequence handed out
};

// Reads the cell of prop (in column col of the row's sequence, -1 when
// it has none) by the column's type.
void ReadCell(const c4_RowRef& row, const c4_Property& prop, int col, Cell& cell) {
  c4_Cursor cursor = &row;
  c4_Sequence& seq = *cursor._seq;
  c4_Handler* h = col >= 0 ? &seq.NthHandler(col) : nullptr;
  cell.type = h ? h->Property().Type() : prop.Type();
  if (cell.type == 'V') {
    c4_View sub = c4_ViewRef(c4_Reference(row, prop));
    cell.integer = sub.GetSize();
    return;
  }
  const uint8_t* p = nullptr;
  int size = 0;
  if (!h) {
    // The view lacks the property: its default, an empty value.
  } else if (typeid(seq) == typeid(c4_HandlerSeq)) {
    // A stored sequence hands out its handlers' values as they are; the
    // packed numbers are read where they lie.
    const std::type_info& kind = typeid(*h);
    if (kind == typeid(c4_FormatX) || kind == typeid(c4_FormatL) || kind == typeid(c4_FormatF) ||
        kind == typeid(c4_FormatD)) {
      int64_t entry = static_cast<c4_FormatX*>(h)->Column().GetItem64(cursor._index);
      int32_t narrow = (int32_t)entry;
      switch (cell.type) {
        case 'I':
          cell.integer = narrow;
          return;
        case 'L':
          cell.integer = entry;
          return;
        case 'F': {
          float f;
          memcpy(&f, &narrow, sizeof f);
          cell.real = f;
          return;
        }
        case 'D':
          memcpy(&cell.real, &entry, sizeof cell.real);
          return;
        default:
          break;
      }
    }
    p = (const uint8_t*)h->GetValue(cursor._index, &size);
  } else {
    // Other sequences may map rows or compute cells.
    seq.GetCell(cursor._index, prop.GetId(), cell.held);
    p = cell.held.Contents();
    size = cell.held.Size();
  }
  switch (cell.type) {
    case 'B':
      cell.bytes = p;
      cell.size = size;
      break;
    case 'S':
      cell.bytes = p;
      cell.size = 0;
      if (p && size > 0) {
        const void* nul = memchr(p, 0, (size_t)size);
        cell.size = nul ? (int)((const uint8_t*)nul - p) : size;
      }
      break;
    case 'I':
    case 'L':
      cell.integer = cell.type == 'I' ? Fixed<int32_t>(p, size) : Fixed<int64_t>(p, size);
      break;
    case 'F':
      cell.real = Fixed<float>(p, size);
      break;
    case 'D':
      cell.real = Fixed<double>(p, size);
      break;
    default:
      break;
  }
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
