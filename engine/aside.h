// The aside log: a storage that commits without writing its own datafile.
//
// Each commit records the changed columns, and the new root walk, as rows of
// a view in a second storage, the aside storage; loading with the log
// attached shows the datafile with the recorded columns laid over it. The
// recorded rows reach the aside datafile when the aside storage itself is
// committed.
//
// The log is the top-level view _C of the aside storage, one row per
// entry (an entry id is a row index), each with its origin _O and its edits
// _D; the layout is in docs/datafile.md ("The aside log").
//
// Walks recorded for the log refer to entry id by the position ~id. Entries
// written here hold one edit (keep 0, resize 0, the column's whole bytes);
// the last entry of a commit that changed the root walk holds that walk.
//
// Logs are outside input: an entry whose origin lies outside the datafile,
// whose edits step outside the column or do not end exactly at the size the
// walk gives the column, or an id past the log, counts as damage. The
// column then stays empty (or reads as zeros when the damage is only seen on
// first access), and the storage reports it through IsDamaged().

#ifndef VARNEL_ENGINE_ASIDE_H
#define VARNEL_ENGINE_ASIDE_H

#include <cstdint>

#include "engine/storage.h"
#include "engine/view.h"

class c4_Column;
class c4_Persistence;

class c4_AsideLog {
 public:
  // The log of owner's commits, kept in the aside storage (whose _C view is
  // created, or adapted to the log's structure). The log holds a share of
  // the aside storage for as long as it is attached.
  c4_AsideLog(c4_Storage& aside, c4_Persistence& owner);
  ~c4_AsideLog();

  c4_Storage& Storage() { return _storage; }
  // The aside storage's persistence manager.
  c4_Persistence& Host() const { return *_host; }

  // Follows the aside storage onto its current root (after it was rolled
  // back) and makes sure its _C view has the log's structure.
  void Follow();

  // Entries and edits.
  int NewEntry();
  void AddEdit(int id, int32_t keep, int32_t resize, const c4_Bytes& bytes);
  // Entry id becomes the column's whole bytes and its origin.
  void RecordColumn(int id, c4_Column& column);
  // The origin of entry id; 0 for a missing entry or a negative origin.
  int32_t OriginOf(int id);
  // Where a column loading entry id reads its bytes before the edits are
  // replayed: its origin, or 0 (nothing read) when the edits replace every
  // byte or the origin lies outside the datafile.
  int32_t ReadFrom(int id);
  // Replays the edits of entry id on a column loaded from its origin; a
  // damaged entry leaves the column zero-filled and the owner damaged.
  void ApplyTo(int id, c4_Column& column);
  // The root walk of the last entry, when the log has one.
  bool LatestRoot(c4_Bytes& bytes);

  // What a commit records, between BeginCommit and RecordRoot: a changed
  // column under the entry it refers to, or a new one, returning the walk
  // position ~id; then the new root walk as a new, last entry when it
  // changed (or the commit added entries).
  void BeginCommit();
  int32_t Record(c4_Column& column);
  void RecordRoot(c4_Column& walk, bool changed);

  // Whether the log view has the log's structure. Reshaping keeps the type
  // of a column that exists, so a _C declared with other types (by a
  // script, say) keeps them: such a log can hold no entries, and neither
  // attaching nor committing may go on with it.
  bool Usable() const;

  // Whether entry id can be replayed on a column of `size` bytes: it exists,
  // its origin lies in the datafile and its edits end exactly at size.
  bool Fits(int id, int32_t size);

  // An upper bound of the bytes the log can hold: the aside datafile plus
  // what was recorded since the log was attached.
  int64_t Bytes() const;

 private:
  c4_AsideLog(const c4_AsideLog&) = delete;
  c4_AsideLog& operator=(const c4_AsideLog&) = delete;

  bool HasEntry(int id) const { return id >= 0 && id < _log.GetSize(); }

  c4_Persistence& _owner;
  c4_Persistence* _host;
  c4_Storage _storage;
  c4_View _log;
  int64_t _recorded;
  int _rowsAtCommit;

  c4_ViewProp _pC;
  c4_IntProp _pO;
  c4_ViewProp _pD;
  c4_IntProp _pK;
  c4_IntProp _pR;
  c4_BytesProp _pB;
};

#endif  // VARNEL_ENGINE_ASIDE_H
