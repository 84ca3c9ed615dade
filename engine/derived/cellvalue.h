// Reading the cells of one view for comparison with the handlers of another.
//
// Derived views compare values that come from different sequences: a bound
// row against an underlying row, a sorted row against a row of any view, a
// viewer's presented column against its source's. Two columns of the same
// property id may differ in type; a subview column carries sequence
// pointers and must never be handed plain bytes (or the reverse), so such a
// value is replaced by the comparing handler's default.

#ifndef VARNEL_ENGINE_DERIVED_CELLVALUE_H
#define VARNEL_ENGINE_DERIVED_CELLVALUE_H

#include <cstdint>
#include <vector>

#include "engine/handler.h"
#include "engine/values.h"
#include "engine/view.h"

// Whether values of type a may be read as values of type b: both subviews,
// or neither.
inline bool SameCellKind(char a, char b) { return (a == 'V') == (b == 'V'); }

// The value that row index of seq holds for the property of handler h, in a
// form h can compare: seq's value (borrowed) when seq has the property in a
// column of the same kind, else h's default value.
void FetchComparable(c4_Sequence& seq, int index, const c4_Handler& h, c4_Bytes& out);

// Whether column col of seq holds values that a property of type t may show.
bool ColumnKindMatches(const c4_Sequence& seq, int col, char t);

// The default value of a type (static zero bytes of its default size).
void DefaultCell(char type, c4_Bytes& out);

// The cell of row and column col of seq, borrowed, for a presented property
// of type t: false (no value) when the row or column is outside seq, or
// when the column's kind is not t's. Viewers read their sources through
// this, so that a source that has shrunk or changed since is never read
// outside its rows or columns.
bool ReadCell(c4_Sequence& seq, int row, int col, char t, c4_Bytes& out);

// The most entries a row map can hold (its bytes are counted in 32 bits).
// A viewer whose rows would pass it presents the first this many.
const size_t kMaxRowMap = INT32_MAX / 4;

// Sets a row map to the numbers of rows, in one allocation (growing an
// array one entry at a time reallocates it every few entries).
void FillRowMap(c4_DWordArray& map, const std::vector<int32_t>& rows);

#endif  // VARNEL_ENGINE_DERIVED_CELLVALUE_H
