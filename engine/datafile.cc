// The persistence manager's datafile work: locating and loading the root
// walk (and the walk of older-style datafiles), commit, rollback and
// auto-commit, and saving to and loading from streams.

#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/aside.h"
#include "engine/check.h"
#include "engine/column.h"
#include "engine/field.h"
#include "engine/handler.h"
#include "engine/marks.h"
#include "engine/persist.h"
#include "engine/strategy.h"

namespace {

using namespace c4_Marks;

const int kHeaderSize = 8;          // the header mark at datafile position 0
const int kTailSize = 16;           // skip mark and commit mark at the end
const int kLegacyBufferSize = 512;  // buffer of an older-style walk read
const int kLegacyRead = 500;        // bytes read into it at a time
const int kStreamBlock = 4096;      // stream loads read at most this much at once

// Holds the strategy's load lock for one load: the tail marks and the root
// walk are read while no commit of another storage switches the file.
class LoadLock {
 public:
  explicit LoadLock(c4_Strategy& strategy) : _strategy(strategy), _held(strategy.BeginLoad()) {}
  ~LoadLock() {
    if (_held) _strategy.EndLoad();
  }
  bool Held() const { return _held; }

 private:
  c4_Strategy& _strategy;
  bool _held;
};

}  // namespace

bool c4_Persistence::FindRoot() {
  const int32_t size = _strategy.StoreSize();
  if (_strategy._failure != 0 || size < 0) return false;
  const int32_t last = _strategy.FindDataEnd(size);
  if (last < 0) {
    // The end of the medium becomes the datafile start, so that a first
    // commit appends a new datafile after whatever the file holds.
    _strategy.SetDataOffset(size);
    return false;
  }
  _dataEnd = last - _strategy._dataOffset;
  _scratchEnd = _dataEnd;
  const int32_t pos = _strategy._rootPos;
  const int32_t len = _strategy._rootLen;
  if (len > 0) {
    _columnEnd = _dataEnd - kTailSize;
    if (pos < kHeaderSize || (int64_t)pos + len > _columnEnd) {
      _damaged = true;
      return false;
    }
  } else {
    _columnEnd = _dataEnd;
    if (pos < kHeaderSize || pos >= _dataEnd) {
      _damaged = true;
      return false;
    }
  }
  if (_strategy._mapStart != nullptr &&
      (int64_t)size > (int64_t)_strategy._dataOffset + _strategy._mapLength)
    _strategy.Remap();
  return true;
}

bool c4_Persistence::ReadRootWalk() {
  const int32_t pos = _strategy._rootPos;
  const int32_t len = _strategy._rootLen;
  uint8_t* walk = _rootWalk.AllocateBuffer(len);
  if (_strategy._mapStart != nullptr && (int64_t)pos + len <= _strategy._mapLength) {
    memcpy(walk, _strategy._mapStart + pos, (size_t)len);
    return true;
  }
  return _strategy.ReadAt(pos, walk, len) == len;
}

void c4_Persistence::MarkDatafileUsed() {
  if (_strategy._rootLen < 0) {
    // The older layout records no free space: everything counts as used.
    const int32_t size = _strategy.StoreSize();
    if (size > 1) MarkSpaceUsed(1, size - 1);
    return;
  }
  MarkSpaceUsed(_strategy._rootPos, _strategy._rootLen);
  // The header and the tail marks are not free either.
  MarkSpaceUsed(1, kHeaderSize - 1);
  MarkSpaceUsed(_dataEnd - kTailSize, kTailSize);
}

bool c4_Persistence::LoadRoot() {
  // Whichever way the load ends, the map it leaves describes the datafile.
  VARNEL_CHECKS_ONLY(struct Check {
    const c4_Persistence& p;
    ~Check() { VARNEL_ASSERT(p.ValidateSpace(true)); }
  } check{*this};)
  _damaged = false;
  _rowsAdmitted = 0;
  _subviewsAdmitted = 0;
  _bytesAdmitted = 0;
  _dataEnd = 0;
  _columnEnd = 0;
  _scratchEnd = 0;
  _rootWalk = c4_Bytes();
  LoadLock lock(_strategy);
  if (!lock.Held()) {
    // Nothing was read: what the file holds is not known.
    _damaged = true;
    return true;
  }
  const bool found = FindRoot();
  if (!found && _damaged) return true;
  if (_root == nullptr) return found;

  // The latest root walk recorded in an attached aside log replaces the
  // datafile's own, whatever form that has (or when there is none yet). The
  // log is looked up afresh: the aside storage may have been loaded anew.
  if (_aside != nullptr) _aside->Follow();
  if (_aside != nullptr && _aside->LatestRoot(_rootWalk)) {
    if (found) MarkDatafileUsed();
  } else if (!found) {
    return false;
  } else if (_strategy._rootLen < 0) {
    LoadLegacyRoot();
    return true;
  } else if (!ReadRootWalk()) {
    _damaged = true;
    _rootWalk = c4_Bytes();
    return true;
  } else {
    MarkDatafileUsed();
  }
  c4_WalkCursor cursor(_rootWalk.Contents(), _rootWalk.Contents() + _rootWalk.Size());
  _root->LoadStructure(&cursor, true);
  if (cursor.damaged) _damaged = true;
  return true;
}

void c4_Persistence::LoadLegacyRoot() {
  _legacyBuffer = (uint8_t*)malloc(kLegacyBufferSize);
  if (_legacyBuffer == nullptr) {
    _damaged = true;
    return;
  }
  _legacyCursor = _legacyLimit = _legacyBuffer;
  _legacySeek = _strategy._rootPos;

  ReadLegacyNumber();
  const int32_t n = ReadLegacyNumber();
  if (n < 0 || n > _dataEnd) _damaged = true;
  if (!_damaged) {
    std::vector<char> description((size_t)n + 1, 0);
    ReadLegacyBytes(description.data(), n);
    if (!_damaged) {
      c4_Field* field = c4_Field::FromDescription(description.data());
      _root->Reshape(*field, false);
      _root->LoadOldStructure();
    }
  }
  MarkDatafileUsed();
  EndLegacy();
}

bool c4_Persistence::FillLegacy() {
  if (_legacyBuffer == nullptr || _legacySeek < 0) return false;
  // Re-read from the first unread byte, so that a number cut by the buffer
  // end is decoded again from its start.
  const int32_t from = _legacySeek - (int32_t)(_legacyLimit - _legacyCursor);
  const int n = _strategy.ReadAt(from, _legacyBuffer, kLegacyRead);
  if (n <= 0) {
    _legacySeek = -1;
    _legacyCursor = _legacyLimit;
    return false;
  }
  _legacyBuffer[n] = kTail;  // a decoder without bounds stops here too
  _legacyCursor = _legacyBuffer;
  _legacyLimit = _legacyBuffer + n;
  _legacySeek = from + n;
  return true;
}

int32_t c4_Persistence::ReadLegacyNumber() {
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (_legacyCursor < _legacyLimit) {
      c4_WalkCursor cursor(_legacyCursor, _legacyLimit);
      const int32_t value = c4_Column::DecodeNumber(cursor);
      if (!cursor.damaged) {
        _legacyCursor = cursor.pos;
        return value;
      }
    }
    if (!FillLegacy()) break;
  }
  _damaged = true;
  _legacySeek = -1;
  _legacyCursor = _legacyLimit;
  return 0;
}

void c4_Persistence::ReadLegacyLocation(c4_Column& column) {
  const int32_t size = ReadLegacyNumber();
  if (size < 0) _damaged = true;
  if (size <= 0) return;
  const int32_t position = ReadLegacyNumber();
  if (!_damaged && AdmitLocation(position, size)) column.AssignLocation(position, size);
}

void c4_Persistence::ReadLegacyBytes(void* buffer, int length) {
  if (length <= 0) return;
  if (_legacyBuffer == nullptr || _legacySeek < 0) {
    memset(buffer, 0, (size_t)length);
    _damaged = true;
    return;
  }
  const int32_t from = _legacySeek - (int32_t)(_legacyLimit - _legacyCursor);
  const int n = _strategy.ReadAt(from, buffer, length);
  if (n < length) {
    memset((uint8_t*)buffer + (n > 0 ? n : 0), 0, (size_t)(length - (n > 0 ? n : 0)));
    _damaged = true;
  }
  _legacySeek = from + length;
  _legacyCursor = _legacyLimit;
}

// ---------------------------------------------------------------------------
// Commit, rollback, auto-commit

bool c4_Persistence::Commit(bool full) {
  _strategy._failure = 0;
  if (!_strategy.IsBacked() || _root == nullptr) return false;
  // A full commit bypasses the log and goes to the datafile.
  c4_AsideLog* aside = full ? nullptr : _aside;
  if (_mode == kModeReadOnly && aside == nullptr) return false;
  if (aside != nullptr) {
    aside->BeginCommit();
    // A log view that cannot hold entries would take the commit nowhere.
    if (!aside->Usable()) return false;
  }

  c4_CommitContext context(_strategy, false, _mode, aside, _space);
  context.SetDataEnd(_dataEnd);
  context.SetScratchEnd(_scratchEnd);
  // A datafile that could not be read completely may hold data that the
  // free-space map does not know of: nothing inside it is reused.
  // Nor is anything reused while another storage (here or in another
  // process) may still read an older state from that space, or while a log
  // is attached, whose walk may leave parts of the datafile's own state
  // unmentioned.
  context.SetAppendOnly(_mode == kModeExtend || _damaged || !_strategy.MayReuse() ||
                        _aside != nullptr);
  // Undeclared columns go before the image is replaced: they are not
  // written, so nothing would re-point them off the old map. This also
  // makes every subview parse its layout, so in read-write mode the free-space map
  // knows every column location before anything is allocated. A commit
  // into the log lets them go as well, so it shows what a commit to the
  // datafile would.
  if (_mode != kModeReadOnly || aside != nullptr) _root->CutFromStorage(false);
  // A commit that fails before it switches the datafile leaves the map as
  // it was.
  VARNEL_CHECKS_ONLY(c4_Allocator before; if (_space != nullptr) before.CopyFrom(*_space);)
  _committing = true;
  context.Run(*_root, &_space, _rootWalk);
  _committing = false;
  const bool ok = _strategy._failure == 0;
  VARNEL_CHECKS_ONLY(
      VARNEL_ASSERT(ok || context.SwitchWritten() || _space == nullptr || _space->SameAs(before));)
  if (ok && context.NewEnd() > 0) {
    _dataEnd = context.NewEnd();
    _columnEnd = _dataEnd - kTailSize;
  }
  // A failed commit may leave a map that covers two states.
  VARNEL_ASSERT(ValidateSpace(ok));
  _scratchEnd = context.ScratchEnd() > _dataEnd ? context.ScratchEnd() : _dataEnd;
  return ok;
}

bool c4_Persistence::Rollback(bool full) {
  _strategy._failure = 0;
  c4_HandlerSeq* old = _root;
  _root = nullptr;
  if (old != nullptr) {
    old->CutFromParent();
    old->CutFromStorage(true);
  }
  if (_space != nullptr) _space->Reset(1);
  c4_HandlerSeq* root = new c4_HandlerSeq(this);
  root->MakeRoot();
  _root = root;
  if (full) {
    delete _aside;
    _aside = nullptr;
  }
  LoadRoot();
  // When this storage holds another's log, that log moves to the new root.
  if (_asideFor != nullptr && _asideFor->_aside != nullptr) _asideFor->_aside->Follow();
  return _strategy._failure == 0;
}

void c4_Persistence::RunAutoCommit() {
  if (_autoCommit) Commit(false);
  // The root is going away: nothing may reach it from here on.
  _root = nullptr;
}

c4_Persistence::AsideCheck c4_Persistence::CheckAside(c4_Storage& aside) const {
  const c4_Persistence* other = aside.Persist();
  if (!_strategy.IsBacked() || other == nullptr) return kAsideTemporary;
  if (other == this) return kAsideSelf;
  // Following the logs from the aside storage on must not lead back here
  // (the chain is finite: every link was checked the same way).
  for (const c4_Persistence* p = other; p != nullptr;
       p = p->_aside != nullptr ? &p->_aside->Host() : nullptr) {
    if (p == this) return kAsideCycle;
  }
  if (other->_asideFor != nullptr && other->_asideFor != this) return kAsideTaken;
  return kAsideOk;
}

bool c4_Persistence::SetAside(c4_Storage& aside) {
  if (CheckAside(aside) != kAsideOk) return false;
  delete _aside;
  _aside = nullptr;
  _aside = new c4_AsideLog(aside, *this);
  if (!_aside->Usable()) {
    delete _aside;
    _aside = nullptr;
    return false;
  }
  Rollback(false);
  if (_damaged) {
    // The log's latest state cannot be read: the storage goes back to what
    // its datafile holds. No storage handle was ever pointed at the root
    // made for the log; this one takes it along when it goes.
    const c4_View refused(_root);
    delete _aside;
    _aside = nullptr;
    Rollback(false);
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Streams

c4_HandlerSeq* c4_Persistence::LoadFromStream(c4_Stream* stream) {
  if (stream == nullptr) return nullptr;
  uint8_t header[kSize];
  int got = 0;
  while (got < kSize) {
    const int n = stream->ReadBlock(header + got, kSize - got);
    if (n <= 0) return nullptr;
    got += n;
  }
  const int32_t length = StreamLength(header);
  if (length < kHeaderSize) return nullptr;

  // The header's length is not trusted for an allocation: the bytes are
  // collected as they arrive, and only the remaining length is asked for,
  // so that bytes after the datafile stay in the stream.
  std::vector<uint8_t> image(header, header + kSize);
  uint8_t block[kStreamBlock];
  while ((int32_t)image.size() < length) {
    int want = length - (int32_t)image.size();
    if (want > kStreamBlock) want = kStreamBlock;
    const int n = stream->ReadBlock(block, want);
    if (n <= 0) return nullptr;
    image.insert(image.end(), block, block + (n < want ? n : want));
  }

  c4_StreamStrategy* strategy = new c4_StreamStrategy(length);
  strategy->WriteAt(0, image.data(), length);
  strategy->_swapped = IsSwapped(header);
  c4_Persistence* persist = new c4_Persistence(*strategy, true, 0);
  c4_HandlerSeq* root = new c4_HandlerSeq(persist);
  root->MakeRoot();
  persist->SetRoot(root);
  const bool found = persist->LoadRoot();
  if (!found || persist->IsDamaged()) {
    // Releasing the root destroys the manager and the strategy with it.
    root->IncRef();
    root->DecRef();
    return nullptr;
  }
  return root;
}

bool c4_Persistence::SaveToStream(c4_Stream* stream, c4_HandlerSeq& root) {
  c4_StreamStrategy strategy(stream);
  if (root.Persist() != nullptr) strategy._swapped = root.Persist()->Strategy()._swapped;
  c4_CommitContext context(strategy, true, kModeReadOnly, nullptr, nullptr);
  c4_Bytes empty;
  context.Run(root, nullptr, empty);
  return strategy._failure == 0;
}
