// What the commands do with cursor and path arguments: the view an argument
// names, and the row it names checked in one of three modes.
#ifndef DOVRAN_BINDING_CURSOR_OPS_H
#define DOVRAN_BINDING_CURSOR_OPS_H

#include <tcl.h>

#include "binding/messages.h"
#include "binding/view_path.h"
#include "engine/view.h"

namespace vnbind {

class Call;

// The most rows a view may be given through the binding in one step: a
// mistyped row number must not make the engine allocate without bound.
const int kMaxRows = 1 << 26;

enum class RowMode {
  // 0 <= row < size, else "view index is out of range".
  kExisting,
  // 0 <= row <= size, else "view index is too large" / "... negative".
  kInsertion,
  // The view grows to row + 1 rows first when row >= size; then as
  // kInsertion.
  kExtend,
};

// A cursor argument resolved for one command: the path is held for the
// length of the command, so the view stays whatever the argument object
// does meanwhile.
struct CursorArg {
  CursorArg();
  // The view of path (held for the command) and a row of it.
  CursorArg(ViewPath* path, int row);

  PathRef path;
  c4_View view;
  int row = -1;

  c4_RowRef Row() const { return view[row]; }
};

// One empty view that belongs to nothing, shared wherever a view is needed
// before there is a real one (so that no sequence is made for it). Used
// only under the binding lock, which guards its count.
const c4_View& NoView();

// Resolves a cursor argument; never fails.
CursorArg CursorArgOf(Call& call, Tcl_Obj* obj);

// Resolves a cursor argument and checks its row; false (after Fail) when
// the check fails.
bool RowOf(Call& call, Tcl_Obj* obj, RowMode mode, CursorArg& out);

// Checks a row of a resolved cursor argument, growing the view in extend
// mode.
bool CheckRow(Call& call, CursorArg& arg, RowMode mode);

// Changes the row count of a cursor argument's view, refusing the root view
// of a storage (its one row holds the storage's views) and sizes out of
// range.
bool ResizeView(Call& call, const CursorArg& arg, int rows);

// Marks the paths below the argument's view stale after its rows were
// inserted, removed or replaced.
void InvalidateBelow(const CursorArg& arg);

// Whether the view's row count may be changed by scripts.
bool RowsChangeable(Call& call, const CursorArg& arg);

// Assigns property/value pairs from words to an existing row; a trailing
// property without a value is ignored. Stops at the first failure, after
// the pairs before it were assigned.
bool AssignPairs(Call& call, const c4_View& view, int row, Tcl_Obj* const* words, int count);

// Adds a row at the end of the argument's view holding the pairs of words,
// in one step, and makes it the argument's row. A pair that fails to
// convert leaves the view's rows as they were (the columns of the pairs
// before it stay added, as when each pair is assigned in turn to a row
// that is then taken away again).
bool AppendPairs(Call& call, CursorArg& arg, Tcl_Obj* const* words, int count);

}  // namespace vnbind

#endif  // DOVRAN_BINDING_CURSOR_OPS_H
