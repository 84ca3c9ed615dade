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
#pragma once

#include <tcl.h>

#include "engine/view.h"

namespace vnbind {

extern const char kUnsupportedType[];

// The value of a cell, or null for a type the table does not handle.
Tcl_Obj* CellValue(const c4_RowRef& row, const c4_Property& prop);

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
SetResult ValueBytes(Tcl_Interp* interp, char type, Tcl_Obj* value, c4_Bytes& out,
                     double& scratch);

}  // namespace vnbind
