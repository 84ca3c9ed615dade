// The search operations of views.

#include "engine/derived/search.h"

#include <cstring>
#include <memory>
#include <typeinfo>
#include <vector>

#include "engine/cellreader.h"
#include "engine/derived/cellvalue.h"
#include "engine/derived/sort.h"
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
// A row of the view that no longer has a row behind it (a filter whose
// computed base shrank) reads as the default of the column's type or of
// the key's, as the caller's rule has it.
class HeldKey {
 public:
  enum Gone { kColumnDefault, kKeyDefault };

  HeldKey(c4_Sequence& view, const c4_RowRef& key, Gone gone = kColumnDefault) : _gone(gone) {
    c4_Cursor k = &key;
    _usable = typeid(*k._seq) == typeid(c4_HandlerSeq);
    if (!_usable) return;
    if (typeid(view) == typeid(c4_SortSeq) || typeid(view) == typeid(c4_FilterSeq))
      _filter = static_cast<const c4_FilterSeq*>(&view);
    for (int c = 0; c < k._seq->NumHandlers(); ++c) {
      c4_Handler& h = k._seq->NthHandler(c);
      Part part;
      part.type = h.Property().Type();
      int length = 0;
      const void* p = h.GetValue(k._index, &length);
      part.value = c4_Bytes(p, length, true);
      int col = view.FindProperty(h.PropId());
      if (ColumnKindMatches(view, col, part.type)) part.reader.reset(new c4_CellReader(view, col));
      part.integer =
          part.reader && part.reader->Type() == part.type && (part.type == 'I' || part.type == 'L');
      if (part.integer) part.number = ValueAsInteger(part.type, part.value);
      if (part.reader) {
        if (_owner == nullptr) _owner = part.reader->Owner();
        part.shared = part.reader->Owner() == _owner;
      }
      _parts.push_back(std::move(part));
    }
  }

  bool Usable() const { return _usable; }

  // The key against row of the view: negative, 0 or positive.
  int Compare(int row) {
    // The row of the columns' owner is found once for the parts that
    // share it (the usual case: one stored view behind a sorted one).
    int shared = -2;
    for (Part& part : _parts) {
      int f;
      if (!part.reader) {
        c4_Bytes other;
        DefaultCell(part.type, other);
        f = c4_Handler::CompareValues(part.type, part.value, other);
      } else {
        int m = part.shared ? (shared == -2 ? shared = part.reader->OwnerRow(row) : shared)
                            : part.reader->OwnerRow(row);
        if (part.integer) {
          int64_t v = m >= 0 ? part.reader->OwnInteger(m) : 0;
          f = part.number < v ? -1 : part.number > v ? 1 : 0;
        } else {
          c4_Bytes other;
          if (m >= 0) {
            int length = 0;
            const uint8_t* p = part.reader->OwnValue(m, length);
            other = c4_Bytes(p, length);
          } else {
            DefaultCell(_gone == kKeyDefault ? part.type : part.reader->Type(), other);
          }
          f = c4_Handler::CompareValues(part.type, part.value, other);
        }
      }
      if (f != 0) return f;
    }
    return 0;
  }

  // Asks the memory for what comparing row will read first: with far,
  // only for what finding the row of the columns' owner will read, as far
  // as a sorted or filtered view goes.
  void Prefetch(int row, bool far) {
    if (far) {
      if (_filter != nullptr) _filter->PrefetchRowAt(row);
      return;
    }
    int shared = -2;
    for (Part& part : _parts) {
      if (!part.reader || !part.shared) continue;
      if (shared == -2) shared = part.reader->OwnerRow(row);
      if (shared < 0) return;
      part.reader->OwnPrefetch(shared, false);
    }
  }

 private:
  struct Part {
    char type = 0;
    c4_Bytes value;
    std::unique_ptr<c4_CellReader> reader;
    bool integer = false;
    int64_t number = 0;
    // The reader's owner is the first reader's.
    bool shared = false;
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

  Gone _gone;
  bool _usable = false;
  std::vector<Part> _parts;
  const c4_Sequence* _owner = nullptr;
  // The view's sequence, when it is a sorted or filtered one.
  const c4_FilterSeq* _filter = nullptr;
};

}  // namespace

int c4_View::Find(const c4_RowRef& criteria, int start) const {
  // A row of a stored sequence (a standalone row, or a row of a stored
  // view) is used as it is: its values are taken out below before any
  // row of this view is read, and narrowing takes out what it needs.
  // Other rows, which a derived sequence computes (perhaps from this very
  // view), are copied first, as is a row with subviews.
  c4_Cursor given = &criteria;
  bool direct = typeid(*given._seq) == typeid(c4_HandlerSeq);
  for (int c = 0; direct && c < given._seq->NumHandlers(); ++c)
    if (given._seq->NthHandler(c).Property().Type() == 'V') direct = false;
  std::unique_ptr<c4_StandaloneRow> copy;
  if (!direct) copy.reset(new c4_StandaloneRow(criteria));
  const c4_RowRef& key = direct ? criteria : *copy;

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

  // Each row is compared property by property in the criteria's order, by
  // the criteria's types, until one differs: a cell of a property this view
  // lacks, holds as the other kind, or no longer has a row for, counts as
  // the criteria type's default.
  HeldKey held(*_seq, key, HeldKey::kKeyDefault);
  for (int r = pos; r < pos + count; ++r)
    if (held.Compare(r) == 0) return r;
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
  // Each row's comparison is kept: the second bisection starts out as the
  // first one did and visits the same rows until it meets one equal to the
  // key, and the first one ends on such a row.
  struct Seen {
    int row;
    int f;
  };
  const int kKept = 66;  // more than any bisection of an int range takes
  Seen seen[kKept];
  int kept = 0;
  auto compare = [&](int row) {
    for (int i = 0; i < kept; ++i)
      if (seen[i].row == row) return seen[i].f;
    int f = held.Usable() ? held.Compare(row) : k._seq->Compare(k._index, &GetAt(row));
    if (kept < kKept) seen[kept++] = Seen{row, f};
    return f;
  };
  // The rows the first bisection may visit next are asked of the memory
  // while it compares the current one.
  auto ahead = [&](int next, bool far) {
    if (held.Usable()) held.Prefetch(next, far);
  };
  int first = LowerBound(
      n, [&](int mid) { return compare(mid) > 0; }, ahead);
  if (pos != nullptr) *pos = first;
  if (first == n || compare(first) != 0) return 0;
  int end = LowerBound(
      n, [&](int mid) { return compare(mid) >= 0; }, ahead);
  return end - first;
}

int c4_View::IndexOfRow(const c4_RowRef& row) const {
  c4_Cursor c = &row;
  return c._seq->IndexIn(c._index, _seq);
}

int c4_View::NarrowSearch(const c4_RowRef& key, int& pos, int& count) const {
  return _seq->NarrowSearch(&key, pos, count) ? 0 : -1;
}
