// A viewer that shows another view unchanged and counts the cells read
// through it, passing search narrowing on to that view. Wrapping a view in
// it shows how many rows an operation examines: Find on a keyed view must
// read none for a key the view does not hold.

#ifndef DOVRAN_TESTS_COUNTING_VIEWER_H
#define DOVRAN_TESTS_COUNTING_VIEWER_H

#include "engine/derived/custom.h"
#include "engine/view.h"

class CountingViewer : public c4_CustomViewer {
 public:
  // reads (which must outlive the viewer) counts every cell read.
  CountingViewer(const c4_View& view, int* reads) : _view(view), _reads(reads) {}

  c4_View GetStructure() override { return _view.EmptyCopy(); }
  int RowCount() override { return _view.GetSize(); }

  // The wrapped view's own narrowing: its candidates, or none.
  int LookupKey(c4_Cursor key, int& count) override {
    int pos = 0;
    count = _view.GetSize();
    if (_view.NarrowSearch(*key, pos, count) < 0) count = 0;
    return pos;
  }

  bool GetCellAt(int row, int column, c4_Bytes& out) override {
    ++*_reads;
    if (row < 0 || row >= _view.GetSize() || column < 0 || column >= _view.NumProperties())
      return false;
    return _view.GetCellAt(row, column, out);
  }

 private:
  c4_View _view;
  int* _reads;
};

#endif  // DOVRAN_TESTS_COUNTING_VIEWER_H
