// The per-interpreter and process-wide state of the binding.

#include "binding/state.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>

#include "binding/binding_lock.h"
#include "binding/command.h"
#include "binding/messages.h"
#include "binding/path_words.h"
#include "binding/view_path.h"
#include "engine/field.h"
#include "engine/handler.h"
#include "engine/strategy.h"

namespace vnbind {

namespace {

const char kAssocKey[] = "varnelbind";

// Storages opened with -shared by any interpreter of the process; exists
// only while it is not empty.
std::vector<OpenStorage*>* sharedStorages = nullptr;

// Every live claim on a file opened for writing.
std::vector<const FileClaim*> claims;

unsigned long lastSerial = 0;

bool FileIdentity(const std::string& fileName, unsigned long long* device,
                  unsigned long long* inode) {
  struct stat info;
  if (stat(fileName.c_str(), &info) != 0) return false;
  *device = (unsigned long long)info.st_dev;
  *inode = (unsigned long long)info.st_ino;
  return true;
}

c4_Storage MakeStorage(const std::string& fileName, c4_StorageMode mode) {
  if (fileName.empty()) return c4_Storage();
  return c4_Storage(fileName.c_str(), mode);
}

void AddShared(OpenStorage* storage) {
  if (!sharedStorages) sharedStorages = new std::vector<OpenStorage*>;
  sharedStorages->push_back(storage);
}

void RemoveShared(OpenStorage* storage) {
  if (!sharedStorages) return;
  auto& list = *sharedStorages;
  list.erase(std::remove(list.begin(), list.end(), storage), list.end());
  if (list.empty()) {
    delete sharedStorages;
    sharedStorages = nullptr;
  }
}

// The view holding one row per temporary slot, and the name of the subview
// property in it that is each slot's private view.
const char kSlotView[] = "_";
const char kSlotLayout[] = "_[_[]]";

// A storage closed with its interpreter or the process: its failed commit
// can only be told on standard error.
void CloseTelling(OpenStorage* storage) {
  const std::string tag = storage->tag;
  const std::string file = storage->fileName;
  if (!BindingState::Close(storage))
    fprintf(stderr, "vn::file: storage %s (%s) lost its changes: %s\n", tag.c_str(), file.c_str(),
            kCommitFailed.text);
}

}  // namespace

FileClaim::FileClaim(unsigned long long device_, unsigned long long inode_)
    : device(device_), inode(inode_) {
  VNBIND_ASSERT_LOCKED();
  claims.push_back(this);
}

FileClaim::~FileClaim() {
  VNBIND_ASSERT_LOCKED();
  claims.erase(std::remove(claims.begin(), claims.end(), this), claims.end());
}

long pathGeneration = 0;

void AdvanceGeneration() {
  VNBIND_ASSERT_LOCKED();
  ++pathGeneration;
}

OpenStorage::OpenStorage(BindingState& owner_, int number_, const std::string& tag_,
                         const std::string& fileName_, c4_StorageMode mode, bool shared_)
    : tag(tag_),
      fileName(fileName_),
      storage(MakeStorage(fileName_, mode)),
      owner(&owner_),
      number(number_),
      shared(shared_),
      readOnly(mode == kModeReadOnly),
      claim(std::make_shared<StorageClaim>()),
      serial(++lastSerial) {
  VNBIND_ASSERT_LOCKED();
}

bool OpenStorage::IsFileBacked() const { return storage.Strategy().IsBacked(); }

std::vector<std::string> OpenStorage::DeclaredViews() const {
  VNBIND_ASSERT_LOCKED();
  std::vector<std::string> names;
  c4_HandlerSeq* root = static_cast<c4_HandlerSeq*>(storage.Sequence());
  for (int i = 0; i < root->NumFields(); ++i) {
    const c4_Field& field = root->FieldAt(i);
    if (field.Type() == 'V') names.emplace_back(field.Name().Data(), field.Name().GetLength());
  }
  return names;
}

bool OpenStorage::DeclaresView(const std::string& name) const {
  for (const std::string& view : DeclaredViews()) {
    if (c4_String(view.c_str()).CompareCaseless(name.c_str()) == 0) return true;
  }
  return false;
}

void OpenStorage::ForgetViews() {
  VNBIND_ASSERT_LOCKED();
  for (ViewPath* path : paths) path->ForgetView();
  KeepRecent(nullptr);
  AdvanceGeneration();
}

void OpenStorage::KeepRecent(ViewPath* path) {
  VNBIND_ASSERT_LOCKED();
  if (path == recent) return;
  if (path) path->Retain();
  ViewPath* old = recent;
  recent = path;
  if (old) old->Release();
}

void OpenStorage::InvalidateBelow(const ViewPath& path) {
  VNBIND_ASSERT_LOCKED();
  std::string head = path.Canonical() + "!";
  for (ViewPath* other : paths) {
    if (other->Canonical().compare(0, head.size(), head) == 0) other->MarkStale();
  }
}

void OpenStorage::AddPath(ViewPath* path) {
  VNBIND_ASSERT_LOCKED();
  paths.push_back(path);
}

void OpenStorage::RemovePath(ViewPath* path) {
  VNBIND_ASSERT_LOCKED();
  auto it = std::find(paths.begin(), paths.end(), path);
  if (it == paths.end()) return;
  *it = paths.back();
  paths.pop_back();
}

BindingState::BindingState(Tcl_Interp* interp)
    : _slots(16, 0), _lastSlot(0), _interp(interp), _thread(Tcl_GetCurrentThread()) {
  VNBIND_ASSERT_LOCKED();
  Open("", "", kModeReadOnly, false);
}

BindingState::~BindingState() {
  VNBIND_ASSERT_LOCKED();
  for (VnCommand* cmd : _commands) cmd->state = nullptr;
  _commands.clear();
  // Paths this interpreter made in other interpreters' shared storages
  // would otherwise outlive it with a dangling state.
  if (sharedStorages) {
    for (OpenStorage* storage : *sharedStorages) {
      if (storage->owner == this) continue;
      std::vector<ViewPath*> mine;
      for (ViewPath* path : storage->paths) {
        if (path->State() == this) mine.push_back(path);
      }
      for (ViewPath* path : mine) {
        storage->RemovePath(path);
        path->MarkGone();
      }
    }
  }
  for (int i = (int)_storages.size() - 1; i >= 0; --i) {
    if (_storages[i]) CloseTelling(_storages[i]);
  }
}

BindingState* BindingState::Of(Tcl_Interp* interp) {
  if (!interp) return nullptr;
  return (BindingState*)Tcl_GetAssocData(interp, kAssocKey, nullptr);
}

void BindingState::CloseFileStorages() {
  VNBIND_ASSERT_LOCKED();
  for (int i = (int)_storages.size() - 1; i >= 1; --i) {
    if (_storages[i]) CloseTelling(_storages[i]);
  }
}

void BindingState::LeaveReadOnlyStorages() {
  for (int i = (int)_storages.size() - 1; i >= 1; --i) {
    OpenStorage* storage = _storages[i];
    if (storage == nullptr || !storage->readOnly || storage->shared ||
        storage->storage.AsideStorage() != nullptr)
      continue;
    // As Close, but the entry and its storage stay alive (and reachable,
    // for leak checkers).
    static std::vector<OpenStorage*>* left = new std::vector<OpenStorage*>;
    left->push_back(storage);
    storage->KeepRecent(nullptr);
    std::vector<ViewPath*> paths;
    paths.swap(storage->paths);
    for (ViewPath* path : paths) path->MarkGone();
    _storages[i] = nullptr;
  }
  AdvanceGeneration();
}

OpenStorage* BindingState::Find(const char* text) const { return FindTag(FirstWord(text)); }

OpenStorage* BindingState::FindTag(const std::string& word) const {
  VNBIND_ASSERT_LOCKED();
  for (OpenStorage* storage : _storages) {
    if (storage && storage->tag == word) return storage;
  }
  if (sharedStorages) {
    for (OpenStorage* storage : *sharedStorages) {
      if (storage->tag == word) return storage;
    }
  }
  return nullptr;
}

OpenStorage* BindingState::Open(const std::string& tag, const std::string& fileName,
                                c4_StorageMode mode, bool shared) {
  VNBIND_ASSERT_LOCKED();
  int number = 0;
  while (number < (int)_storages.size() && _storages[number]) ++number;
  if (number == (int)_storages.size()) _storages.push_back(nullptr);
  OpenStorage* storage = new OpenStorage(*this, number, tag, fileName, mode, shared);
  _storages[number] = storage;
  unsigned long long device = 0;
  unsigned long long inode = 0;
  if (!fileName.empty() && mode != kModeReadOnly && FileIdentity(fileName, &device, &inode))
    storage->claim->file = std::make_unique<FileClaim>(device, inode);
  AdvanceGeneration();
  if (shared) AddShared(storage);
  if (number == 0) EnsureSlotLayout();
  return storage;
}

bool BindingState::WrittenByAnother(const std::string& fileName) {
  VNBIND_ASSERT_LOCKED();
  unsigned long long device = 0;
  unsigned long long inode = 0;
  if (!FileIdentity(fileName, &device, &inode)) return false;
  for (const FileClaim* claim : claims) {
    if (claim->device == device && claim->inode == inode) return true;
  }
  return false;
}

bool BindingState::Close(OpenStorage* storage) {
  VNBIND_ASSERT_LOCKED();
  // The auto-commit the engine runs as the storage goes has nobody to tell
  // that it failed: it is run here first (then the engine's finds nothing
  // left to write).
  bool committed = true;
  if (!storage->readOnly && storage->storage.Strategy().IsBacked()) {
    if (storage->storage.AutoCommit(true)) {
      committed = storage->storage.Commit();
    } else {
      storage->storage.AutoCommit(false);
    }
  }
  storage->KeepRecent(nullptr);
  std::vector<ViewPath*> paths;
  paths.swap(storage->paths);
  for (ViewPath* path : paths) path->MarkGone();
  AdvanceGeneration();
  BindingState* owner = storage->owner;
  if (storage->number < (int)owner->_storages.size() &&
      owner->_storages[storage->number] == storage) {
    owner->_storages[storage->number] = nullptr;
  }
  if (storage->shared) RemoveShared(storage);
  // The claims go after the engine storage, which may commit as it goes
  // (and so may its aside storage).
  std::shared_ptr<StorageClaim> claim = std::move(storage->claim);
  delete storage;
  return committed;
}

void BindingState::EnsureSlotLayout() {
  VNBIND_ASSERT_LOCKED();
  c4_Storage& temp = Temporary().storage;
  bool ok = false;
  int top = temp.FindPropertyByName(kSlotView);
  if (top >= 0 && temp.PropertyAt(top).Type() == 'V') {
    c4_View slots = temp.View(kSlotView);
    int sub = slots.FindPropertyByName(kSlotView);
    ok = sub >= 0 && slots.PropertyAt(sub).Type() == 'V';
  }
  if (!ok) {
    // A script restructured or reloaded storage 0: put the slot view back.
    temp.ViewByDescription(kSlotLayout);
  }
  c4_View slots = temp.View(kSlotView);
  if (slots.GetSize() < (int)_slots.size()) slots.SetSize((int)_slots.size());
}

int BindingState::AllocateSlot() {
  VNBIND_ASSERT_LOCKED();
  // Slots are taken round-robin, so a slot given up is taken again as late
  // as possible: a cursor value that lost its internal form (its text went
  // through a string operation) still finds its row until then.
  int count = (int)_slots.size();
  int n = 0;
  for (int step = 1; step < count; ++step) {
    int candidate = (_lastSlot + step - 1) % (count - 1) + 1;
    if (_slots[candidate] == 0) {
      n = candidate;
      break;
    }
  }
  if (n == 0) {
    n = count;
    _slots.resize(2 * count + 1, 0);
  }
  EnsureSlotLayout();
  _slots[n] = 1;
  _lastSlot = n;
  // A new temporary cursor starts on an empty private view.
  c4_View slots = Temporary().storage.View(kSlotView);
  slots.SetAt(n, c4_StandaloneRow());
  return n;
}

void BindingState::UseSlot(int slot) {
  VNBIND_ASSERT_LOCKED();
  if (slot > 0 && slot < (int)_slots.size()) ++_slots[slot];
}

void BindingState::ReleaseSlot(int slot) {
  VNBIND_ASSERT_LOCKED();
  if (slot > 0 && slot < (int)_slots.size() && _slots[slot] > 0) --_slots[slot];
}

}  // namespace vnbind
