// The storage object of the Varnel engine: a view on the one-row root of a
// datafile's tree of stored sequences, through which a database is opened,
// restructured, committed, rolled back, loaded from and saved to streams.
//
// A storage is a value-like handle: copies share the root, and the database
// lives as long as any handle or view keeps the root alive.

#ifndef VARNEL_ENGINE_STORAGE_H
#define VARNEL_ENGINE_STORAGE_H

#include <cstdint>

#include "engine/storage_mode.h"
#include "engine/view.h"

class c4_HandlerSeq;
class c4_Persistence;
class c4_Strategy;
class c4_Stream;

class c4_Storage : public c4_View {
 public:
  // An in-memory storage: no medium, nothing to load, no commits.
  c4_Storage();
  // mode: a c4_StorageMode (storage_mode.h); the file opens "rb" read-only,
  // else "r+b".
  c4_Storage(const char* fileName, int mode);
  c4_Storage(c4_Strategy& strategy, bool owned = false, int mode = kModeReadWrite);
  // Shares the root of the view's storage; an in-memory storage for a view
  // that belongs to none.
  explicit c4_Storage(const c4_View& root);
  c4_Storage(const c4_Storage& storage);
  ~c4_Storage();

  c4_Storage& operator=(const c4_Storage& storage);

  // The top-level view `name` (added, empty, when missing).
  c4_ViewRef View(const char* name);
  // The description of one top-level view, or of the whole root for a null
  // or empty name. Valid until the described sequence is read again.
  const char* Description(const char* name = nullptr);
  // Restructures the root to the description (without brackets): missing
  // top-level entries go, new ones appear empty, others keep their data.
  // The pointer Description() returned for the root is taken as no change.
  void SetLayout(const char* description);
  // A bracketed description creates or reshapes one top-level view and
  // returns it; a bare name removes that entry and returns an empty view.
  c4_View ViewByDescription(const char* description);

  c4_Strategy& Strategy() const;

  bool Commit(bool full = false);
  bool Rollback(bool full = false);
  // Returns the previous setting.
  bool AutoCommit(bool flag = true);
  // Commits (other than full ones) go to a log in the aside storage from now
  // on, and this storage rolls back onto the latest state recorded there.
  // False, with nothing attached, for an in-memory storage, for an aside
  // storage that is this one, commits into this one or holds another's log
  // (c4_Persistence::CheckAside), or whose log cannot be read.
  bool SetAside(c4_Storage& aside);
  // The attached aside storage, or null.
  c4_Storage* AsideStorage() const;

  // Replaces the whole contents by the datafile the stream holds; false
  // (and nothing changed) when it holds no complete, readable datafile.
  bool LoadFromStream(c4_Stream* stream);
  // The whole database as one datafile in this storage's byte order; false
  // when the stream refused bytes.
  bool SaveToStream(c4_Stream* stream);

  // Free ranges inside the datafile (and their total size), or -1 without
  // a free-space map (read-only and extend modes).
  int FreeSpace(int32_t* bytes = nullptr);

  // The datafile holds structure or locations that could not be read (what
  // could not be read is left empty and nothing is reused by commits).
  bool IsDamaged() const;

 private:
  static c4_HandlerSeq* Initialize(c4_Strategy& strategy, bool owned, int mode);
  static c4_HandlerSeq* OpenFile(const char* fileName, int mode);
  static c4_Sequence* RootOf(const c4_View& view);
  c4_HandlerSeq& Root() const;
  // Rollback and SetAside replace the root; this handle follows.
  void RepointAtRoot(c4_Persistence* persist);
};

#endif  // VARNEL_ENGINE_STORAGE_H
