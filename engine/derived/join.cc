// Joined views and the Join operation of views.

#include "engine/derived/join.h"

#include <memory>
#include <vector>

#include "engine/cellreader.h"
#include "engine/column.h"
#include "engine/derived/cellvalue.h"
#include "engine/derived/sort.h"
#include "engine/handler.h"

namespace {

// Compares rows of two views on key properties. Each key is compared by
// the rule of the type its left column has (the right column's when only
// the right side has it); a side without the key, or whose column holds
// the other kind of value, takes the type's default value.
//
// The left rows are compared in the order the merge walks them (order
// holds their row numbers), by their place in that walk. A key that both
// sides hold as whole numbers of one type is read once for all rows of
// both sides, the left side's put in walk order, and compared as numbers.
class KeyComparer {
 public:
  KeyComparer(const c4_View& left, const std::vector<int32_t>& order, const c4_View& right,
              const c4_View& keys)
      : _order(order) {
    c4_Sequence& ls = *left.Sequence();
    c4_Sequence& rs = *right.Sequence();
    for (int k = 0; k < keys.NumProperties(); ++k) {
      int id = keys.PropertyAt(k).GetId();
      int lc = ls.FindProperty(id);
      int rc = rs.FindProperty(id);
      if (lc < 0 && rc < 0) continue;  // equal defaults on both sides
      char type =
          lc >= 0 ? ls.NthHandler(lc).Property().Type() : rs.NthHandler(rc).Property().Type();
      if (rc >= 0 && !ColumnKindMatches(rs, rc, type)) rc = -1;
      Key key;
      key.type = type;
      if (lc >= 0) key.left.reset(new c4_CellReader(ls, lc));
      if (rc >= 0) key.right.reset(new c4_CellReader(rs, rc));
      if (key.left && key.right && key.left->Type() == key.right->Type() &&
          (key.left->Type() == 'I' || key.left->Type() == 'L')) {
        // The walk visits the rows out of their order: its values are
        // gathered once, the reads ahead asked of the memory in advance,
        // straight from a packed column where the rows are its own.
        const size_t kAhead = 16;
        size_t n = order.size();
        key.lefts.resize(n);
        if (c4_ColOfInts* packed = key.left->OwnIntegerColumn()) {
          for (size_t l = 0; l < n; ++l) {
            if (l + kAhead < n) packed->Prefetch(order[l + kAhead]);
            key.lefts[l] = packed->GetItem64(order[l]);
          }
        } else {
          std::vector<int64_t> values((size_t)ls.RowCount());
          key.left->Integers(0, (int)values.size(), values.data());
          for (size_t l = 0; l < n; ++l) {
            if (l + kAhead < n) __builtin_prefetch(&values[(size_t)order[l + kAhead]]);
            key.lefts[l] = values[(size_t)order[l]];
          }
        }
        key.rights.resize((size_t)rs.RowCount());
        key.right->Integers(0, (int)key.rights.size(), key.rights.data());
        key.numbers = true;
      }
      _keys.push_back(std::move(key));
    }
  }

  // The left row at walk position l against right row r.
  int Compare(int l, int r) {
    for (Key& key : _keys) {
      int f;
      if (key.numbers) {
        int64_t a = key.lefts[(size_t)l], b = key.rights[(size_t)r];
        f = a < b ? -1 : a > b ? 1 : 0;
      } else if (key.left && key.right) {
        f = key.left->Compare(_order[(size_t)l], *key.right, r);
      } else {
        c4_Bytes def;
        DefaultCell(key.type, def);
        f = key.left ? key.left->Compare(_order[(size_t)l], def) : -key.right->Compare(r, def);
      }
      if (f != 0) return f;
    }
    return 0;
  }

  // The left rows at walk positions a and b.
  bool SameLeft(int a, int b) {
    for (Key& key : _keys) {
      if (key.numbers) {
        if (key.lefts[(size_t)a] != key.lefts[(size_t)b]) return false;
      } else if (key.left && key.left->Compare(_order[(size_t)a], _order[(size_t)b]) != 0) {
        return false;
      }
    }
    return true;
  }

 private:
  struct Key {
    char type = 0;
    std::unique_ptr<c4_CellReader> left, right;
    // The values of all rows of each side (the left side's in walk order),
    // when both are whole numbers of one type.
    bool numbers = false;
    std::vector<int64_t> lefts, rights;
  };

  const std::vector<int32_t>& _order;
  std::vector<Key> _keys;
};

}  // namespace

c4_JoinViewer::c4_JoinViewer(const c4_View& source, const c4_View& keys, const c4_View& other,
                             bool outer)
    : _source(source),
      _right(other.SortByKeys(keys)),
      _structure(source.EmptyCopy()),
      _sourceColumns(source.NumProperties()),
      _leftCells(*_source.Sequence(), _structure),
      _rightCells(*_right.Sequence(), _structure),
      _lastRow(-1) {
  for (int c = 0; c < _right.NumProperties(); ++c)
    if (source.FindProperty(_right.PropertyAt(c).GetId()) < 0)
      _structure.AddColumn(_right.PropertyAt(c));

  // The source's rows in the order of the source sorted on the keys; the
  // keys are read from the source itself.
  std::vector<int32_t> order;
  SortedRowsByKeys(*_source.Sequence(), keys, order);
  KeyComparer keyed(_source, order, _right, keys);
  int leftRows = (int)order.size();
  int rightRows = _right.GetSize();
  // The merge finds, for each stretch of left positions of one key, the
  // right positions it matches; the row maps are filled from those once
  // their size is known.
  struct Stretch {
    int from, to;        // left positions
    int right, matches;  // right positions
  };
  std::vector<Stretch> stretches;
  int r = 0;
  for (int l = 0; l < leftRows;) {
    int end = l + 1;
    while (end < leftRows && keyed.SameLeft(end, end - 1)) ++end;
    while (r < rightRows && keyed.Compare(l, r) > 0) ++r;
    int first = r;
    while (r < rightRows && keyed.Compare(l, r) == 0) ++r;
    if (r > first || outer) stretches.push_back({l, end, first, r - first});
    l = end;
  }
  size_t total = 0;
  for (const Stretch& st : stretches)
    total += (size_t)(st.to - st.from) * (size_t)(st.matches > 0 ? st.matches : 1);
  if (total > kMaxRowMap) total = kMaxRowMap;
  _leftMap.SetSize((int)total);
  _rightMap.SetSize((int)total);
  size_t at = 0;
  for (const Stretch& st : stretches)
    for (int l = st.from; l < st.to && at < total; ++l) {
      int s = order[(size_t)l];
      if (st.matches == 0) {
        _leftMap.SetAt((int)at, s);
        _rightMap.SetAt((int)at++, -1);
      }
      for (int x = st.right; x < st.right + st.matches && at < total; ++x) {
        _leftMap.SetAt((int)at, s);
        _rightMap.SetAt((int)at++, x);
      }
    }
}

c4_JoinViewer::~c4_JoinViewer() {}

c4_View c4_JoinViewer::GetStructure() { return _structure; }

int c4_JoinViewer::RowCount() { return _leftMap.GetSize(); }

c4_SourceCells* c4_JoinViewer::Side(int row, int column, int& at) {
  if (row < 0 || row >= RowCount() || column < 0 || column >= _structure.NumProperties())
    return nullptr;
  // The source's columns are found by property: they may have moved since
  // the view was made (restructuring, or a storage letting go of it).
  if (column < _sourceColumns) {
    if (row != _lastRow) {
      if (row == _lastRow + 1) Ahead(row);
      _lastRow = row;
    }
    at = _leftMap.GetAt(row);
    return &_leftCells;
  }
  at = _rightMap.GetAt(row);
  return at < 0 ? nullptr : &_rightCells;
}

bool c4_JoinViewer::GetCellAt(int row, int column, c4_Bytes& out) {
  int at = 0;
  c4_SourceCells* side = Side(row, column, at);
  return side != nullptr && side->Read(at, column, out);
}

bool c4_JoinViewer::GetTypedAt(int row, int column, char type, c4_TypedCell& out) {
  int at = 0;
  c4_SourceCells* side = Side(row, column, at);
  return side != nullptr && side->ReadTyped(at, column, type, out);
}

void c4_JoinViewer::Ahead(int row) {
  // Far enough ahead for the memory to answer in time, near enough for
  // what it brings to stay: the per-row entries first, the values (which
  // need those entries) when their rows come closer.
  const int kNear = 8, kFar = 16;
  int rows = RowCount();
  if (row + kFar < rows) _leftCells.Prefetch(_leftMap.GetAt(row + kFar), false);
  if (row + kNear < rows) _leftCells.Prefetch(_leftMap.GetAt(row + kNear), true);
}

c4_View c4_View::Join(const c4_View& keys, const c4_View& other, bool outer) const {
  return c4_View(new c4_JoinViewer(*this, keys, other, outer));
}
