// The per-interpreter state of the binding: which storages are open under
// which tags, the temporary-row slots, and the vn:: commands made for the
// interpreter. Also the process-wide part: the list of storages opened with
// -shared and the path generation.
//
// Everything here is read and changed only while holding BindingLock.
#ifndef DOVRAN_BINDING_STATE_H
#define DOVRAN_BINDING_STATE_H

#include <tcl.h>

#include <memory>
#include <string>
#include <vector>

#include "binding/binding_lock.h"
#include "engine/storage.h"

namespace vnbind {

class BindingState;
class ViewPath;
struct VnCommand;

// A file opened for writing, claimed so that no second storage of the
// process writes to it as well: two storages committing to one file
// independently would destroy each other's commits. The claim lasts as long
// as the engine storage may still write, which can be after vn::file close
// (a memo channel keeps the storage alive, and when its last handle goes an
// auto-commit runs), so whatever keeps the storage alive shares the claim.
struct FileClaim {
  FileClaim(unsigned long long device, unsigned long long inode);
  ~FileClaim();
  const unsigned long long device;
  const unsigned long long inode;
};

// Everything an engine storage keeps claimed while it lives: its own file
// when opened for writing, and what its attached aside storage claims (the
// log keeps that storage alive, and it may commit, as long as this one
// lives; its own aside storage in turn, and so on). Whatever keeps the
// engine storage alive (its tag, a memo channel, the storage it is the
// aside storage of) holds this, so the files stay claimed until the last
// of them goes.
struct StorageClaim {
  std::unique_ptr<FileClaim> file;
  std::shared_ptr<StorageClaim> aside;
};

// One open storage, registered under its tag in the state that opened it.
struct OpenStorage {
  OpenStorage(BindingState& owner, int number, const std::string& tag, const std::string& fileName,
              c4_StorageMode mode, bool shared);

  // Scripts address the storage by this text (a single path word).
  std::string tag;
  // The file in the system encoding; empty for an in-memory storage.
  std::string fileName;
  c4_Storage storage;
  // The paths that currently resolve through this storage (not counted).
  std::vector<ViewPath*> paths;
  // The last path made for this storage, held so that a script naming rows
  // one new text at a time (db.v!$i) finds its view resolved already.
  ViewPath* recent = nullptr;
  BindingState* owner;
  int number;
  bool shared;
  // Opened for reading only (-readonly).
  const bool readOnly;
  // Never null; its file claim is set for a file opened for writing, its
  // aside claim while an aside storage is attached.
  std::shared_ptr<StorageClaim> claim;
  // Unique in the process: a storage found again by its tag after the
  // binding lock was released is the same one only when this matches.
  const unsigned long serial;

  bool IsFileBacked() const;
  // The top-level views the storage's structure declares, in order: the
  // views a commit stores. Views a path merely named live in memory only.
  std::vector<std::string> DeclaredViews() const;
  bool DeclaresView(const std::string& name) const;
  // Every path of the storage gives up its view and every cursor in the
  // process resolves again on next use: the storage's shape may change.
  void ForgetViews();
  // Paths below the view of path are marked stale: rows of that view were
  // inserted, removed or replaced, so subviews they reached may have moved
  // or gone.
  void InvalidateBelow(const ViewPath& path);
  void AddPath(ViewPath* path);
  void RemovePath(ViewPath* path);
  void KeepRecent(ViewPath* path);
};

class BindingState {
 public:
  explicit BindingState(Tcl_Interp* interp);
  // Closes every storage from the highest number down, storage 0 last.
  ~BindingState();

  // The state of an interpreter that has loaded the package, or null.
  static BindingState* Of(Tcl_Interp* interp);

  Tcl_Interp* Interp() const { return _interp; }
  Tcl_ThreadId OwnerThread() const { return _thread; }

  // The storage whose tag equals the first word of text: this
  // interpreter's own storages first, then the shared ones.
  OpenStorage* Find(const char* text) const;
  OpenStorage* FindTag(const std::string& word) const;

  // Storage 0: the in-memory storage with the empty tag, always present.
  OpenStorage& Temporary() const { return *_storages[0]; }

  // A new entry in the first free slot of the array (or at its end); the
  // caller checks the storage and closes it again when it is unusable.
  OpenStorage* Open(const std::string& tag, const std::string& fileName, c4_StorageMode mode,
                    bool shared);
  // Whether some storage of the process (open, or closed but still alive)
  // has the file open for writing.
  static bool WrittenByAnother(const std::string& fileName);
  // Destroys the entry: its paths are marked gone, it leaves the
  // array of its owner and the shared list, and the storage is released.
  // A storage that commits automatically commits first: false when that
  // commit failed (the storage is closed all the same).
  static bool Close(OpenStorage* storage);

  // Closes every storage but storage 0: what process exit does for an
  // interpreter of another thread, whose state it cannot take down.
  void CloseFileStorages();
  // At process exit: storages that have nothing left to write (read-only
  // files without an aside storage, not shared) leave this state without
  // being taken down; the system reclaims their memory, maps and files.
  void LeaveReadOnlyStorages();

  // The storages of this interpreter in number order (entries may be null).
  const std::vector<OpenStorage*>& Storages() const { return _storages; }

  // Temporary slots. Each temporary path names slot N, whose private view
  // is the subview "_" of row N of storage 0's view "_". A slot stays in use
  // while any path names it, and its view is emptied when the slot is
  // given to a new temporary cursor.
  int AllocateSlot();
  void UseSlot(int slot);
  void ReleaseSlot(int slot);
  int SlotCount() const { return (int)_slots.size(); }

  std::vector<VnCommand*>& Commands() { return _commands; }

 private:
  BindingState(const BindingState&) = delete;
  BindingState& operator=(const BindingState&) = delete;

  void EnsureSlotLayout();

  std::vector<OpenStorage*> _storages;
  // Use counts of the temporary slots (slot 0 is never used).
  std::vector<int> _slots;
  int _lastSlot;
  std::vector<VnCommand*> _commands;
  Tcl_Interp* _interp;
  Tcl_ThreadId _thread;
};

// The process-wide path generation: advanced whenever a storage is opened
// or closed anywhere and whenever a storage's paths forget their views.
// Cursor objects resolved at another generation are resolved again.
extern long pathGeneration;
inline long PathGeneration() {
  VNBIND_ASSERT_LOCKED();
  return pathGeneration;
}
void AdvanceGeneration();

}  // namespace vnbind

#endif  // DOVRAN_BINDING_STATE_H
