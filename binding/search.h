// Row searches the commands need, done through the sequence interface of
// the engine: locating a key in a sorted view, narrowing a candidate range
// for a key, and finding a derived view's row in the view it came from.
#pragma once

#include "engine/view.h"

namespace vnbind {

// The number of rows of view equal to key on key's properties, with the
// position of the first of them (or where key would go) in *first. The
// view must be sorted on those properties.
int LocateKey(const c4_View& view, const c4_RowRef& key, int* first);

// Lets the view's sequence narrow [*first, *first + *count) to the rows
// that can hold key; views that keep no hash or order leave the range
// unchanged. False when no row can match.
bool NarrowRange(const c4_View& view, const c4_RowRef& key, int* first, int* count);

// The number in base of row `row` of derived, or -1 when derived does not
// come from base.
int RowInBase(const c4_View& base, const c4_View& derived, int row);

}  // namespace vnbind
