// Memo channels: a bytes cell opened as an interpreter channel.

#include "binding/memo_channel.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>

#include "binding/binding_lock.h"
#include "binding/command.h"
#include "binding/cursor_ops.h"
#include "binding/property_type.h"
#include "binding/state.h"
#include "engine/column.h"

namespace vnbind {

namespace {

// Process-wide channel number; names are never reused within a process.
int channelCounter = 0;
TCL_DECLARE_MUTEX(counterMutex)

MemoChannel* Of(ClientData data) { return static_cast<MemoChannel*>(data); }

int CloseProc(ClientData data, Tcl_Interp*) { return Of(data)->Close(); }

int InputProc(ClientData data, char* buffer, int count, int* errorCode) {
  return Of(data)->Input(buffer, count, errorCode);
}

int OutputProc(ClientData data, const char* buffer, int count, int* errorCode) {
  return Of(data)->Output(buffer, count, errorCode);
}

int SeekProc(ClientData data, long offset, int mode, int* errorCode) {
  return Of(data)->Seek(offset, mode, errorCode);
}

void WatchProc(ClientData data, int mask) { Of(data)->Watch(mask); }

// The channel has no operating-system handle.
int GetHandleProc(ClientData, int, ClientData*) { return TCL_ERROR; }

// A first-generation channel type: the version slot is where such types
// keep their blocking-mode procedure, and a memo channel has none (a cell
// never blocks). The later slots stay empty.
const Tcl_ChannelType memoType = {
    "vn",           // typeName: the type's name in channel listings
    nullptr,        // version: first generation, no blocking-mode procedure
    CloseProc,      // closeProc: frees the cell's strategy
    InputProc,      // inputProc: reads the cell at the current position
    OutputProc,     // outputProc: writes the cell at the current position
    SeekProc,       // seekProc: moves the current position
    nullptr,        // setOptionProc: no options of its own
    nullptr,        // getOptionProc: no options of its own
    WatchProc,      // watchProc: reports readiness through a zero-delay timer
    GetHandleProc,  // getHandleProc: there is no OS handle
    nullptr,        // close2Proc: none
    nullptr,        // blockModeProc: none (a second-generation slot)
    nullptr,        // flushProc: none
    nullptr,        // handlerProc: none
    nullptr,        // wideSeekProc: none
    nullptr,        // threadActionProc: none
    nullptr,        // truncateProc: none
};

int ModeMask(MemoChannel::Mode mode) {
  switch (mode) {
    case MemoChannel::kRead:
      return TCL_READABLE;
    case MemoChannel::kWrite:
      return TCL_WRITABLE;
    case MemoChannel::kAppend:
      break;
  }
  return TCL_READABLE | TCL_WRITABLE;
}

}  // namespace

void MemoChannel::NextName(char* buffer, size_t size) {
  Tcl_MutexLock(&counterMutex);
  const int number = ++channelCounter;
  Tcl_MutexUnlock(&counterMutex);
  std::snprintf(buffer, size, "vn%d", number);
}

MemoChannel::MemoChannel(const c4_Storage& storage, const c4_View& view, const c4_Property& memo,
                         int row, int modeMask)
    : SiasStrategy(storage, view, memo, row),
      _channel(nullptr),
      _modeMask(modeMask),
      _watchMask(0),
      _timer(nullptr),
      _timerThread(nullptr),
      _mutex(nullptr),
      _closed(false) {}

MemoChannel::~MemoChannel() { Tcl_MutexFinalize(&_mutex); }

const Message* MemoChannel::Refusal(const SiasStrategy& cell, Mode mode) {
  if (!cell.CellReadable()) return &kUnsupportedType;
  if (mode == kRead || cell.CellWritable()) return nullptr;
  return cell.ColumnType() == 0 ? &kNoProperty : &kUnsupportedType;
}

bool MemoChannel::Serves(Tcl_Channel channel, const c4_Storage& storage) {
  if (channel == nullptr || Tcl_GetChannelType(channel) != &memoType) return false;
  const MemoChannel* self = Of(Tcl_GetChannelInstanceData(channel));
  return self->Storage().Sequence() == storage.Sequence();
}

Tcl_Channel MemoChannel::Open(Tcl_Interp* interp, const c4_Storage& storage,
                              const std::shared_ptr<StorageClaim>& claim, const c4_View& view,
                              const c4_Property& memo, int row, Mode mode, const Message** error) {
  const int mask = ModeMask(mode);
  MemoChannel* self = new MemoChannel(storage, view, memo, row, mask);
  self->_claim = claim;
  if (const Message* why = Refusal(*self, mode)) {
    *error = why;
    delete self;
    return nullptr;
  }
  if (mode == kWrite) self->Truncate();

  char name[32];
  NextName(name, sizeof name);
  Tcl_Channel channel = Tcl_CreateChannel(&memoType, name, self, mask);
  self->_channel = channel;
  if (mode == kAppend) Tcl_Seek(channel, 0, SEEK_END);
  Tcl_RegisterChannel(interp, channel);
  return channel;
}

int MemoChannel::Input(char* buffer, int count, int* errorCode) {
  LockHold hold;
  const int n = ReadAt(-1, buffer, count);
  if (n < 0) {
    *errorCode = EINVAL;
    return -1;
  }
  return n;
}

int MemoChannel::Output(const char* buffer, int count, int* errorCode) {
  LockHold hold;
  // One failed write fails every later one too: what follows it would land
  // at the wrong place.
  if (_failure == 0 && (int64_t)Position() + count > c4_Column::kMaxSize) {
    // No cell grows this large; the write changes nothing.
    ++_failure;
    *errorCode = EFBIG;
    return -1;
  }
  if (_failure == 0) WriteAt(-1, buffer, count);
  if (_failure != 0) {
    *errorCode = EINVAL;
    return -1;
  }
  return count;
}

int MemoChannel::Seek(long offset, int mode, int* errorCode) {
  LockHold hold;
  int64_t start = 0;
  switch (mode) {
    case SEEK_SET:
      break;
    case SEEK_CUR:
      start = Position();
      break;
    case SEEK_END:
      start = CellSize();
      break;
    default:
      *errorCode = EINVAL;
      return -1;
  }
  // Positions in a cell are 32-bit; the bound keeps the sum from wrapping.
  const int64_t limit = INT32_MAX;
  if (offset < -2 * limit || offset > 2 * limit || start + offset < 0 || start + offset > limit) {
    *errorCode = EINVAL;
    return -1;
  }
  SetPosition((int32_t)(start + offset));
  return Position();
}

void MemoChannel::Watch(int mask) {
  const Tcl_ThreadId self = Tcl_GetCurrentThread();
  _watchMask = mask & _modeMask;
  if (_watchMask == 0) {
    CancelTimer();
    return;
  }
  // A cell is always ready: the event loop must not sleep meanwhile.
  Tcl_Time zero = {0, 0};
  Tcl_SetMaxBlockTime(&zero);
  Tcl_MutexLock(&_mutex);
  const bool armed = _timer != nullptr && _timerThread == self;
  if (!armed) {
    Tcl_Preserve(this);
    _timer = Tcl_CreateTimerHandler(0, Tick, this);
    _timerThread = self;
  }
  Tcl_MutexUnlock(&_mutex);
}

void MemoChannel::CancelTimer() {
  Tcl_MutexLock(&_mutex);
  // A timer of another thread cannot be deleted from here; it finds the
  // channel gone or moved when it fires, and lets go of this object then.
  const bool own = _timer != nullptr && _timerThread == Tcl_GetCurrentThread();
  if (own) {
    Tcl_DeleteTimerHandler(_timer);
    _timer = nullptr;
  }
  Tcl_MutexUnlock(&_mutex);
  if (own) Tcl_Release(this);
}

void MemoChannel::Tick(ClientData data) {
  MemoChannel* self = Of(data);
  const Tcl_ThreadId thread = Tcl_GetCurrentThread();
  Tcl_Channel channel = nullptr;
  int mask = 0;
  Tcl_MutexLock(&self->_mutex);
  if (self->_timerThread == thread) self->_timer = nullptr;
  // Only the thread that owns the channel may report on it; the check is
  // made under the mutex, before any other thread could close it.
  if (!self->_closed && Tcl_GetChannelThread(self->_channel) == thread) {
    channel = self->_channel;
    mask = self->_watchMask;
  }
  Tcl_MutexUnlock(&self->_mutex);
  // The handlers run here may close the channel; the object stays until
  // the release below.
  if (channel != nullptr && mask != 0) Tcl_NotifyChannel(channel, mask);
  Tcl_Release(self);
}

int MemoChannel::Close() {
  Tcl_MutexLock(&_mutex);
  _closed = true;
  _channel = nullptr;
  Tcl_MutexUnlock(&_mutex);
  CancelTimer();
  Tcl_EventuallyFree(this, Free);
  return 0;
}

void MemoChannel::Free(char* data) {
  // Releasing the last handle on a storage may commit it; until that is
  // done no other storage may open its file for writing.
  LockHold hold;
  MemoChannel* self = reinterpret_cast<MemoChannel*>(data);
  std::shared_ptr<StorageClaim> claim = std::move(self->_claim);
  delete self;
}

void MemoChannelCmd(Call& call) {
  CursorArg arg;
  if (!RowOf(call, call.Arg(1), RowMode::kExisting, arg)) return;
  // A copy: the word's object may change type below.
  const c4_Property prop = PropertyOf(call.Arg(2), arg.view);
  int mode = MemoChannel::kRead;
  if (call.objc > 3) {
    static const char* const kModes[] = {"read", "write", "append", nullptr};
    if (Tcl_GetIndexFromObj(call.interp, call.Arg(3), kModes, "option", 0, &mode) != TCL_OK) {
      call.Fail();
      return;
    }
  }
  OpenStorage* storage = call.state.Find(arg.path->Text().c_str());
  if (!storage) {
    call.Fail(kNoStorage);
    return;
  }
  const Message* error = nullptr;
  Tcl_Channel channel = MemoChannel::Open(call.interp, storage->storage, storage->claim, arg.view,
                                          prop, arg.row, (MemoChannel::Mode)mode, &error);
  if (!channel) {
    call.Fail(*error);
    return;
  }
  call.SetResult(Tcl_NewStringObj(Tcl_GetChannelName(channel), -1));
}

}  // namespace vnbind
