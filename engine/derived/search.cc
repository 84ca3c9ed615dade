// The search operations of views.

#include "engine/derived/search.h"

#include "engine/derived/cellvalue.h"
#include "engine/handler.h"
#include "engine/view.h"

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
  int first = LowerBound(n, [&](int mid) { return key > GetAt(mid); });
  if (pos != nullptr) *pos = first;
  if (first == n || key != GetAt(first)) return 0;
  int end = LowerBound(n, [&](int mid) { return key >= GetAt(mid); });
  return end - first;
}

int c4_View::IndexOfRow(const c4_RowRef& row) const {
  c4_Cursor c = &row;
  return c._seq->IndexIn(c._index, _seq);
}

int c4_View::NarrowSearch(const c4_RowRef& key, int& pos, int& count) const {
  return _seq->NarrowSearch(&key, pos, count) ? 0 : -1;
}
