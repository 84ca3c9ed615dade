// Format handlers of the Varnel engine: the handlers that hold the values of
// one property of one stored sequence in columns, read their column layout
// from a structure walk, and write it back through a commit context.
//
// The walk entries of each handler and what its columns hold are in
// docs/datafile.md ("Walks").
//
// Loading never trusts a walk: a location, size or count that does not fit
// damages the cursor (or, for parsing that happens later, marks the
// datafile damaged) and leaves the handler empty.

#ifndef VARNEL_ENGINE_FORMAT_H
#define VARNEL_ENGINE_FORMAT_H

#include <cstring>

#include "engine/column.h"
#include "engine/handler.h"
#include "engine/typedcell.h"

class c4_FormatHandler : public c4_Handler {
 public:
  c4_FormatHandler(const c4_Property& prop, c4_HandlerSeq& owner);

  c4_HandlerSeq& Owner() const { return _owner; }
  bool IsStored() const override;

 protected:
  c4_Persistence* Persist() const;

 private:
  c4_HandlerSeq& _owner;
};

// c4_FormatX: 32-bit integers (I), and the base of L, F and D, in one packed
// integer column.
class c4_FormatX : public c4_FormatHandler {
 public:
  c4_FormatX(const c4_Property& prop, c4_HandlerSeq& owner, int width = 4);

  void DefineLayout(int rows, c4_WalkCursor* walk) override;
  void SwapByteOrder() override;
  void SaveTo(c4_CommitContext& context) override;
  void DefineOldLayout(char type, c4_Persistence* persist) override;
  int ValueSize(int index) override;
  const void* GetValue(int index, int* length) override;
  void SetValue(int index, const c4_Bytes& value) override;
  void InsertValues(int index, const c4_Bytes& value, int count) override;
  void RemoveValues(int index, int count) override;
  void ReleaseColumns() override;
  // Numbers from the packed entry, without GetValue's item buffer. A class
  // derived from this one that presents its values another way must
  // override this as well.
  void ReadTyped(int index, char type, c4_TypedCell& out) override;
  // ReadTyped where the type reads the whole item (I and F of a 4-byte
  // item, L and D of an 8-byte one), straight from the entry; false for
  // other reads. Inline, for callers that read many stored numbers.
  bool ReadWholeItem(int index, char type, c4_TypedCell& out) {
    int width = _data.DataWidth();
    bool wide = type == 'L' || type == 'D';
    if ((!wide && type != 'I' && type != 'F') || width != (wide ? 8 : 4)) return false;
    int64_t entry = _data.GetItem64(index);
    int32_t narrow = (int32_t)entry;
    out.type = type;
    out.bytes = nullptr;
    out.size = 0;
    out.integer = type == 'I' ? narrow : type == 'L' ? entry : 0;
    out.real = 0;
    if (type == 'F') {
      float f;
      memcpy(&f, &narrow, sizeof f);
      out.real = f;
    } else if (type == 'D') {
      memcpy(&out.real, &entry, sizeof out.real);
    }
    return true;
  }

  static int DoCompare(const c4_Bytes& a, const c4_Bytes& b);

  c4_ColOfInts& Column() { return _data; }

 protected:
  // Brings the column's entry count to the owner's row count.
  void MatchRows();
  // DefineLayout of the 8-byte types (L and D).
  void DefineWideLayout(int rows, c4_WalkCursor* walk);

  c4_ColOfInts _data;
};

// c4_FormatL: 64-bit integers, always 8 bytes per row.
class c4_FormatL : public c4_FormatX {
 public:
  c4_FormatL(const c4_Property& prop, c4_HandlerSeq& owner);
  void DefineLayout(int rows, c4_WalkCursor* walk) override;
  static int DoCompare(const c4_Bytes& a, const c4_Bytes& b);
};

// c4_FormatF: 32-bit floats, stored by their bit pattern as integers (so 0.0
// takes no bytes).
class c4_FormatF : public c4_FormatX {
 public:
  c4_FormatF(const c4_Property& prop, c4_HandlerSeq& owner);
  static int DoCompare(const c4_Bytes& a, const c4_Bytes& b);
};

// c4_FormatD: doubles, always 8 bytes per row.
class c4_FormatD : public c4_FormatX {
 public:
  c4_FormatD(const c4_Property& prop, c4_HandlerSeq& owner);
  void DefineLayout(int rows, c4_WalkCursor* walk) override;
  static int DoCompare(const c4_Bytes& a, const c4_Bytes& b);
};

// c4_FormatB: byte strings (B, and memos). Small items lie back to back in
// the data column; items over the memo threshold get a column of their own.
// The offsets array (rows + 1 entries) locates inline items; the sizes column
// and the memo walk are what goes to the datafile and are rebuilt at commit.
//
// An item whose length changes moves every later offset. Rather than adding
// the change to all of them at once (which makes filling a column of
// existing rows quadratic), the handler keeps one pending shift: the entries
// from _shiftFrom on are _shiftBy short of their value. The next change
// moves the start of the pending shift to its own row, settling only the
// entries in between, so rows stored in order cost O(1) each.
class c4_FormatB : public c4_FormatHandler {
 public:
  c4_FormatB(const c4_Property& prop, c4_HandlerSeq& owner);
  ~c4_FormatB() override;

  void DefineLayout(int rows, c4_WalkCursor* walk) override;
  void SaveTo(c4_CommitContext& context) override;
  void DefineOldLayout(char type, c4_Persistence* persist) override;
  int ValueSize(int index) override;
  const void* GetValue(int index, int* length) override;
  void SetValue(int index, const c4_Bytes& value) override;
  void InsertValues(int index, const c4_Bytes& value, int count) override;
  void RemoveValues(int index, int count) override;
  c4_Column* MemoColumn(int index, bool create) override;
  void ReleaseColumns() override;

  static int DoCompare(const c4_Bytes& a, const c4_Bytes& b);

  // Whether an item of this length gets a column of its own at commit.
  bool ShouldBeMemo(int length) const;

  // The stored bytes of the items of rows [from, from + count): items[k]
  // and lengths[k] for row from + k (a text with its NUL, an empty item as
  // length 0). Items that lie in one piece of their column are pointed at
  // where they are; others are gathered into `gathered`. Valid until the
  // column changes or gathered is used again. The rows must exist.
  void GetItems(int from, int count, const uint8_t** items, int* lengths, c4_Bytes& gathered);

  // Tells the memory that the item of row index is about to be read: its
  // per-row entries, or with data the first bytes of the item itself (which
  // reads the row's entries, so they should have been asked for a while
  // before). Loads and builds nothing, changes nothing.
  void Prefetch(int index, bool data) const;

 protected:
  // The item of a row: its column, start and length.
  c4_Column* InlineSpan(int index, int32_t& start, int32_t& length);
  void StoreItem(int index, const c4_Bytes& value, bool ignoreMemo);

 private:
  // The per-row arrays of a loaded layout are built when the handler is
  // first used, not when the layout is read: opening a view reads no text
  // sizes until one of its text columns is needed. Every operation that
  // touches offsets or memos makes them ready first.
  void Ready() {
    if (_pendingRows >= 0) BuildPending();
  }
  void BuildPending();

  // Rows known to the per-row arrays (fewer while trailing rows are empty).
  int Rows() const { return _memos.GetSize(); }
  int32_t Offset(int index) const;
  // Writes the value of an existing offsets entry.
  void SetOffset(int index, int32_t value);
  // Every entry from index on grows by delta (which may be negative).
  void ShiftOffsets(int index, int32_t delta);
  // Makes the pending shift start at index, values unchanged.
  void MoveShift(int index);
  // Settles the pending shift into every entry.
  void SettleShift();
  // Leaves the offsets as the one entry 0, no shift pending.
  void ClearOffsets();
  struct MemoLink;
  static c4_Column* NewMemo(c4_Persistence* persist);
  static void DeleteMemo(c4_Column* memo);
  c4_Column* Memo(int index) const;
  // Gives a row without one a memo column made by NewMemo.
  void SetMemo(int index, c4_Column* memo);
  void ExtendOffsets(int entries);
  void FreeMemo(int index);
  // Frees every memo column and empties the memo entries.
  void FreeMemos();
  // Sizes gets the row count, offsets the running sums of sizes; no memos.
  // False when the sizes do not add up to the data.
  bool RebuildOffsets(int rows);
  // The offsets alone, from the sizes (memos stay as they are).
  bool BuildOffsets(int rows);
  bool ReadMemoWalk(int rows);
  // Drops every column back to an empty in-memory state: rows empty items.
  void Reset(int rows);
  // Extends memos and offsets (with empty items) to the owner's rows.
  void MatchRows();
  void LoadLegacyMemos(int rows, c4_Persistence* persist);
  void LoadLegacyBytes(int rows, c4_Persistence* persist);
  void LoadLegacyTexts(int rows, c4_Persistence* persist);

  c4_Column _data;
  c4_ColOfInts _sizeCol;
  c4_Column _memoCol;
  c4_DWordArray _offsets;
  c4_PtrArray _memos;
  // The non-null entries of _memos, linked through _memoList and counted:
  // commits and releases of a handler cost its memos, not its rows.
  MemoLink* _memoList;
  int _memoCount;
  // MemoColumn handed out a memo column since the last commit.
  bool _memosHandedOut;
  bool _recalc;
  // The pending shift of the offsets: entries at or after _shiftFrom hold
  // their value minus _shiftBy (modulo 2^32). None pending: _shiftBy is 0
  // and _shiftFrom is INT_MAX.
  int _shiftFrom;
  int32_t _shiftBy;
  // The row count of a loaded layout whose offsets are not built yet, or
  // -1.
  int _pendingRows;
  // While the offsets are not built, runs of items read in row order from
  // the first row on are found from the sizes as they go: the next row of
  // such a pass and its item's start, and the same for the last run read
  // (which a second reader of the same rows may ask for again). A row of
  // -1: no pass is going on.
  int _passRow;
  int32_t _passStart;
  int _lastRow;
  int32_t _lastStart;
  // Reads items [from, from + count) of such a pass; false when the rows
  // are not where a pass stands.
  bool PassItems(int from, int count, const uint8_t** items, int* lengths, c4_Bytes& gathered);
};

// c4_FormatS: texts, stored with their terminating NUL; an empty text is
// stored as no bytes and read as a single NUL.
class c4_FormatS : public c4_FormatB {
 public:
  c4_FormatS(const c4_Property& prop, c4_HandlerSeq& owner);

  int ValueSize(int index) override;
  const void* GetValue(int index, int* length) override;
  void SetValue(int index, const c4_Bytes& value) override;
  void InsertValues(int index, const c4_Bytes& value, int count) override;

  static int DoCompare(const c4_Bytes& a, const c4_Bytes& b);
};

// c4_FormatV: subviews. Each row holds a nested stored sequence (with one
// count), made on first need; the data column keeps the rows' sub-walks,
// which are parsed on first use.
class c4_FormatV : public c4_FormatHandler {
 public:
  c4_FormatV(const c4_Property& prop, c4_HandlerSeq& owner);
  ~c4_FormatV() override;

  void DefineLayout(int rows, c4_WalkCursor* walk) override;
  void SwapByteOrder() override;
  void SaveTo(c4_CommitContext& context) override;
  void DefineOldLayout(char type, c4_Persistence* persist) override;
  int ValueSize(int index) override;
  const void* GetValue(int index, int* length) override;
  void SetValue(int index, const c4_Bytes& value) override;
  void InsertValues(int index, const c4_Bytes& value, int count) override;
  void RemoveValues(int index, int count) override;
  void ReleaseColumns() override;
  bool SubviewExists(int index) const override;

  static int DoCompare(const c4_Bytes& a, const c4_Bytes& b);

 private:
  void SetUpSubviews();
  c4_HandlerSeq& SubSequence(int index);
  c4_HandlerSeq* At(int index) const;
  void ForgetSubview(int index);
  void ForgetAll();
  void ReplaceSubview(int index, c4_Sequence* source);
  void MatchRows();
  int Depth() const;

  c4_Column _data;
  c4_PtrArray _subSeqs;
  bool _inited;
};

#endif  // VARNEL_ENGINE_FORMAT_H
