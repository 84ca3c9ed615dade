// Custom viewers: views computed on demand.
//
// A viewer states its columns (GetStructure), its row count, and how to read
// and optionally write, insert and remove cells by row and column position.
// c4_CustomSeq wraps a viewer in a sequence so that it can stand wherever a
// view is expected; its handlers (c4_CustomHandler) store nothing and pass
// every cell access to the viewer. Custom sequences are not dependents of
// the viewer's sources: viewers read their sources live on every call.
//
// A value read from a custom view lives in the sequence's one scratch
// buffer: it stays valid only until the next cell read from the same view.

#ifndef VARNEL_ENGINE_DERIVED_CUSTOM_H
#define VARNEL_ENGINE_DERIVED_CUSTOM_H

#include "engine/handler.h"
#include "engine/typedcell.h"
#include "engine/values.h"
#include "engine/view.h"

// The virtual operations are in their fixed slot order.
class c4_CustomViewer {
 public:
  virtual ~c4_CustomViewer();
  // An empty view whose properties are the viewer's columns, in order. No
  // two of them may share a property id.
  virtual c4_View GetStructure() = 0;
  virtual int RowCount() = 0;
  // The first row that can match key and, in count, how many consecutive
  // rows can; -1 when the viewer cannot narrow the search. By default every
  // row is a candidate.
  virtual int LookupKey(c4_Cursor key, int& count);
  // False when the cell has no value. A column past the structure has none.
  virtual bool GetCellAt(int row, int column, c4_Bytes& out) = 0;
  // The defaults refuse (false) and change nothing.
  virtual bool SetCellAt(int row, int column, const c4_Bytes& value);
  virtual bool InsertAt(int position, c4_Cursor row, int count);
  virtual bool RemoveAt(int position, int count);
  // Whole-row assignment in one step, for viewers whose rows move or merge
  // when a key changes; nothing is announced, as for insertions and
  // removals. The default (false) lets the sequence assign cell by cell.
  virtual bool SetRowAt(int row, c4_Cursor src);
  // Which changes reach rows that hold data (c4_Sequence::kTakesCells,
  // kTakesRows), and whether a write of the cell (row, column) would: a
  // viewer says no to what it would refuse or pass on to a view that
  // ignores it. The defaults say no, as the default changes refuse.
  virtual int Takes();
  virtual bool TakesCell(int row, int column);
  // The cell (row, column) read by type (c4_TypedCell): what FromBytes
  // makes of GetCellAt's bytes, false (out unspecified) where GetCellAt
  // has no value. The default reads those bytes into out.held; viewers
  // that can read their sources typed give the value without them.
  virtual bool GetTypedAt(int row, int column, char type, c4_TypedCell& out);
};

class c4_CustomSeq : public c4_HandlerSeq {
 public:
  // Takes ownership of viewer.
  explicit c4_CustomSeq(c4_CustomViewer* viewer);
  ~c4_CustomSeq() override;

  bool NarrowSearch(c4_Cursor key, int& pos, int& count) override;
  int RowCount() const override;
  // Passed to the viewer; nothing is announced, and a refusal is silent.
  void InsertAt(int index, c4_Cursor row, int count = 1) override;
  void RemoveAt(int index, int count = 1) override;
  void MoveRow(int from, int to) override;
  c4_Handler* MakeHandler(const c4_Property& prop) override;
  void SetAt(int index, c4_Cursor src) override;
  // The viewer's cell (its handler's default where it has no value), as
  // the column's handler reads it, without going through the handler.
  bool GetCell(int index, int propId, c4_Bytes& out) override;
  int Takes() override;
  // A property the viewer does not present takes no write.
  bool TakesCell(int index, const c4_Property& prop) override;

  c4_CustomViewer& Viewer() const { return *_viewer; }

 private:
  c4_CustomViewer* _viewer;
  // Clear while the columns are being made (the row count reads 0 then, so
  // no values are filled in).
  bool _built;
};

class c4_CustomHandler : public c4_Handler {
 public:
  c4_CustomHandler(const c4_Property& prop, c4_CustomSeq& seq);
  ~c4_CustomHandler() override;

  int ValueSize(int index) override;
  const void* GetValue(int index, int* length) override;
  void SetValue(int index, const c4_Bytes& value) override;
  void InsertValues(int index, const c4_Bytes& value, int count) override;
  void RemoveValues(int index, int count) override;
  // The viewer's typed read; no value reads as the default does.
  void ReadTyped(int index, char type, c4_TypedCell& out) override;

 private:
  // This handler's column in the owning sequence.
  int Column() const;

  c4_CustomSeq& _seq;
};

#endif  // VARNEL_ENGINE_DERIVED_CUSTOM_H
