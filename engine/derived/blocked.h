// Blocked views: one long sequence of rows kept as many small subviews, so
// that inserting or removing a row moves at most a block's worth of values
// instead of a whole column.
//
// The base view holds the blocks in its subview property "_B". This is a
// storage layout: when the base is a stored view, it is what the datafile
// holds, and it must read back the same in every later version. Its rows
// 0 .. n-1 are data blocks 0 .. n-1 (n >= 1), row n the separator block,
// whose row i is the row between data blocks i and i+1; the layout is in
// docs/datafile.md ("Blocks").
//
// Presented order: the rows of block 0, separator 0, the rows of block 1,
// separator 1, ..., the rows of block n-1. Every block has the properties
// of data block 0, which are the ones presented. The layout adds no bytes
// of its own: blocks are ordinary subviews, so byte order and encodings are
// those of any stored view.
//
// The viewer keeps one number per data block, offsets[i]: the presented
// position just after block i (the position of separator i, or the row
// count for the last block). Invariant, checked by Validate:
//
//   offsets[i] = (rows of blocks 0 .. i) + i,   base rows = n + 1,
//   separator block rows = n - 1.
//
// Blocks split when an insertion leaves one with more than 1000 rows (in
// steps of 1001 rows from the end while it has 2000 or more), and merge with
// a neighbour when a removal leaves one with fewer than 500.
//
// Changes made to the base or its blocks other than through the viewer are
// not followed. They never make the viewer read or write outside the views:
// a cell that the offsets place outside its block has no value and takes no
// write, and a change first checks the blocks it works on and recomputes the
// offsets when they disagree. A base whose blocks do not form the layout
// above (a separator block of the wrong size, "_B" not a subview property,
// more rows than a view can present) is refused: the viewer presents no
// rows, takes no changes and leaves the base alone.

#ifndef VARNEL_ENGINE_DERIVED_BLOCKED_H
#define VARNEL_ENGINE_DERIVED_BLOCKED_H

#include "engine/derived/custom.h"

class c4_BlockedViewer : public c4_CustomViewer {
 public:
  // An empty base (or one of a single row) becomes one empty data block and
  // an empty separator block.
  explicit c4_BlockedViewer(const c4_View& base);
  ~c4_BlockedViewer() override;

  c4_View GetStructure() override;
  int RowCount() override;
  bool GetCellAt(int row, int column, c4_Bytes& out) override;
  bool SetCellAt(int row, int column, const c4_Bytes& value) override;
  bool InsertAt(int position, c4_Cursor row, int count) override;
  bool RemoveAt(int position, int count) override;
  // Nothing when refused; rows when the base takes them (blocks are split
  // and merged by inserting and removing base rows).
  int Takes() override;
  bool TakesCell(int row, int column) override;

  // Whether base holds the block layout (an empty or one-row base counts:
  // the viewer sets it up). Reads every block's row count.
  static bool IsBlockLayout(const c4_View& base);
  // Whether this viewer refused its base (or found it damaged later).
  bool Refused() const { return _refused; }

  // Block size thresholds.
  static const int kSplitAbove = 1000;   // a block above this is split...
  static const int kAppendKeep = 999;    // ...keeping this many when appending
  static const int kBulkSplitAt = 2000;  // split repeatedly while this big...
  static const int kBulkTail = 1002;     // ...at the size less this
  static const int kRefillAbove = 500;   // a separator is refilled from a next block above this
  static const int kMergeBelow = 500;    // a block below this is merged

 private:
  int NumBlocks() const { return _offsets.GetSize(); }
  // Rows of data block i by the offsets.
  int BlockRows(int i) const;
  // Data block i, or the separator block for i = NumBlocks().
  c4_View Block(int i) const;
  c4_View Separators() const { return Block(NumBlocks()); }

  // The block holding presented position pos; pos becomes the offset in it
  // (the block's size for its separator).
  int FindBlock(int& pos) const;
  // Points the cache at the block holding presented row row.
  void LoadBlock(int row);
  // Forgets the cache when it holds block i or a later one.
  void ClearLast(int i);
  // The row at offset k of block i becomes a separator; the rows after it
  // form a new block i+1.
  void SplitBlock(int i, int k);
  // Block i, separator i and block i+1 become block i.
  void MergeBlocks(int i);

  // Recomputes the offsets from the base; refuses the base (and answers
  // false) when it is not a block layout.
  bool Rebuild();
  // Whether the base still has n + 1 rows, the separator block n - 1, and
  // blocks first .. last (clipped to the data blocks) the rows the offsets
  // give them.
  bool InStep(int first, int last) const;
  // InStep, recomputing the offsets when it fails; false when the base
  // turned out to be no block layout.
  bool Resync(int first, int last);
  // Whether the offsets agree with every block (reads them all).
  bool Agrees() const;
  // Checks the offsets invariant; changes nothing.
  void Validate() const;
  void Refuse();

  // One cell of a block, looked up by the presented property.
  bool ReadCell(const c4_View& block, int row, int column, c4_Bytes& out) const;
  void WriteCell(c4_View& block, int row, int column, const c4_Bytes& value) const;

  c4_View _base;
  c4_ViewProp _pBlock;
  c4_DWordArray _offsets;
  int _cacheFirst;   // presented position of the cached block's row 0
  int _cacheLimit;   // presented position after the cached rows (-1: none)
  int _cacheNumber;  // cached block (NumBlocks(): separators; -1: none)
  c4_View _cacheBlock;
  c4_View _structure;
  bool _refused;
};

#endif  // VARNEL_ENGINE_DERIVED_BLOCKED_H
