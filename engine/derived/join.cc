// Joined views and the Join operation of views.

#include "engine/derived/join.h"

#include <vector>

#include "engine/derived/cellvalue.h"
#include "engine/handler.h"

namespace {

// Compares rows of two views on key properties. Each key is compared by
// the rule of the type its left column has (the right column's when only
// the right side has it); a side without the key, or whose column holds
// the other kind of value, takes the type's default value.
class KeyComparer {
 public:
  KeyComparer(const c4_View& left, const c4_View& right, const c4_View& keys)
      : _left(*left.Sequence()), _right(*right.Sequence()) {
    for (int k = 0; k < keys.NumProperties(); ++k) {
      int id = keys.PropertyAt(k).GetId();
      int lc = _left.FindProperty(id);
      int rc = _right.FindProperty(id);
      if (lc < 0 && rc < 0) continue;  // equal defaults on both sides
      char type = lc >= 0 ? _left.NthHandler(lc).Property().Type() : _right.NthHandler(rc).Property().Type();
      _keys.push_back({id, type, lc >= 0, rc >= 0 && ColumnKindMatches(_right, rc, type)});
    }
  }

  // Left row l against right row r.
  int Compare(int l, int r) { return Compare(_left, l, _right, r, false); }
  // Two rows of the left side.
  int CompareLeft(int a, int b) { return Compare(_left, a, _left, b, true); }

 private:
  struct Key {
    int id;
    char type;
    bool left, right;
  };

  int Compare(c4_Sequence& sa, int a, c4_Sequence& sb, int b, bool bothLeft) {
    for (const Key& key : _keys) {
      Fetch(sa, a, key, key.left);
      // The next read may reuse the memory the first value lies in.
      c4_Bytes first(_value.Contents(), _value.Size(), true);
      Fetch(sb, b, key, bothLeft ? key.left : key.right);
      int f = c4_Handler::CompareValues(key.type, first, _value);
      if (f != 0) return f;
    }
    return 0;
  }

  void Fetch(c4_Sequence& seq, int row, const Key& key, bool present) {
    if (!present || !seq.GetCell(row, key.id, _value)) DefaultCell(key.type, _value);
  }

  c4_Sequence& _left;
  c4_Sequence& _right;
  std::vector<Key> _keys;
  c4_Bytes _value;
};

}  // namespace

c4_JoinViewer::c4_JoinViewer(const c4_View& source, const c4_View& keys, const c4_View& other,
                             bool outer)
    : _source(source),
      _right(other.SortByKeys(keys)),
      _structure(source.EmptyCopy()),
      _sourceColumns(source.NumProperties()) {
  for (int c = 0; c < _right.NumProperties(); ++c)
    if (source.FindProperty(_right.PropertyAt(c).GetId()) < 0) _structure.AddColumn(_right.PropertyAt(c));

  c4_View left = source.SortByKeys(keys);
  KeyComparer keyed(left, _right, keys);
  c4_Sequence& leftSeq = *left.Sequence();
  int lefts = left.GetSize();
  int rights = _right.GetSize();
  int r = 0;
  int run = 0;  // the entries the last distinct left key received
  for (int l = 0; l < lefts; ++l) {
    int s = leftSeq.IndexIn(l, source.Sequence());
    if (l > 0 && keyed.CompareLeft(l, l - 1) == 0) {
      int from = _rightMap.GetSize() - run;
      for (int k = 0; k < run; ++k) {
        _leftMap.Append(s);
        _rightMap.Append(_rightMap.GetAt(from + k));
      }
      continue;
    }
    while (r < rights && keyed.Compare(l, r) > 0) ++r;
    run = 0;
    while (r < rights && keyed.Compare(l, r) == 0) {
      _leftMap.Append(s);
      _rightMap.Append(r++);
      ++run;
    }
    if (run == 0 && outer) {
      _leftMap.Append(s);
      _rightMap.Append(-1);
      run = 1;
    }
  }
}

c4_JoinViewer::~c4_JoinViewer() {}

c4_View c4_JoinViewer::GetStructure() { return _structure; }

int c4_JoinViewer::RowCount() { return _leftMap.GetSize(); }

bool c4_JoinViewer::GetCellAt(int row, int column, c4_Bytes& out) {
  if (row < 0 || row >= RowCount() || column < 0 || column >= _structure.NumProperties()) return false;
  const c4_Property& prop = _structure.PropertyAt(column);
  // The source's columns are found by property: they may have moved since
  // the view was made (restructuring, or a storage letting go of it).
  if (column < _sourceColumns) {
    c4_Sequence& left = *_source.Sequence();
    return ReadCell(left, _leftMap.GetAt(row), left.FindProperty(prop.GetId()), prop.Type(), out);
  }
  int r = _rightMap.GetAt(row);
  if (r < 0) return false;
  c4_Sequence& right = *_right.Sequence();
  return ReadCell(right, r, right.FindProperty(prop.GetId()), prop.Type(), out);
}

c4_View c4_View::Join(const c4_View& keys, const c4_View& other, bool outer) const {
  return c4_View(new c4_JoinViewer(*this, keys, other, outer));
}
