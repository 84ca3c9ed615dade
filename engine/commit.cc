// The commit context: the two passes that write a storage's changed columns
// into free space and switch the datafile to the new state with one mark.
//
// The layout of a datafile of length E, with its header mark at 0 and its
// skip and commit marks at E - 16 and E - 8, is in docs/datafile.md.
//
// A commit that cannot fit its columns into free space inside the datafile
// extends it to a new end L + 16 and leaves a growth head at the old end E.
// L lies after the last column and no earlier than 16 bytes before the end
// of the medium: the new marks always end it. L is a multiple of 8 in the
// medium, so that no mark straddles a sector.
// Crash safety rests on the order of the writes, one function of Run each:
//
//   1. a temporary skip mark at L + 8 (where the new commit mark will go)
//      that passes back over everything after E, then a sync: from here on
//      the file ends in a mark that leads the end-of-data scan to E, which
//      finds the previous state exactly as before the commit
//      (WriteTemporaryEnd);
//   2. the growth head at E, the final skip mark at L, every changed column
//      and the root walk, all into space the previous state does not use
//      (WriteNewState, the second pass);
//   3. a sync, then the commit mark at L + 8 over the temporary skip mark:
//      the one write that switches to the new state (WriteCommitMark);
//   4. a sync, the header rewrite (its first four bytes never change), and a
//      final sync (RewriteHeader).
//
// Before them the first pass (AllocatePass) has chosen every position, and
// PlaceTail has put L. A commit that fits inside the datafile writes its
// columns into free ranges, syncs, and overwrites the commit mark at E - 8
// in place.
//
// A commit that fails leaves everything as it was: the storage's
// free-space map (the passes allocate in a copy), and every column (they
// are pointed at their new locations only once the commit mark is on the
// medium, so a column never points at bytes that may not have been
// written). Bytes a failed commit left after the datafile's end are its
// own scratch, reused by the next commit, whose tail marks then end the
// medium. Only a failure after the commit mark was written leaves the
// outcome open: the map then covers both states.

#include <algorithm>
#include <cstring>

#include "engine/aside.h"
#include "engine/check.h"
#include "engine/column.h"
#include "engine/handler.h"
#include "engine/marks.h"
#include "engine/persist.h"
#include "engine/strategy.h"

namespace {

using namespace c4_Marks;

const int kHeaderSize = 8;       // header mark at datafile position 0
const int kTailSize = 16;        // skip mark and commit mark
const int kGrowthSize = 8;       // growth head at the previous end
const int32_t kEmptyLimit = 11;  // header plus the 3-byte walk of an empty storage
const int kStageRoom = 11;       // staged bytes move out below this much room

}  // namespace

c4_CommitContext::c4_CommitContext(c4_Strategy& strategy, bool fullScan, c4_StorageMode mode,
                                   c4_AsideLog* aside, c4_Allocator* space)
    : _strategy(strategy),
      _walk(nullptr),
      _aside(aside),
      _space(nullptr),
      _callerSpace(space),
      _tempSpace(nullptr),
      _nextSpace(nullptr),
      _firstPass(true),
      _fullScan(fullScan),
      _mode(mode),
      _nextPosIndex(0),
      _curr(_buffer),
      _limit(_buffer + sizeof _buffer),
      _knownEnd(-1),
      _appendOnly(mode == kModeExtend),
      _nextHandedOver(false),
      _newEnd(-1),
      _scratchEnd(-1),
      _switchWritten(false),
      _lastPosition(0) {
  // The passes allocate in a copy of the caller's map (taken when Run
  // starts), which keeps describing the current state until the commit
  // succeeds.
  _space = _tempSpace = new c4_Allocator;
  if (_mode == kModeReadWrite) {
    _nextSpace = new c4_Allocator;
    _nextSpace->Reset(1);
  } else {
    _nextSpace = _space;
  }
}

c4_CommitContext::~c4_CommitContext() {
  if (_nextSpace != _space && !_nextHandedOver) delete _nextSpace;
  delete _tempSpace;
}

bool c4_CommitContext::Failed() const { return _strategy._failure != 0; }

bool c4_CommitContext::CheckPass(PassStep step, const Ends& ends) const {
#ifdef VARNEL_CHECKS
  const int32_t end = ends.dataEnd;
  const int32_t skipMark = ends.skipMark;
  // With a log nothing goes to the datafile: the walk refers to entries.
  if (_aside != nullptr) return true;
  const int n = _newPositions.GetSize();
  VARNEL_ASSERT((n & 1) == 0 && (size_t)n == 2 * _taken.size());
  VARNEL_ASSERT(_walk == nullptr && _curr == _buffer);
  VARNEL_ASSERT(_space->Validate(1, c4_Allocator::kMaxPos));
  VARNEL_ASSERT(_nextSpace->Validate(1, c4_Allocator::kMaxPos));

  if (step == kAllocated) {
    VARNEL_ASSERT(_firstPass && _nextPosIndex == 0 && _placements.empty());
    // Where the first pass put the changed columns: after the header,
    // clear of the current tail marks and of the growth head's place, past
    // the datafile when nothing inside may be reused, one after the other
    // from the header on in a stream save; and over no other column, saved
    // or kept (the unchanged columns of a damaged datafile may overlap
    // each other).
    struct Range {
      int32_t position, size;
      bool taken;
    };
    std::vector<Range> ranges;
    int64_t next = kHeaderSize;
    for (int k = 0; 2 * k < n; ++k) {
      const int32_t position = _newPositions.GetAt(2 * k);
      const int32_t size = _newPositions.GetAt(2 * k + 1);
      if (size <= 0 || position <= 0) continue;
      const int64_t stop = (int64_t)position + size;
      if (_taken[k]) {
        VARNEL_ASSERT(position >= kHeaderSize);
        if (end > 0) VARNEL_ASSERT(position >= end + kGrowthSize || stop <= end - kTailSize);
        if (_appendOnly && end > 0) VARNEL_ASSERT(position >= end + kGrowthSize);
        if (_fullScan) {
          VARNEL_ASSERT(position == next);
          next = stop;
        }
      }
      ranges.push_back({position, size, _taken[k]});
    }
    for (int k = 0; k + 1 < _kept.GetSize(); k += 2)
      ranges.push_back({_kept.GetAt(k), _kept.GetAt(k + 1), false});
    std::sort(ranges.begin(), ranges.end(),
              [](const Range& a, const Range& b) { return a.position < b.position; });
    int64_t endAll = 0, endTaken = 0;
    for (const Range& r : ranges) {
      VARNEL_ASSERT(r.position >= (r.taken ? endAll : endTaken));
      const int64_t stop = (int64_t)r.position + r.size;
      endAll = std::max(endAll, stop);
      if (r.taken) endTaken = std::max(endTaken, stop);
    }
    return true;
  }

  VARNEL_ASSERT(!_firstPass);
  // The new tail marks follow every column, and overwrite the current ones
  // only when the commit stays inside the datafile.
  VARNEL_ASSERT(skipMark >= kHeaderSize);
  VARNEL_ASSERT(end == 0 || skipMark == end - kTailSize || skipMark >= end + kGrowthSize);
  for (int k = 0; 2 * k < n; ++k) {
    const int32_t position = _newPositions.GetAt(2 * k);
    const int32_t size = _newPositions.GetAt(2 * k + 1);
    VARNEL_ASSERT(size <= 0 || position <= 0 || (int64_t)position + size <= skipMark);
  }
  for (int k = 0; k + 1 < _kept.GetSize(); k += 2)
    VARNEL_ASSERT((int64_t)_kept.GetAt(k) + _kept.GetAt(k + 1) <= skipMark);
  if (step == kWritten) {
    // The second pass used every position of the first, in order, unless
    // it stopped at a failure.
    VARNEL_ASSERT(Failed() || _nextPosIndex == n);
    for (const Placement& p : _placements)
      VARNEL_ASSERT(p.size <= 0 || p.position <= 0 ||
                    (p.position >= kHeaderSize && (int64_t)p.position + p.size <= skipMark));
  } else {
    VARNEL_ASSERT(_nextPosIndex == 0 && _placements.empty());
  }
#else
  (void)step;
  (void)ends;
#endif
  return true;
}

void c4_CommitContext::WriteMark(int32_t position, const uint8_t* mark) {
  _strategy.WriteAt(position, mark, kSize);
}

void c4_CommitContext::FlushWalk() {
  const int n = (int)(_curr - _buffer);
  if (_walk != nullptr && n > 0) {
    const int32_t at = _walk->ColSize();
    _walk->InsertRange(at, n, false);
    _walk->WriteRange(at, c4_Bytes(_buffer, n));
  }
  _curr = _buffer;
}

c4_Column* c4_CommitContext::SetWalk(c4_Column* column) {
  FlushWalk();
  c4_Column* previous = _walk;
  _walk = column;
  return previous;
}

void c4_CommitContext::StoreNumber(int32_t value) {
  if (_walk == nullptr) return;
  if (_limit - _curr < kStageRoom) FlushWalk();
  c4_Column::EncodeNumber(_curr, value);
}

void c4_CommitContext::WriteBytes(const void* buffer, int length) {
  if (_walk == nullptr || length <= 0) return;
  if (length <= _limit - _curr) {
    memcpy(_curr, buffer, (size_t)length);
    _curr += length;
    return;
  }
  FlushWalk();
  const int32_t at = _walk->ColSize();
  _walk->InsertRange(at, length, false);
  _walk->WriteRange(at, c4_Bytes(buffer, length));
}

void c4_CommitContext::SaveSequence(c4_HandlerSeq& sequence, bool withDescription) {
  StoreNumber(0);
  if (withDescription) {
    const char* description = sequence.Description();
    const int n = description != nullptr ? (int)strlen(description) : 0;
    StoreNumber(n);
    WriteBytes(description, n);
  }
  const int rows = sequence.RowCount();
  StoreNumber(rows);
  if (rows > 0) {
    // Handlers of properties beyond the definition live in memory only.
    const int fields = sequence.NumFields();
    for (int i = 0; i < fields; ++i) sequence.NthHandler(i).SaveTo(*this);
  }
}

bool c4_CommitContext::SaveColumn(c4_Column& column) {
  // A column whose bytes live in an aside log entry is not in the datafile:
  // a commit to the datafile writes it out.
  const bool changed =
      column.IsDirty() || _fullScan || (_aside == nullptr && column.Position() < 0);
  const int32_t size = column.ColSize();
  StoreNumber(size);
  if (size <= 0) return changed;

  int32_t position = column.Position();
  if (_aside != nullptr) {
    // The log records a changed column and the walk refers to its entry;
    // an unchanged column keeps its position.
    if (changed) position = _aside->Record(column);
  } else if (_firstPass) {
    if (changed) position = _space->TakeSpace(size);
    // Copy-on-write: a changed column goes where the current state keeps
    // nothing.
    VARNEL_ASSERT(!changed || position < 0 || _callerSpace == nullptr ||
                  _callerSpace->IsFree(position, size));
    if (position > 0) _nextSpace->MarkUsed(position, size);
    _newPositions.Append(position);
    _newPositions.Append(size);
    VARNEL_CHECKS_ONLY(_taken.push_back(changed);)
  } else {
    // Both passes must see the same columns in the same order; a handler
    // that breaks this would make columns overwrite each other, so the
    // commit stops instead.
    const bool inStep = _nextPosIndex + 1 < _newPositions.GetSize() &&
                        _newPositions.GetAt(_nextPosIndex + 1) == size;
    VARNEL_ASSERT(inStep);
    if (!inStep) {
      if (_strategy._failure == 0) _strategy._failure = -1;
      StoreNumber(position);
      return changed;
    }
    position = _newPositions.GetAt(_nextPosIndex);
    _nextPosIndex += 2;
    if (changed && !Failed()) column.WriteTo(_strategy, position);
    // The column shows its new location at once (handlers look at its dirty
    // state later in the pass), but keeps its bytes in memory until the new
    // state is on the medium, so that a failed commit can move it back.
    if (!_fullScan && !Failed()) {
      _placements.push_back({&column, position, size, column.Position(), column.IsDirty()});
      column.MoveLocation(position, false);
    }
    _lastPosition = position;
  }
  StoreNumber(position);
  return changed;
}

// A column changed again after it was saved (it is dirty, or was moved
// elsewhere) keeps what it holds.
void c4_CommitContext::PlaceColumns() {
  for (const Placement& p : _placements) {
    if (!p.column->IsDirty() && p.column->Position() == p.position)
      p.column->AssignLocation(p.position, p.size);
  }
  _placements.clear();
}

void c4_CommitContext::UnplaceColumns() {
  for (auto p = _placements.rbegin(); p != _placements.rend(); ++p) {
    if (!p->column->IsDirty() && p->column->Position() == p->position)
      p->column->MoveLocation(p->oldPosition, p->wasDirty);
  }
  _placements.clear();
}

void c4_CommitContext::KeepColumn(const c4_Column& column) {
  // The next state's map knows only what the first pass marks.
  if (_aside == nullptr && _firstPass && column.Position() > 0 && column.ColSize() > 0) {
    _nextSpace->MarkUsed(column.Position(), column.ColSize());
    VARNEL_CHECKS_ONLY(_kept.Append(column.Position()); _kept.Append(column.ColSize());)
  }
}

bool c4_CommitContext::Prepare(Ends& ends) {
  const int32_t size = _strategy.StoreSize();
  if (Failed()) return false;
  if (_callerSpace != nullptr) _space->CopyFrom(*_callerSpace);

  if (!_fullScan) {
    ends.mediumEnd = size - _strategy._dataOffset;
    ends.dataEnd = _knownEnd >= 0 ? _knownEnd : ends.mediumEnd;
    if (ends.dataEnd < 0) ends.dataEnd = 0;
  }
  const int32_t end = ends.dataEnd;
  const int32_t mediumEnd = ends.mediumEnd;

  // The medium's bytes after the datafile from here on stay as they are.
  int32_t keepFrom = end;
  if (_scratchEnd > end) keepFrom = _scratchEnd < mediumEnd ? _scratchEnd : mediumEnd;
  ends.scratchOnly = keepFrom >= mediumEnd;

  if (_aside == nullptr) {
    if (_mode != kModeReadWrite) _space->Reset(1);
    const int maps = _nextSpace != _space ? 2 : 1;
    for (int i = 0; i < maps; ++i) {
      c4_Allocator* map = i == 0 ? _space : _nextSpace;
      if (_appendOnly && end > 1) map->MarkUsed(1, end - 1);
      map->MarkUsed(1, kHeaderSize - 1);
      if (end > 0) {
        map->MarkUsed(end - kTailSize, kTailSize);
        map->MarkUsed(end, kGrowthSize);
      }
      // Bytes after the datafile (left by an interrupted commit, or
      // appended by others) stay where they are: the new tail marks go
      // after them, so that the scan from the end of the medium meets the
      // new marks first. Only this storage's own scratch is reused.
      if (mediumEnd > keepFrom) map->MarkUsed(keepFrom, mediumEnd - keepFrom);
    }
  }
  return true;
}

bool c4_CommitContext::AllocatePass(c4_HandlerSeq& root, c4_Column& walk, c4_Bytes& newWalk,
                                    Ends& ends) {
  _firstPass = true;
  SetWalk(&walk);
  SaveSequence(root, true);
  SetWalk(nullptr);
  // The walk's own location goes nowhere but the commit mark (or, with a
  // log, into an entry of its own).
  if (_aside == nullptr) SaveColumn(walk);
  walk.ReadRange(0, walk.ColSize(), newWalk, true);

  ends.usedLimit = _nextSpace->UsedLimit();
  if (ends.usedLimit < 0 ||
      (int64_t)ends.usedLimit + kSize + kTailSize + _strategy._dataOffset > c4_Allocator::kMaxPos) {
    // The image would pass the signed 32-bit range.
    _strategy._failure = -1;
    return false;
  }
  VARNEL_ASSERT(CheckPass(kAllocated, ends));
  _firstPass = false;
  return true;
}

void c4_CommitContext::PlaceTail(Ends& ends) {
  const int32_t end = ends.dataEnd;
  ends.inPlace = end == ends.usedLimit - kGrowthSize;
  if (ends.inPlace) {
    _space->MarkFree(end, kGrowthSize);
    if (_nextSpace != _space) _nextSpace->MarkFree(end, kGrowthSize);
    ends.skipMark = end - kTailSize;
  } else {
    // The new tail marks end the medium: scratch reused below them must not
    // leave an older mark after them.
    int32_t tail = ends.usedLimit;
    if (ends.mediumEnd - kTailSize > tail) tail = ends.mediumEnd - kTailSize;
    // In a medium the marks start at a multiple of their size, so that
    // none crosses a sector or block boundary: a power loss or a full disk
    // in the middle of writing one cannot leave part of it at the end. (A
    // stream gets its bytes one after the other.)
    const int32_t misaligned = (int32_t)(((int64_t)_strategy._dataOffset + tail) % kSize);
    if (!_fullScan && misaligned != 0) tail += kSize - misaligned;
    ends.tail = tail;
    ends.skipMark = end < tail ? tail : end;
  }
  ends.commitMark = ends.skipMark + kSize;
  ends.newEnd = ends.skipMark + kTailSize;
}

bool c4_CommitContext::WriteTemporaryEnd(const Ends& ends) {
  if (_fullScan || ends.inPlace || ends.dataEnd >= ends.tail) return true;
  // What this commit writes after the datafile is scratch until the commit
  // mark switches to it.
  if (ends.scratchOnly && ends.tail + kTailSize > _scratchEnd) _scratchEnd = ends.tail + kTailSize;
  // Until the new commit mark replaces it, this mark leads the scan back
  // over everything after the current end.
  uint8_t mark[kSize];
  MakeSkip(mark, ends.tail + kSize - ends.dataEnd);
  WriteMark(ends.tail + kSize, mark);
  _strategy.Sync(0);
  return !Failed();
}

int32_t c4_CommitContext::WriteNewState(c4_HandlerSeq& root, c4_Column& walk, const Ends& ends) {
  uint8_t mark[kSize];
  if (!ends.inPlace) {
    MakeHead(mark, _strategy._swapped, ends.dataEnd > 0 ? kGrowthTag : kHeaderTag,
             ends.tail - ends.dataEnd + kTailSize);
    WriteMark(ends.dataEnd, mark);
    if (!_fullScan) {
      MakeSkip(mark, ends.skipMark);
      WriteMark(ends.skipMark, mark);
    }
  }
  _space->MarkUsed(ends.skipMark, kTailSize);
  if (_nextSpace != _space) _nextSpace->MarkUsed(ends.skipMark, kTailSize);
  VARNEL_ASSERT(CheckPass(kMarked, ends));

  // The second pass. No walk is set at the top level; the handlers' own
  // walk columns come out as in the first pass.
  _nextPosIndex = 0;
  SaveSequence(root, true);
  SaveColumn(walk);
  VARNEL_ASSERT(CheckPass(kWritten, ends));
  return _lastPosition;
}

void c4_CommitContext::EndStream(const c4_Column& walk, const Ends& ends) {
  uint8_t mark[kSize];
  const int32_t at = _strategy.StoreSize() - _strategy._dataOffset;
  MakeSkip(mark, ends.usedLimit);
  WriteMark(at, mark);
  MakeCommit(mark, ends.usedLimit - walk.ColSize(), walk.ColSize());
  WriteMark(at + kSize, mark);
  _newEnd = at + kTailSize;
}

bool c4_CommitContext::WriteCommitMark(const c4_Column& walk, int32_t walkPosition,
                                       c4_Allocator** spaceSlot, const Ends& ends) {
  if (walkPosition <= 0 || Failed()) {
    UnplaceColumns();
    return false;
  }
  _strategy.Sync(0);
  if (Failed()) {
    UnplaceColumns();
    return false;
  }
  // Loads by other storages wait while the commit mark is written.
  if (!_strategy.BeginSwitch()) {
    if (!Failed()) _strategy._failure = -1;
    UnplaceColumns();
    return false;
  }
  uint8_t mark[kSize];
  MakeCommit(mark, walkPosition, walk.ColSize());
  WriteMark(ends.commitMark, mark);
  _strategy.EndSwitch();
  // From here on the datafile may show the new state, and what this commit
  // wrote after the old end is no scratch any more.
  _switchWritten = true;
  _scratchEnd = -1;
  _strategy.Sync(0);
  if (Failed()) {
    // Whether the new state reached the medium is unknown: the map that
    // covers both states replaces the caller's, and the columns keep their
    // bytes in memory for the next commit to write again.
    KeepBothStates(spaceSlot);
    UnplaceColumns();
    return false;
  }
  PlaceColumns();
  return true;
}

bool c4_CommitContext::RewriteHeader(c4_HandlerSeq& root, c4_Allocator** spaceSlot,
                                     const Ends& ends) {
  if (_mode == kModeReadWrite || ends.dataEnd == 0) {
    uint8_t mark[kSize];
    MakeHead(mark, _strategy._swapped, kHeaderTag, ends.newEnd);
    // A commit that keeps the datafile's length leaves the header as it is.
    uint8_t old[kSize];
    if (ends.dataEnd == 0 || _strategy.ReadAt(0, old, kSize) != kSize ||
        memcmp(old, mark, kSize) != 0)
      WriteMark(0, mark);
  }

  // The image is about to be replaced: no column may keep pointing into it.
  if (_strategy._mapStart != nullptr) root.ReleaseAllColumns();
  _strategy.Sync(ends.newEnd);

  if (Failed()) {
    // The new state is on the medium; what failed is the header rewrite or
    // the remap. The map covers both states, as above.
    KeepBothStates(spaceSlot);
    return false;
  }
  return true;
}

void c4_CommitContext::KeepBothStates(c4_Allocator** spaceSlot) {
  if (spaceSlot != nullptr && *spaceSlot != nullptr) (*spaceSlot)->CopyFrom(*_space);
}

void c4_CommitContext::Run(c4_HandlerSeq& root, c4_Allocator** spaceSlot, c4_Bytes& rootWalk) {
  Ends ends;
  if (!Prepare(ends)) return;
  c4_Column walk(root.Persist());
  c4_Bytes newWalk;
  if (!AllocatePass(root, walk, newWalk, ends)) return;
  bool changed = _fullScan || newWalk != rootWalk;

  if (_aside != nullptr) {
    // Nothing is written to the datafile: a changed root walk becomes the
    // log's last entry, which is where loads take it from.
    _aside->RecordRoot(walk, changed);
    rootWalk = newWalk;
    return;
  }
  if (!_fullScan && ends.usedLimit <= kEmptyLimit) {
    // An empty storage is never written.
    _space->Reset(1);
    if (_nextSpace != _space) _nextSpace->Reset(1);
    changed = false;
  }
  if (!changed) {
    rootWalk = newWalk;
    return;
  }

  PlaceTail(ends);
  if (!WriteTemporaryEnd(ends)) return;
  const int32_t walkPosition = WriteNewState(root, walk, ends);
  if (_fullScan) {
    EndStream(walk, ends);
    return;
  }
  if (!WriteCommitMark(walk, walkPosition, spaceSlot, ends)) return;
  if (!RewriteHeader(root, spaceSlot, ends)) return;

  rootWalk = newWalk;
  _newEnd = ends.newEnd;
  if (spaceSlot != nullptr && _nextSpace != _space) {
    delete *spaceSlot;
    *spaceSlot = _nextSpace;
    _nextHandedOver = true;
  }
}
