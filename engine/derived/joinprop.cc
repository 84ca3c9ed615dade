// Flattened views and the JoinProp operation of views.

#include "engine/derived/joinprop.h"

#include <vector>

#include "engine/derived/cellvalue.h"

// Both row maps are built by one pass over the source, each through a vector first because the row
// count is known only at the end. Entry n of _outerMap is the source row of presented row n, and
// entry n of _innerMap is its row within that subview, or -1.
c4_JoinPropViewer::c4_JoinPropViewer(const c4_View& source, const c4_ViewProp& sub, bool outer)
    : _source(source), _sub(sub), _subPos(source.FindProperty(sub.GetId())), _subWidth(0) {
  int props = source.NumProperties();
  // Past the last column, _subPos matches no column in the loop below, so _subWidth stays 0 and
  // each source row counts as having no subview rows.
  if (_subPos < 0 || source.PropertyAt(_subPos).Type() != 'V') _subPos = props;

  for (int c = 0; c < props; ++c) {
    if (c != _subPos) {
      _structure.AddColumn(source.PropertyAt(c));
      continue;
    }
    if (source.GetSize() == 0) continue;
    c4_View first = SubviewOf(0);
    for (int k = 0; k < first.NumProperties(); ++k) {
      const c4_Property& prop = first.PropertyAt(k);
      if (source.FindProperty(prop.GetId()) >= 0) continue;
      _structure.AddColumn(prop);
      ++_subWidth;
    }
  }

  int rows = source.GetSize();
  std::vector<int32_t> outers, inners;
  // Subviews of 2, 0 and 1 rows give outers 0 0 1 2 and inners 0 1 -1 0 with the outer flag, and 0
  // 0 2 and 0 1 0 without it. Both loops stop at kMaxRowMap, cutting off the rows beyond it.
  for (int j = 0; j < rows && outers.size() < kMaxRowMap; ++j) {
    int k = _subPos < props ? SubviewOf(j).GetSize() : 0;
    for (int i = 0; i < k && outers.size() < kMaxRowMap; ++i) {
      outers.push_back(j);
      inners.push_back(i);
    }
    if (k == 0 && outer) {
      outers.push_back(j);
      inners.push_back(-1);
    }
  }
  FillRowMap(_outerMap, outers);
  FillRowMap(_innerMap, inners);
}

c4_JoinPropViewer::~c4_JoinPropViewer() {}

c4_View c4_JoinPropViewer::SubviewOf(int row) {
  // The row is tested against the source's present size, since the maps may name a row it has
  // lost.
  if (_subPos >= _source.NumProperties() || row >= _source.GetSize()) return c4_View();
  return _sub(_source[row]);
}

c4_View c4_JoinPropViewer::GetStructure() { return _structure; }

int c4_JoinPropViewer::RowCount() { return _outerMap.GetSize(); }

bool c4_JoinPropViewer::GetCellAt(int row, int column, c4_Bytes& out) {
  if (row < 0 || row >= RowCount() || column < 0 || column >= _structure.NumProperties())
    return false;
  // For source columns A, V, B, where V's subview has X and Y, the structure is A, X, Y, B with
  // _subPos 1 and _subWidth 2: columns 1 and 2 come from the subview, the others from the source
  // row.
  const c4_Property& prop = _structure.PropertyAt(column);
  int j = _outerMap.GetAt(row);
  c4_Sequence& source = *_source.Sequence();
  // The source's columns are found by property: they may have moved since
  // the view was made (restructuring, or a storage letting go of it).
  if (column < _subPos || column >= _subPos + _subWidth)
    return ReadCell(source, j, source.FindProperty(prop.GetId()), prop.Type(), out);

  int i = _innerMap.GetAt(row);
  if (i < 0) return false;
  _current = SubviewOf(j);
  c4_Sequence& sub = *_current.Sequence();
  return ReadCell(sub, i, sub.FindProperty(prop.GetId()), prop.Type(), out);
}

c4_View c4_View::JoinProp(const c4_ViewProp& sub, bool outer) const {
  return c4_View(new c4_JoinPropViewer(*this, sub, outer));
}
