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

#include "engine/cellreader.h"
#include "engine/handler.h"
#include "engine/typedcell.h"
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

// The cells of one source of a viewer for the columns the viewer presents,
// read as ReadCell reads them. Each presented column's place in the source
// (its column, handler and the rows of the handler's owner behind the
// source's rows) is found on its first read and kept until the columns of
// some sequence move (the column layout stamp), so that a read is a bounds
// check and a typed read from the handler: no property look-up and no
// chain of calls through the source's sequences per cell. A property the
// source lacks is looked for again on every read (it may be added).
class c4_SourceCells {
 public:
  // The properties of structure are the presented columns. The viewer
  // holds source and structure for as long as this is used.
  c4_SourceCells(c4_Sequence& source, const c4_View& structure);
  ~c4_SourceCells();

  // ReadCell(source, row, source's column of the presented column's
  // property, its type, out).
  bool Read(int row, int column, c4_Bytes& out);
  // The same read by type (c4_TypedCell): what FromBytes makes of Read's
  // bytes, false where Read has no value (out unspecified).
  bool ReadTyped(int row, int column, char type, c4_TypedCell& out);

  // Tells the memory that the cells of row are about to be read, in the
  // columns read before: their per-row entries, or with deep the values'
  // first bytes (which reads those entries: ask for them some reads
  // before). Only for columns whose rows are their handler's own; reads
  // no value and changes nothing.
  void Prefetch(int row, bool deep);

 private:
  c4_SourceCells(const c4_SourceCells&) = delete;
  c4_SourceCells& operator=(const c4_SourceCells&) = delete;

  // The reader of a presented column, or null when the source lacks it.
  c4_CellReader* Reader(int column);

  c4_Sequence& _source;
  const c4_View& _structure;
  std::vector<c4_CellReader*> _readers;
  unsigned _stamp;
};

// The most entries a row map can hold (its bytes are counted in 32 bits).
// A viewer whose rows would pass it presents the first this many.
const size_t kMaxRowMap = INT32_MAX / 4;

// Sets a row map to the numbers of rows, in one allocation (growing an
// array one entry at a time reallocates it every few entries).
void FillRowMap(c4_DWordArray& map, const std::vector<int32_t>& rows);

#endif  // VARNEL_ENGINE_DERIVED_CELLVALUE_H
