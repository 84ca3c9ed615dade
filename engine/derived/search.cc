// The search operations of views.

#include "engine/derived/search.h"

#include <cstring>
#include <memory>
#include <typeinfo>
#include <vector>

#include "engine/cellreader.h"
#include "engine/derived/cellvalue.h"
#include "engine/handler.h"
#include "engine/view.h"

namespace {

// A key row held for the comparisons of a bisection: each of its values
// taken once, compared with rows of a view read through typed readers.
// The answers are those of the key row's comparison operators (over the
// key's properties, by their types' rules, with the view's value, or the
// default where the view lacks the property or holds the other kind of
// value), which is the generic row comparison of a stored row. Other keys
// are not held (Usable is false): their sequence may compare its own way.
class HeldKey {
 public:
  HeldKey(c4_Sequence& view, const c4_RowRef& key) {
    c4_Cursor k = &key;
    _usable = typeid(*k._seq) == typeid(c4_HandlerSeq);
    if (!_usable) return;
    for (int c = 0; c < k._seq->NumHandlers(); ++c) {
      c4_Handler& h = k._seq->NthHandler(c);
      Part part;
      part.type = h.Property().Type();
      int length = 0;
      const void* p = h.GetValue(k._index, &length);
      part.value = c4_Bytes(p, length, true);
      int col = view.FindProperty(h.PropId());
      if (ColumnKindMatches(view, col, part.type)) part.reader.reset(new c4_CellReader(view, col));
      part.integer = part.reader && part.reader->Type() == part.type && (part.type == 'I' || part.type == 'L');
      if (part.integer) part.number = ValueAsInteger(part.type, part.value);
      _parts.push_back(std::move(part));
    }
  }

  bool Usable() const { return _usable; }

  // The key against row of the view: negative, 0 or positive.
  int Compare(int row) {
    for (Part& part : _parts) {
      int f;
      if (part.integer) {
        int64_t v = part.reader->Integer(row);
        f = part.number < v ? -1 : part.number > v ? 1 : 0;
      } else {
        c4_Bytes other;
        if (part.reader) {
          int length = 0;
          const uint8_t* p = part.reader->Value(row, length);
          other = c4_Bytes(p, length);
        } else {
          DefaultCell(part.type, other);
        }
        f = c4_Handler::CompareValues(part.type, part.value, other);
      }
      if (f != 0) return f;
    }
    return 0;
  }

 private:
  struct Part {
    char type = 0;
    c4_Bytes value;
    std::unique_ptr<c4_CellReader> reader;
    bool integer = false;
    int64_t number = 0;
  };

  static int64_t ValueAsInteger(char type, const c4_Bytes& value) {
    uint8_t bytes[8] = {0};
    int n = value.Size() < 8 ? value.Size() : 8;
    if (n > 0) memcpy(bytes, value.Contents(), (size_t)n);
    if (type == 'L') {
      int64_t v;
      memcpy(&v, bytes, 8);
      return v;
    }
    int32_t v;
    memcpy(&v, bytes, 4);
    return v;
  }

  bool _usable = false;
  std::vector<Part> _parts;
};

}  // namespace

int c4_View::Find(const c4_RowRef& criteria, int start) const {
  // A copy, so that the criteria may be a row of any view (this one
  // included) whose cells the examination below would overwrite.
  c4_StandaloneRow key(criteria);
  int size = GetSize();
  if (start < 0) start = 0;
  int pos = start;
  int count = size - start;
  if (count <= 0 || !_seq->NarrowSearch(&key, pos, count)) return -1;
  // A sequence narrows within the range it is given; the rows examined stay
  // inside the view whatever it answers.
  if (pos < start) {
    count -= start - pos;
    pos = start;
  }
  if (count > size - pos) count = size - pos;

  c4_Sequence& ks = *(&key)._seq;
  int props = ks.NumHandlers();
  c4_Bytes value;
  for (int r = pos; r < pos + count; ++r) {
    int c = 0;
    for (; c < props; ++c) {
      c4_Handler& h = ks.NthHandler(c);
      FetchComparable(*_seq, r, h, value);
      if (h.Compare(0, value) != 0) break;
    }
    if (c == props) return r;
  }
  return -1;
}

int c4_View::Search(const c4_RowRef& key) const {
  c4_Cursor k = &key;
  return LowerBound(GetSize(), [&](int mid) { return _seq->Compare(mid, k) < 0; });
}

int c4_View::Locate(const c4_RowRef& key, int* pos) const {
  // The comparisons are the key row's: over its properties only, so that a
  // key with some properties finds every row that agrees on those.
  int n = GetSize();
  HeldKey held(*_seq, key);
  c4_Cursor k = &key;
  auto compare = [&](int row) { return held.Usable() ? held.Compare(row) : k._seq->Compare(k._index, &GetAt(row)); };
  int first = LowerBound(n, [&](int mid) { return compare(mid) > 0; });
  if (pos != nullptr) *pos = first;
  if (first == n || compare(first) != 0) return 0;
  int end = LowerBound(n, [&](int mid) { return compare(mid) >= 0; });
  return end - first;
}

int c4_View::IndexOfRow(const c4_RowRef& row) const {
  c4_Cursor c = &row;
  return c._seq->IndexIn(c._index, _seq);
}

int c4_View::NarrowSearch(const c4_RowRef& key, int& pos, int& count) const {
  return _seq->NarrowSearch(&key, pos, count) ? 0 : -1;
}
