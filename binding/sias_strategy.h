// SiasStrategy: a strategy whose medium is one bytes cell of another storage
// (storage in storage): the value of a bytes property in one row of one view.
//
// It reads and writes the value at a current position and grows it as
// writes pass its end. Memo channels are built on it (memo_channel.h), and
// being a complete strategy it can also carry a storage of its own.
//
// When the outer storage's datafile is mapped and the value lies in one
// piece inside that map, the value's address is borrowed as this strategy's
// image (_mapStart, _mapLength), so that the columns of a storage carried in
// the cell read straight from the outer map. ReadAt itself never reads the
// borrowed image: a commit of the outer storage may unmap or reuse it
// without telling this strategy, while the outer storage's own columns are
// always told (they let go of the map first). Reads therefore go through
// the cell, which serves the same mapped bytes without a copy as long as
// they are current.
//
// A storage carried in the cell must be reopened after the outer storage
// commits, rolls back or loads: its columns may point into the old map.
//
// The cell is used from one thread at a time, like the outer storage.
#ifndef DOVRAN_BINDING_SIAS_STRATEGY_H
#define DOVRAN_BINDING_SIAS_STRATEGY_H

#include <cstdint>

#include "engine/storage.h"
#include "engine/strategy.h"
#include "engine/view.h"

namespace vnbind {

class SiasStrategy : public c4_Strategy {
 public:
  // The cell is memo of row `row` of `view`, a view of `storage`. The
  // strategy keeps its own handles on both, so the cell's engine objects
  // stay alive while it exists, whatever happens to the callers' handles.
  SiasStrategy(const c4_Storage& storage, const c4_View& view, const c4_Property& memo, int row);
  ~SiasStrategy() override;

  // Reads up to length bytes at position (-1: at the current position) and
  // advances the position past them; 0 at or past the end of the value, -1
  // for a position below -1.
  int ReadAt(int32_t position, void* buffer, int length) override;
  // Replaces the bytes at position (-1: at the current position), growing
  // the value to the end of the write, and advances the position. A write
  // that cannot be done (the row or the property is gone, the cell does not
  // hold bytes, the value would pass 2 GB) adds 1 to _failure.
  void WriteAt(int32_t position, const void* buffer, int length) override;
  // Grows the value to newSize when it is shorter (a longer value is not
  // cut), then takes a fresh look at the outer map, like a file strategy
  // that remaps after a commit.
  void Sync(int32_t newSize) override;
  // Forgets the borrowed image; reads are unaffected.
  void Remap() override;
  // The medium's size: the current size of the value.
  int32_t StoreSize() override;

  // The current position within the value (a medium position, so the data
  // offset of a carried datafile does not apply).
  void SetPosition(int32_t position) { _position = position; }
  int32_t Position() const { return _position; }

  // The current size of the value: 0 when the row or the property is gone.
  int32_t CellSize() const;
  // Empties the value (and forgets the image, which showed the old one);
  // false when the cell cannot be written.
  bool Truncate();

  // Whether the row still exists and its cell holds bytes that can be
  // read (any type but a subview) or written (bytes and text cells).
  bool CellReadable() const;
  bool CellWritable() const;
  // The type letter of the memo property's column in the view, or 0 when
  // the view has no such column.
  char ColumnType() const;

  // The outer storage.
  const c4_Storage& Storage() const { return _storage; }

 private:
  SiasStrategy(const SiasStrategy&) = delete;
  SiasStrategy& operator=(const SiasStrategy&) = delete;

  c4_BytesRef Cell() const;
  bool RowExists() const;
  // Takes the value's address as the image when it lies in one piece inside
  // the outer storage's map; otherwise there is no image.
  void BorrowImage();

  c4_Storage _storage;
  c4_View _view;
  c4_BytesProp _memo;
  int _row;
  int32_t _position;
};

}  // namespace vnbind

#endif  // DOVRAN_BINDING_SIAS_STRATEGY_H
