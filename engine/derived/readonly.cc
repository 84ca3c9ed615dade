// Read-only views and c4_View::ReadOnly.

#include "engine/derived/readonly.h"

#include "engine/derived/keys.h"

// Answers row count, key look-ups and cell reads from the wrapped view on demand, while an empty
// copy made here supplies the structure.
c4_ReadOnlyViewer::c4_ReadOnlyViewer(const c4_View& data)
    : _data(data), _structure(data.EmptyCopy()) {}

c4_ReadOnlyViewer::~c4_ReadOnlyViewer() {}

c4_View c4_ReadOnlyViewer::GetStructure() { return _structure; }

int c4_ReadOnlyViewer::RowCount() { return _data.GetSize(); }

int c4_ReadOnlyViewer::LookupKey(c4_Cursor key, int& count) {
  int first = 0;
  count = _data.GetSize();
  // The range starts as all rows; a false answer means no row can match, so count becomes zero.
  if (!_data.Sequence()->NarrowSearch(key, first, count)) count = 0;
  return first;
}

bool c4_ReadOnlyViewer::GetCellAt(int row, int column, c4_Bytes& out) {
  return ReadDataCell(_structure, _data, row, column, out);
}

c4_View c4_View::ReadOnly() const { return c4_View(new c4_ReadOnlyViewer(*this)); }
