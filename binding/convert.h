// Conversion of cell values to interpreter values and back, by type letter:
//
//   type  interpreter value                 stored from
//   B     byte array of the cell's bytes    any value, as a byte array
//   D     double                            anything the double conversion takes
//   F     the float widened to a double     as D, narrowed to a float
//   I     integer                           anything the integer conversion takes
//   L     wide (64-bit) integer             anything the wide conversion takes
//   S     the characters up to the first    any value, as its string plus NUL
//         NUL
//   V     the subview's row count           never: "unsupported property type"
//
// The type is the stored column's type when the row's view has a column of
// the property's name (EffectiveType), else the property's own.
#ifndef DOVRAN_BINDING_CONVERT_H
#define DOVRAN_BINDING_CONVERT_H

#include <tcl.h>

#include <vector>

#include "binding/messages.h"
#include "engine/view.h"

namespace vnbind {

// The value of a cell, or null for a type the table does not handle.
Tcl_Obj* CellValue(const c4_RowRef& row, const c4_Property& prop);
// The same, with the column of the property in the row's sequence already
// known (-1 when it has none).
Tcl_Obj* CellValue(const c4_RowRef& row, const c4_Property& prop, int column);
// Makes the value of a cell the interpreter's result; false (result
// unchanged) for a type the table does not handle.
bool SetCellResult(Tcl_Interp* interp, const c4_RowRef& row, const c4_Property& prop, int column);

// Gives an unshared object the value of a cell; false for a type the table
// does not handle (obj unchanged).
bool SetFromCell(Tcl_Obj* obj, const c4_RowRef& row, const c4_Property& prop);

// The cell's size in bytes (-1 when the row's view lacks the property); a
// text's size counts its terminating NUL.
int CellSize(const c4_RowRef& row, const c4_Property& prop);

enum class SetResult { kOk, kInterpError, kUnsupported };

// Stores value in a cell. kInterpError: the interpreter could not convert
// the value and its message is in the result; the cell is unchanged.
SetResult SetCellValue(Tcl_Interp* interp, const c4_RowRef& row, const c4_Property& prop,
                       Tcl_Obj* value);

// Converts value to the bytes of a cell of the given type, into out (which
// must outlive its use: small values live in scratch).
SetResult ValueBytes(Tcl_Interp* interp, char type, Tcl_Obj* value, c4_Bytes& out, double& scratch);

// The cells that property/value words give one row of a view, converted
// as assigning the pairs one after the other would convert them: by the
// type of the view's column, or, for a property the view lacks, by the
// type its text gives, which later pairs of that property see too; its
// column is added when the cells are stored. All values are converted
// before anything is stored, so that a new row is filled in one step.
//
// Numbers are converted in pair order (they are what can fail); texts and
// bytes are taken from their objects afterwards, so that no later
// conversion of the same object can free what a cell points into. The
// words must outlive the cells.
class RowCells {
 public:
  explicit RowCells(const c4_View& view);
  ~RowCells();

  // Reads words [0, count) as pairs; a trailing property without a value
  // is ignored. Stops at the first pair that does not convert and returns
  // its failure; the pairs before it are kept, as their assignments would
  // have been made.
  SetResult Read(Tcl_Interp* interp, Tcl_Obj* const* words, int count);
  // Adds the columns of the kept pairs' properties that the view lacks.
  void AddColumns();
  // Stores the kept cells in an existing row, in pair order.
  void Store(int row);
  // Inserts a row at row holding the kept cells and defaults elsewhere
  // (adding columns first).
  void Insert(int row);

 private:
  struct Cell {
    // The column, or -1 while the property has none yet (then fresh is
    // its entry in _fresh).
    int col = -1;
    int fresh = -1;
    char type = 0;
    // A subview property written to a column of plain values: the engine
    // stores nothing, and neither does this.
    bool drop = false;
    // A text or bytes value still to be taken from its object.
    Tcl_Obj* deferred = nullptr;
  };

  RowCells(const RowCells&) = delete;
  RowCells& operator=(const RowCells&) = delete;

  // The column each kept cell stores into, -1 for none.
  int Target(int k) const { return _cells[k].drop ? -1 : _cells[k].col; }

  static const int kLocal = 8;

  c4_View _view;
  Cell _localCells[kLocal];
  c4_Bytes _localValues[kLocal];
  // The cells and their values, kept pairs first.
  Cell* _cells;
  c4_Bytes* _values;
  int _count;
  std::vector<c4_Property> _fresh;
};

}  // namespace vnbind

#endif  // DOVRAN_BINDING_CONVERT_H
