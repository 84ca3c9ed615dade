// Datafile persistence of the Varnel engine: the free-space map, the
// persistence manager of one storage and the commit context.
//
// A datafile is self-locating (c4_Strategy::FindDataEnd finds it from the
// end of any file), keeps its whole structure in one root walk, and is
// committed copy-on-write: changed columns go to free space and one 8-byte
// commit mark at the end switches the file to the new state.

#ifndef VARNEL_ENGINE_PERSIST_H
#define VARNEL_ENGINE_PERSIST_H

#include <cstdint>
#include <vector>

#include "engine/check.h"
#include "engine/storage_mode.h"
#include "engine/values.h"

class c4_AsideLog;
class c4_Column;
class c4_HandlerSeq;
class c4_Storage;
class c4_Strategy;
class c4_Stream;

// c4_Allocator: the free-space map of a datafile, an ascending list of
// positions read as pairs [start, end) of free ranges:
//   entries 0, 1       the pair (0, 0), never merged with anything
//   entries 2 .. n-3   bounded free ranges, ascending, never adjacent
//   entries n-2, n-1   (limit, 2147483647): everything from limit on is free
// Only positions of 1 and above are managed.
class c4_Allocator : public c4_DWordArray {
 public:
  c4_Allocator();

  void Reset(int32_t first);
  int FindSlot(int32_t position) const;
  // First fit. Returns the position taken; when no range can hold length
  // bytes inside the 32-bit range the map overflows (UsedLimit() < 0) and
  // the result is -1.
  int32_t TakeSpace(int32_t length);
  void MarkUsed(int32_t position, int32_t length);
  void MarkFree(int32_t position, int32_t length);
  // Gives up the smallest free ranges; returns the bytes given up.
  int32_t DropSmallRanges(int goal, int highShift, int lowShift);
  // The end of the used space, or -1 once an allocation passed the 32-bit
  // range.
  int32_t UsedLimit() const;
  // The number of bounded free ranges, and their total length when asked.
  int FreeSummary(int32_t* bytes = nullptr) const;
  // Makes this map a copy of other; whether the two hold the same ranges.
  void CopyFrom(const c4_Allocator& other);
  bool SameAs(const c4_Allocator& other) const;
  // Whether [position, position + length) lies inside one free range.
  bool IsFree(int32_t position, int32_t length) const;
  // Checks (engine/check.h) the shape above: the pair (0, 0), bounded
  // ranges that are non-empty, ascending and never adjacent, and the final
  // range up to kMaxPos; and that every bounded range lies inside
  // [first, end), the part of the file that holds column bytes. Returns
  // true, so that it can stand inside VARNEL_ASSERT.
  bool Validate(int32_t first, int32_t end) const;

  // Unit tests check the exact entries.
  static const int32_t kMaxPos = 2147483647;

 private:
  void AddFreeRange(int i, int32_t from, int32_t to);

  bool _overflow;
};

// c4_Persistence: the persistence manager of one storage. It owns (or
// borrows) the strategy, holds the root sequence, the free-space map and
// the optional aside log; every stored sequence and column points to it.
class c4_Persistence {
 public:
  // mode: a c4_StorageMode.
  c4_Persistence(c4_Strategy& strategy, bool owned, int mode);
  ~c4_Persistence();

  c4_HandlerSeq* Root() const { return _root; }
  void SetRoot(c4_HandlerSeq* root) { _root = root; }
  c4_Strategy& Strategy() const { return _strategy; }
  c4_StorageMode Mode() const { return _mode; }

  // Reads the datafile's root walk and defines the root from it; true when
  // a datafile was found. A datafile that cannot be found leaves the root
  // empty (and a first commit appends one at the end of the medium); one
  // that is found but cannot be read completely is reported through
  // IsDamaged().
  bool LoadRoot();
  bool Commit(bool full);
  bool Rollback(bool full);

  // Attaching an aside storage: commits (other than full ones) then go to a
  // log in that storage instead of the datafile, and the storage shows the
  // datafile with the log laid over it. SetAside rolls back onto the log's
  // latest state; it refuses (false, nothing attached) when CheckAside
  // objects or when the log turns out damaged.
  enum AsideCheck {
    kAsideOk,
    kAsideTemporary,  // this storage has no medium: it could not reload
    kAsideSelf,       // the aside storage is this one
    kAsideCycle,      // the aside storage commits, directly or not, into this one
    kAsideTaken       // the aside storage holds the log of another storage
  };
  AsideCheck CheckAside(c4_Storage& aside) const;
  bool SetAside(c4_Storage& aside);
  c4_Storage* AsideStorage() const;

  // Returns the previous setting.
  bool AutoCommit(bool flag);
  // Called by the root sequence when it is destroyed.
  void RunAutoCommit();

  // The number of free ranges inside the datafile (and their total size),
  // or -1 without a free-space map (read-only and extend modes).
  int FreeSpace(int32_t* bytes = nullptr) const;
  // The free-space map itself, or null without one (read-only and extend
  // modes).
  const c4_Allocator* SpaceMap() const { return _space; }
  // Checks (engine/check.h) the free-space map: its shape, and the header
  // never free. With `exact` (after a load or a successful commit, when the
  // map describes the datafile and nothing else), no free range before the
  // final one reaches past the tail marks, and the final one starts no
  // later than the datafile's end. Returns true, for VARNEL_ASSERT.
  bool ValidateSpace(bool exact) const;

  // Column services. A column whose position refers to aside log entry id
  // reads its bytes at AsideOrigin(id) in the datafile (nothing when that is
  // 0), then ApplyAsideEdits replays the entry's edits on them.
  void MarkSpaceUsed(int32_t position, int32_t length);
  int32_t AsideOrigin(int32_t id) const;
  void ApplyAsideEdits(int32_t id, c4_Column& column);

  // Whether [position, position + length) lies inside the datafile's column
  // area, or, for a position below 0, whether it refers to an aside log
  // entry that holds exactly length bytes; a location that does not marks
  // the datafile damaged. Loaders check every location they read from a
  // walk before pointing a column there.
  bool CheckLocation(int32_t position, int32_t length);
  // CheckLocation for a location that a loader points a column at, which
  // also counts it: the columns of a datafile occupy bytes of their own, so
  // the locations one load accepts add up to no more than the bytes stored.
  // A damaged walk whose locations share bytes could otherwise describe
  // far more than the datafile holds (sub-walks that each describe the
  // same rows again, memo walks read once per column). The allowance is
  // twice the stored bytes: a column recorded in an aside log may also read
  // what it kept of its origin in the datafile. Beyond it the location is
  // refused and the datafile counts as damaged.
  bool AdmitLocation(int32_t position, int32_t length);

  // Whether a walk's row count is sane: one load admits at most 8 rows per
  // byte of the datafile (no column stores less than a bit per row unless
  // all its values are empty) plus kRowSlack, in total. Beyond that the
  // datafile counts as damaged and the loader takes no rows. Without this
  // a few damaged bytes could ask for billions of rows, which later
  // restructuring and commits would spell out in memory.
  bool AdmitRows(int32_t rows);
  static const int64_t kRowSlack = 1 << 24;
  // Whether a load may make this many more subview cells (rows times
  // subview columns): each takes at least one byte of its own on file (a
  // number in an older walk, a sub-walk of two bytes or more otherwise), so
  // one load admits at most one per stored byte. Row counts alone are
  // admitted generously (AdmitRows), but every subview cell becomes a
  // nested sequence when it is read or copied.
  bool AdmitSubviews(int64_t cells);

  // The datafile holds structure or locations that could not be read; what
  // could not be read is left empty. Loaders that find damage later (lazily
  // parsed subviews) report it through MarkDamaged().
  bool IsDamaged() const { return _damaged; }
  void MarkDamaged() { _damaged = true; }

  // The datafile's end as of the last load or commit, relative to its
  // header; 0 when there is no datafile yet.
  int32_t DataEnd() const { return _dataEnd; }
  // The bytes that the loaded walks can refer to: the datafile's, plus those
  // of an attached aside log.
  int64_t StoredBytes() const;

  // Reading the walk of an older-style datafile, which is one sequential
  // stream of numbers.
  int32_t ReadLegacyNumber();
  void ReadLegacyLocation(c4_Column& column);
  void ReadLegacyBytes(void* buffer, int length);

  // A new root holding the datafile read from the stream, or null when the
  // stream holds no complete, readable datafile.
  static c4_HandlerSeq* LoadFromStream(c4_Stream* stream);
  // Writes the whole database as one gap-free datafile in the root's byte
  // order; false when the stream refused bytes.
  static bool SaveToStream(c4_Stream* stream, c4_HandlerSeq& root);

 private:
  c4_Persistence(const c4_Persistence&) = delete;
  c4_Persistence& operator=(const c4_Persistence&) = delete;

  // The log registers itself with the manager of its aside storage.
  friend class c4_AsideLog;
  // Marks what the datafile's own state occupies, when the root walk comes
  // from elsewhere (an aside log) or is read.
  void MarkDatafileUsed();

  // Locates the datafile and its root walk; false when there is none (or
  // its walk location is impossible).
  bool FindRoot();
  // Copies the root walk at the location FindRoot recorded.
  bool ReadRootWalk();
  void LoadLegacyRoot();
  void EndLegacy();
  // Whether a legacy read can be served; false once the walk ran out.
  bool FillLegacy();

  c4_Allocator* _space;
  c4_Strategy& _strategy;
  c4_HandlerSeq* _root;
  c4_AsideLog* _aside;
  // The manager whose aside log lives in this storage, or null.
  c4_Persistence* _asideFor;
  c4_Bytes _rootWalk;
  bool _autoCommit;
  c4_StorageMode _mode;
  bool _owned;

  uint8_t* _legacyBuffer;
  const uint8_t* _legacyCursor;
  const uint8_t* _legacyLimit;
  int32_t _legacySeek;

  int32_t _dataEnd;
  // Column bytes lie in [8, _columnEnd): before the tail marks, or up to the
  // data end in an older-style datafile.
  int32_t _columnEnd;
  // The bytes from the data end up to here were left on the medium by this
  // manager's own failed commits, which did not switch the datafile to a
  // new state: the next commit may reuse them. Equal to _dataEnd when there
  // are none.
  int32_t _scratchEnd;
  bool _damaged;
  // Rows, subview cells and located bytes admitted from walks since the
  // last load.
  int64_t _rowsAdmitted;
  int64_t _subviewsAdmitted;
  int64_t _bytesAdmitted;
  // A commit is running: it allocates in a copy of the map taken when it
  // started, so no location may become known meanwhile.
  bool _committing;
};

// c4_CommitContext: one commit or stream-save pass pair over the root
// sequence. The first pass allocates space for changed columns and builds
// the root walk; the second writes the columns where the first pass put
// them. Handlers call SaveColumn for the same columns in the same order in
// both passes.
class c4_CommitContext {
 public:
  c4_CommitContext(c4_Strategy& strategy, bool fullScan, c4_StorageMode mode, c4_AsideLog* aside,
                   c4_Allocator* space);
  ~c4_CommitContext();

  // The current datafile end relative to its header, when the caller knows
  // it better than the medium's size (a medium may hold bytes after it).
  void SetDataEnd(int32_t end) { _knownEnd = end; }
  // Never reuse space inside the existing datafile (extend mode, or a
  // datafile that could not be read completely).
  void SetAppendOnly(bool flag) { _appendOnly = flag; }
  // The medium's bytes from the data end up to `end` are scratch left by
  // earlier failed commits of this storage, free for reuse. After Run:
  // where such scratch ends now (unchanged when this pass could not tell).
  void SetScratchEnd(int32_t end) { _scratchEnd = end; }
  int32_t ScratchEnd() const { return _scratchEnd; }
  // Whether the pass wrote the commit mark: from then on the datafile may
  // show the new state even if the pass failed later.
  bool SwitchWritten() const { return _switchWritten; }

  // Runs both passes. spaceSlot is where the caller keeps its free-space map
  // (null for a stream save); rootWalk holds the last committed root walk
  // and receives the new one.
  void Run(c4_HandlerSeq& root, c4_Allocator** spaceSlot, c4_Bytes& rootWalk);

  // Handler services. SaveColumn returns whether the column counted as
  // changed.
  bool SaveColumn(c4_Column& column);
  // A clean column that keeps its location, recorded in walk bytes that are
  // kept as they are rather than saved again: its space stays in use.
  void KeepColumn(const c4_Column& column);
  void StoreNumber(int32_t value);
  void WriteBytes(const void* buffer, int length);
  c4_Column* SetWalk(c4_Column* column);
  void SaveSequence(c4_HandlerSeq& sequence, bool withDescription);
  bool IsFullScan() const { return _fullScan; }
  bool IsFirstPass() const { return _firstPass; }

  // The datafile end after a successful commit (relative to the header).
  int32_t NewEnd() const { return _newEnd; }

 private:
  c4_CommitContext(const c4_CommitContext&) = delete;
  c4_CommitContext& operator=(const c4_CommitContext&) = delete;

  // Where one commit finds and puts things, relative to the datafile's
  // header (commit.cc names the positions E and L).
  struct Ends {
    // The current datafile's end E (0 when there is none yet), and the
    // medium's.
    int32_t dataEnd = 0;
    int32_t mediumEnd = 0;
    // Everything after the datafile is this storage's own scratch.
    bool scratchOnly = false;
    // The end of everything the first pass put in use.
    int32_t usedLimit = 0;
    // The new tail marks overwrite the current ones (at E - 16).
    bool inPlace = false;
    // Where the tail marks of an extended datafile go (L).
    int32_t tail = 0;
    // The new skip mark, the new commit mark and the new datafile end: L,
    // L + 8 and L + 16, or E - 16, E - 8 and E in place.
    int32_t skipMark = 0;
    int32_t commitMark = 0;
    int32_t newEnd = 0;
  };

  // The steps of Run, in order. Prepare finds the datafile's end and
  // reserves in the maps what the commit must not write over (false: the
  // medium's size is unknown). AllocatePass is the first pass (false: the
  // datafile would grow too large). PlaceTail decides where the new tail
  // marks go. WriteTemporaryEnd is step 1 of the write order (commit.cc),
  // WriteNewState step 2 (the second pass; it returns the root walk's
  // position), WriteCommitMark step 3 and RewriteHeader step 4; each
  // returns false when the commit stops there. EndStream ends a stream
  // save instead of steps 3 and 4.
  bool Prepare(Ends& ends);
  bool AllocatePass(c4_HandlerSeq& root, c4_Column& walk, c4_Bytes& newWalk, Ends& ends);
  void PlaceTail(Ends& ends);
  bool WriteTemporaryEnd(const Ends& ends);
  int32_t WriteNewState(c4_HandlerSeq& root, c4_Column& walk, const Ends& ends);
  void EndStream(const c4_Column& walk, const Ends& ends);
  bool WriteCommitMark(const c4_Column& walk, int32_t walkPosition, c4_Allocator** spaceSlot,
                       const Ends& ends);
  bool RewriteHeader(c4_HandlerSeq& root, c4_Allocator** spaceSlot, const Ends& ends);
  // After a failure once the commit mark may be on the medium: the map that
  // covers both states replaces the caller's.
  void KeepBothStates(c4_Allocator** spaceSlot);

  // The steps of Run after which CheckPass (a check, engine/check.h)
  // looks at the pass pair, as SQLite's assert_pager_state looks at its
  // pager: the first pass has allocated, the tail marks have their place,
  // the second pass has written. Returns true, so that it can stand inside
  // VARNEL_ASSERT.
  enum PassStep { kAllocated, kMarked, kWritten };
  bool CheckPass(PassStep step, const Ends& ends) const;

  void FlushWalk();
  void WriteMark(int32_t position, const uint8_t* mark);
  bool Failed() const;
  // Lets go of the bytes of every column the second pass moved (the next
  // access reads them at their new location), once the new state is on the
  // medium; or moves them back to where they were, when it is not.
  void PlaceColumns();
  void UnplaceColumns();

  c4_Strategy& _strategy;
  c4_Column* _walk;
  c4_AsideLog* _aside;
  // The map the passes allocate in: a copy of the caller's map, which the
  // commit replaces only when it succeeds.
  c4_Allocator* _space;
  const c4_Allocator* _callerSpace;
  c4_Allocator* _tempSpace;
  c4_Allocator* _nextSpace;
  bool _firstPass;
  bool _fullScan;
  c4_StorageMode _mode;
  // (position, size) of every column the first pass saved, in order.
  c4_DWordArray _newPositions;
  // Which of them got their position from the first pass, and (position,
  // size) of the columns kept where they are (for checks).
  VARNEL_CHECKS_ONLY(std::vector<bool> _taken; c4_DWordArray _kept;)
  int _nextPosIndex;
  uint8_t* _curr;
  uint8_t* _limit;
  uint8_t _buffer[512];

  int32_t _knownEnd;
  bool _appendOnly;
  bool _nextHandedOver;
  int32_t _newEnd;
  int32_t _scratchEnd;
  bool _switchWritten;
  // The locations the second pass gave its columns, applied by
  // PlaceColumns(); the position it gave the last column saved.
  struct Placement {
    c4_Column* column;
    int32_t position;
    int32_t size;
    int32_t oldPosition;
    bool wasDirty;
  };
  std::vector<Placement> _placements;
  int32_t _lastPosition;
};

#endif  // VARNEL_ENGINE_PERSIST_H
