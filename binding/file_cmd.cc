// vn::file: opening, closing, committing, rolling back, loading, saving and
// examining storages.

#include <errno.h>
#include <sys/stat.h>

#include <string>

#include "binding/binding_lock.h"
#include "binding/command.h"
#include "binding/memo_channel.h"
#include "binding/path_words.h"
#include "binding/state.h"
#include "binding/tcl_stream.h"
#include "engine/persist.h"
#include "engine/strategy.h"

namespace vnbind {

namespace {

std::string ToSystem(Tcl_Obj* obj) {
  int length = 0;
  const char* text = Tcl_GetStringFromObj(obj, &length);
  Tcl_DString ds;
  Tcl_UtfToExternalDString(nullptr, text, length, &ds);
  std::string result(Tcl_DStringValue(&ds), Tcl_DStringLength(&ds));
  Tcl_DStringFree(&ds);
  return result;
}

Tcl_Obj* FromSystem(const std::string& text) {
  Tcl_DString ds;
  Tcl_ExternalToUtfDString(nullptr, text.data(), (int)text.size(), &ds);
  Tcl_Obj* result = Tcl_NewStringObj(Tcl_DStringValue(&ds), Tcl_DStringLength(&ds));
  Tcl_DStringFree(&ds);
  return result;
}

void ListOpen(Call& call) {
  Tcl_Obj* list = Tcl_NewObj();
  const auto& storages = call.state.Storages();
  for (size_t i = 1; i < storages.size(); ++i) {
    OpenStorage* s = storages[i];
    if (!s) continue;
    Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj(s->tag.data(), (int)s->tag.size()));
    Tcl_ListObjAppendElement(nullptr, list, FromSystem(s->fileName));
  }
  call.SetResult(list);
}

// Why a file storage could not be opened or loaded: the lock another
// storage holds on the file, or the file itself.
const Message& OpenFailure(OpenStorage& storage, const Message& otherwise) {
  const auto* file = dynamic_cast<const c4_FileStrategy*>(&storage.storage.Strategy());
  const int error = file ? file->LastError() : 0;
  if (error == EAGAIN) return kLocked;
  if (error == EBUSY) return kAlreadyOpen;
  return otherwise;
}

// vn::file open with a tag.
void OpenTag(Call& call) {
  Tcl_Obj* tagObj = call.Arg(2);
  const char* tag = Tcl_GetString(tagObj);
  if (call.state.Find(tag)) {
    call.Fail(kAlreadyOpen);
    return;
  }
  // A tag must be one path word, or no path could ever name the storage.
  if (FirstWord(tag).size() != (size_t)tagObj->length) {
    call.Fail(kBadTag);
    return;
  }
  static const char* const kOptions[] = {"-readonly", "-extend", "-nocommit", "-shared", nullptr};
  enum { kReadonly, kExtend, kNocommit, kShared };
  c4_StorageMode mode = kModeReadWrite;
  bool nocommit = false;
  bool shared = false;
  // Options come off the end, so the first mode option given wins.
  int words = call.objc;
  while (words > 3 && Tcl_GetString(call.Arg(words - 1))[0] == '-') {
    int option = 0;
    if (Tcl_GetIndexFromObj(call.interp, call.Arg(words - 1), kOptions, "option", 0, &option) !=
        TCL_OK) {
      call.Fail();
      return;
    }
    switch (option) {
      case kReadonly:
        mode = kModeReadOnly;
        break;
      case kExtend:
        mode = kModeExtend;
        break;
      case kNocommit:
        nocommit = true;
        break;
      case kShared:
        shared = true;
        break;
    }
    --words;
  }
  std::string fileName = words > 3 ? ToSystem(call.Arg(3)) : std::string();
  // A directory opens for reading as a file would, and would pass for an
  // empty datafile.
  struct stat info;
  if (!fileName.empty() && stat(fileName.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
    call.Fail(kOpenFailed);
    return;
  }
  if (!fileName.empty() && mode != kModeReadOnly && BindingState::WrittenByAnother(fileName)) {
    call.Fail(kAlreadyOpen);
    return;
  }
  OpenStorage* storage = call.state.Open(tag, fileName, mode, shared);
  if (!fileName.empty()) {
    if (!storage->IsFileBacked()) {
      const Message& message = OpenFailure(*storage, kOpenFailed);
      const auto* file = dynamic_cast<const c4_FileStrategy*>(&storage->storage.Strategy());
      const int error = file ? file->LastError() : 0;
      BindingState::Close(storage);
      call.Fail(message);
      // The system's reason, for scripts that tell a missing file or a
      // permission from a lock (the message stays as it is).
      if (error != 0) {
        Tcl_SetErrno(error);
        Tcl_SetErrorCode(call.interp, "POSIX", Tcl_ErrnoId(), Tcl_ErrnoMsg(error), (char*)nullptr);
      }
      return;
    }
    // What a damaged datafile holds cannot be told from what it lost;
    // opening it as if it were whole would hand scripts half a database.
    if (storage->storage.IsDamaged()) {
      const Message& message = OpenFailure(*storage, kDamaged);
      BindingState::Close(storage);
      call.Fail(message);
      return;
    }
    if (mode != kModeReadOnly && !nocommit) storage->storage.AutoCommit(true);
  }
  call.SetResult(tagObj);
}

// Looks a channel up for load or save: the interpreter's message when the
// name names no channel, then ours.
Tcl_Channel ChannelFor(Call& call, int wanted, const Message& message) {
  int mode = 0;
  Tcl_Channel channel = Tcl_GetChannel(call.interp, Tcl_GetString(call.Arg(3)), &mode);
  if (!channel || !(mode & wanted)) {
    call.Fail(message);
    return nullptr;
  }
  if (Tcl_SetChannelOption(call.interp, channel, "-translation", "binary") != TCL_OK) {
    call.Fail();
    return nullptr;
  }
  return channel;
}

// The storage the tag word names; null after Fail.
OpenStorage* StorageArg(Call& call) {
  OpenStorage* storage = call.state.Find(Tcl_GetString(call.Arg(2)));
  if (!storage) call.Fail(kNoStorage);
  return storage;
}

// A subcommand that changed a storage answers with its tag word.
void TagResult(Call& call) {
  if (!call.Failed()) call.SetResult(call.Arg(2));
}

void CommitOrRollback(Call& call, bool commit) {
  OpenStorage* storage = StorageArg(call);
  if (!storage) return;
  if (!storage->IsFileBacked()) {
    call.Fail(commit ? kCommitTemporary : kRollbackTemporary);
    return;
  }
  bool full = call.objc > 3 && std::string(Tcl_GetString(call.Arg(3))) == "-full";
  storage->ForgetViews();
  if (commit) {
    if (!storage->storage.Commit(full)) call.Fail(kCommitFailed);
  } else {
    storage->storage.Rollback(full);
    // A full rollback detaches the aside storage.
    if (full) storage->claim->aside.reset();
  }
  TagResult(call);
}

// Makes aside the aside storage of storage: its commits go to a log in
// aside, and it shows its datafile with that log laid over it.
void Aside(Call& call, OpenStorage& storage, OpenStorage& aside) {
  switch (storage.storage.Persist()->CheckAside(aside.storage)) {
    case c4_Persistence::kAsideOk:
      break;
    case c4_Persistence::kAsideTemporary:
      call.Fail(kAsideTemporary);
      return;
    case c4_Persistence::kAsideSelf:
      call.Fail(kAsideArgs);
      return;
    case c4_Persistence::kAsideCycle:
      call.Fail(kAsideCycle);
      return;
    case c4_Persistence::kAsideTaken:
      call.Fail(kAsideTaken);
      return;
  }
  // Attaching re-roots the storage, and may add the log view to the aside
  // storage: resolutions made so far would point at the old roots.
  storage.ForgetViews();
  aside.ForgetViews();
  if (!storage.storage.SetAside(aside.storage)) {
    // Refused: nothing is attached any more.
    storage.claim->aside.reset();
    call.Fail(kAsideDamaged);
    return;
  }
  storage.claim->aside = aside.claim;
}

// ---------------------------------------------------------------------------
// Subcommands

void FileOpen(Call& call) {
  if (call.objc == 2) {
    ListOpen(call);
  } else {
    OpenTag(call);
  }
}

void FileEnd(Call& call) {
  std::string name = ToSystem(call.Arg(2));
  c4_FileStrategy strategy;
  if (!strategy.OpenFile(name.c_str(), kModeReadOnly) || !strategy.IsBacked()) {
    call.Fail(kNoFile);
    return;
  }
  // Read between commits of others, like a load.
  if (!strategy.BeginLoad()) {
    call.Fail(kLocked);
    return;
  }
  int32_t end = strategy.FindDataEnd(-1);
  strategy.EndLoad();
  if (end < 0) {
    call.Fail(kNotDatafile);
    return;
  }
  call.SetResult(Tcl_NewIntObj(end));
}

void FileClose(Call& call) {
  OpenStorage* storage = StorageArg(call);
  if (!storage) return;
  // Storage 0 carries the temporary cursors of this interpreter.
  if (storage == &call.state.Temporary()) {
    call.Fail(kCloseTemporary);
    return;
  }
  if (!BindingState::Close(storage)) call.Fail(kCommitFailed);
  TagResult(call);
}

void FileCommit(Call& call) { CommitOrRollback(call, true); }

void FileRollback(Call& call) { CommitOrRollback(call, false); }

void FileLoad(Call& call) {
  OpenStorage* storage = StorageArg(call);
  if (!storage) return;
  Tcl_Channel channel = ChannelFor(call, TCL_READABLE, kLoadChannel);
  if (!channel) return;
  // The channel's scripts run without the binding lock (see
  // LockRelease), so the datafile is read into memory first and the
  // engine loads it from there afterwards. The scripts may have closed
  // the storage meanwhile, or closed it and opened another under the
  // same tag: the load goes only into the very storage it was asked
  // for.
  const unsigned long serial = storage->serial;
  std::vector<uint8_t> bytes;
  bool read = false;
  {
    LockRelease unlocked(call.interp);
    c4_TclStream stream(channel);
    read = ReadDatafile(stream, bytes);
  }
  storage = call.state.Find(Tcl_GetString(call.Arg(2)));
  if (!read || !storage || storage->serial != serial) {
    call.Fail(kLoadError);
    return;
  }
  storage->ForgetViews();
  ImageStream image(std::move(bytes));
  if (!storage->storage.LoadFromStream(&image)) call.Fail(kLoadError);
  TagResult(call);
}

void FileSave(Call& call) {
  OpenStorage* storage = StorageArg(call);
  if (!storage) return;
  Tcl_Channel channel = ChannelFor(call, TCL_WRITABLE, kSaveChannel);
  if (!channel) return;
  // The cell would change while the save reads the storage.
  if (MemoChannel::Serves(channel, storage->storage)) {
    call.Fail(kSaveIntoSelf);
    return;
  }
  // The whole datafile is made in memory, and only then written to the
  // channel without the binding lock (see LockRelease): its scripts
  // may change or close the storage, which must not happen while the
  // engine walks it. The image needs nothing of the storage after this.
  ImageStream image;
  bool written = storage->storage.SaveToStream(&image);
  {
    LockRelease unlocked(call.interp);
    c4_TclStream stream(channel);
    // A save that did not reach the channel must not pass for one.
    const std::vector<uint8_t>& bytes = image.Bytes();
    if (written && !bytes.empty()) written = stream.WriteBlock(bytes.data(), (int)bytes.size());
    if (Tcl_Flush(channel) != TCL_OK) written = false;
  }
  if (!written) call.Fail(kSaveError);
  TagResult(call);
}

void FileViews(Call& call) {
  OpenStorage* storage = StorageArg(call);
  if (!storage) return;
  Tcl_Obj* list = Tcl_NewObj();
  for (const std::string& name : storage->DeclaredViews()) {
    Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj(name.data(), (int)name.size()));
  }
  call.SetResult(list);
}

// Makes the second storage the aside storage of the first: its commits go
// to a log in the aside storage, and it shows its datafile with that log
// laid over it.
void FileAside(Call& call) {
  OpenStorage* storage = StorageArg(call);
  if (!storage) return;
  if (call.objc != 4) {
    call.Fail(kAsideArgs);
    return;
  }
  OpenStorage* aside = call.state.Find(Tcl_GetString(call.Arg(3)));
  if (!aside) {
    call.Fail(kNoStorage);
    return;
  }
  if (aside == storage) {
    call.Fail(kAsideArgs);
    return;
  }
  Aside(call, *storage, *aside);
  TagResult(call);
}

void FileAutocommit(Call& call) {
  OpenStorage* storage = StorageArg(call);
  if (!storage) return;
  if (call.objc != 3) {
    call.Fail(kAutocommitArgs);
    return;
  }
  storage->storage.AutoCommit(true);
  TagResult(call);
}

void FileSpace(Call& call) {
  OpenStorage* storage = StorageArg(call);
  if (!storage) return;
  c4_Persistence* persist = storage->storage.Persist();
  const c4_Allocator* space = persist && persist->FreeSpace() >= 0 ? persist->SpaceMap() : nullptr;
  if (!space) {
    call.Fail(kNotPersistent);
    return;
  }
  Tcl_Obj* list = Tcl_NewObj();
  for (int i = 1; i < space->GetSize() - 1; ++i) {
    Tcl_ListObjAppendElement(nullptr, list, Tcl_NewIntObj(space->GetAt(i)));
  }
  call.SetResult(list);
}

const SubcommandEntry kSubcommands[] = {
    // name, least number of words, function
    {"open", 2, FileOpen},         {"end", 3, FileEnd},
    {"close", 3, FileClose},       {"commit", 3, FileCommit},
    {"rollback", 3, FileRollback}, {"load", 4, FileLoad},
    {"save", 4, FileSave},         {"views", 3, FileViews},
    {"aside", 4, FileAside},       {"autocommit", 3, FileAutocommit},
    {"space", 3, FileSpace},       {nullptr, 0, nullptr},
};

}  // namespace

void FileCmd(Call& call) { RunSubcommand(call, kSubcommands); }

}  // namespace vnbind
