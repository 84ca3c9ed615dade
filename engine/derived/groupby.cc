// Grouped views and the GroupBy and GroupCounts operations of views.

#include "engine/derived/groupby.h"

#include <vector>

#include "engine/check.h"
#include "engine/derived/cellvalue.h"

namespace {

// Whether two key values that compare equal are always the same value, so
// that any row of a group shows the group's keys alike. Not so for texts
// (letter case is ignored), floats (0 and -0) and subviews (equal
// contents).
bool EqualKeysAreIdentical(const c4_View& source, const c4_View& keys) {
  for (int c = 0; c < keys.NumProperties(); ++c) {
    int col = source.FindProperty(keys.PropertyAt(c).GetId());
    if (col < 0) continue;  // the default in every row
    char type = source.PropertyAt(col).Type();
    if (type != 'I' && type != 'L' && type != 'B') return false;
  }
  return true;
}

}  // namespace

bool c4_GroupByViewer::AcceptsResult(const c4_Property& prop) {
  return prop.Type() == 'I' || prop.Type() == 'V';
}

c4_GroupByViewer::c4_GroupByViewer(const c4_View& source, const c4_View& keys,
                                   const c4_Property& result)
    : _source(source), _result(result) {
  for (int c = 0; c < keys.NumProperties(); ++c) {
    const c4_Property& key = keys.PropertyAt(c);
    if (key.GetId() == result.GetId()) continue;
    _keys.AddColumn(key);
    int col = source.FindProperty(key.GetId());
    _structure.AddColumn(col >= 0 ? source.PropertyAt(col) : key);
  }
  _structure.AddColumn(result);
  if (!AcceptsResult(result)) return;

  // A count needs only the group boundaries, which the keys alone decide,
  // as long as the key values of a group's first row are those the full
  // order would put first. A subview lists its rows in the full order.
  bool keysOnly = result.Type() == 'I' && EqualKeysAreIdentical(source, _keys);
  _sorted = keysOnly ? source.Project(_keys).Sort() : source.SortByKeys(_keys);
  c4_View keyed = keysOnly ? _sorted : _sorted.Project(_keys);
  std::vector<c4_CellReader> readers;
  for (int c = 0; c < keyed.NumProperties(); ++c) readers.emplace_back(*keyed.Sequence(), c);

  int n = _sorted.GetSize();
  std::vector<uint8_t> flags((size_t)n, 0);
  int groups = 0;
  if (n > 0) {
    flags[0] = 1;
    groups = 1 + MarkGroupStarts(readers, flags.data(), 1, n);
  }
  _map.SetSize(groups + 1);
  int g = 0;
  for (int i = 0; i < n; ++i)
    if (flags[(size_t)i]) _map.SetAt(g++, i);
  VARNEL_ASSERT(g == groups);
  _map.SetAt(groups, n);
}

c4_GroupByViewer::~c4_GroupByViewer() {}

bool c4_GroupByViewer::SameKeys(std::vector<c4_CellReader>& keys, int a, int b) {
  for (c4_CellReader& key : keys)
    if (key.Compare(a, b) != 0) return false;
  return true;
}

int c4_GroupByViewer::MarkGroupStarts(std::vector<c4_CellReader>& keys, uint8_t* flags, int lo,
                                      int hi) {
  // The rows are sorted: when the ends of a stretch hold one key, so does
  // everything between.
  if (hi <= lo || SameKeys(keys, hi - 1, lo - 1)) return 0;
  int n = hi - lo;
  if (n == 1) {
    flags[lo] = 1;
    return 1;
  }
  if (n > 4) {
    int mid = lo + n / 2;
    return MarkGroupStarts(keys, flags, lo, mid) + MarkGroupStarts(keys, flags, mid, hi);
  }
  int marked = 0;
  for (int i = lo; i < hi; ++i)
    if (!SameKeys(keys, i, i - 1)) {
      flags[i] = 1;
      ++marked;
    }
  return marked;
}

c4_View c4_GroupByViewer::GetStructure() { return _structure; }

int c4_GroupByViewer::RowCount() { return _map.GetSize() > 0 ? _map.GetSize() - 1 : 0; }

bool c4_GroupByViewer::GetCellAt(int row, int column, c4_Bytes& out) {
  if (row < 0 || row >= RowCount()) return false;
  int keys = _structure.NumProperties() - 1;
  if (column >= 0 && column < keys) return KeyCell(row, column, out);
  return column == keys && ResultCell(row, out);
}

bool c4_GroupByViewer::KeyCell(int group, int column, c4_Bytes& out) {
  const c4_Property& prop = _structure.PropertyAt(column);
  c4_Sequence& sorted = *_sorted.Sequence();
  int pos = _map.GetAt(group);
  if (pos >= sorted.RowCount()) return false;
  if (!ColumnKindMatches(sorted, sorted.FindProperty(prop.GetId()), prop.Type())) return false;
  return sorted.GetCell(pos, prop.GetId(), out);
}

bool c4_GroupByViewer::ResultCell(int group, c4_Bytes& out) {
  int first = _map.GetAt(group);
  int limit = _map.GetAt(group + 1);
  if (_result.Type() == 'I') {
    int32_t count = limit - first;
    out = c4_Bytes(&count, sizeof count, true);
    return true;
  }
  // The rows still there at the recorded positions: a slice never passes
  // the end of the sorted view.
  if (_subviews.empty()) _subviews.resize((size_t)RowCount());
  std::unique_ptr<c4_View>& sub = _subviews[(size_t)group];
  if (!sub) sub.reset(new c4_View(_sorted.Slice(first, limit, 1).ProjectExcept(_keys)));
  c4_Sequence* seq = sub->Sequence();
  out = c4_Bytes(&seq, sizeof seq, true);
  return true;
}

// ---------------------------------------------------------------------------
// View operations

c4_View c4_View::GroupBy(const c4_View& keys, const c4_ViewProp& result) const {
  return c4_View(new c4_GroupByViewer(*this, keys, result));
}

c4_View c4_View::GroupCounts(const c4_View& keys, const c4_IntProp& result) const {
  return c4_View(new c4_GroupByViewer(*this, keys, result));
}
