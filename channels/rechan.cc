// Reflected channels: "rechan command mode" creates a channel whose every
// read, write, seek and close evaluates the command prefix with the
// operation, the channel name and the operation's arguments appended. The
// channel is unbuffered and non-blocking, so each read or write on it is one
// call of the script.
#include "channels/rechan.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <unordered_set>

namespace {

// Delay between a watch request and the event it reports.
constexpr int kWatchDelayMs = 5;
// The access bits a channel may be created with.
constexpr int kAccessBits = TCL_READABLE | TCL_WRITABLE;
// Key of the per-interpreter registry of channels.
const char* const kRegistryKey = "dovran:rechan";

// Process-wide channel number; names are never reused within a process.
int channelCounter = 0;
TCL_DECLARE_MUTEX(counterMutex)

int NextChannelNumber() {
  Tcl_MutexLock(&counterMutex);
  int number = ++channelCounter;
  Tcl_MutexUnlock(&counterMutex);
  return number;
}

// Closes a channel whose close was asked for by one of its own scripts.
void DeferredClose(ClientData cd) { Tcl_UnregisterChannel(nullptr, static_cast<Tcl_Channel>(cd)); }

// Drops the count a script call held on its channel. When the script closed
// the channel meanwhile, the count is the last one and the close must wait
// until the operation that called the script has returned.
void ReleaseHold(Tcl_Channel channel) {
  if (Tcl_IsChannelShared(channel)) {
    Tcl_UnregisterChannel(nullptr, channel);
  } else {
    Tcl_DoWhenIdle(DeferredClose, channel);
  }
}

class ReflectedChannel;

// The channels created by one interpreter. A channel may outlive its
// interpreter when it was shared with or transferred to another one; the
// registry tells such channels that their scripts can no longer run.
class ChannelRegistry {
 public:
  static ChannelRegistry* For(Tcl_Interp* interp);
  void Add(ReflectedChannel* channel) { channels_.insert(channel); }
  void Remove(ReflectedChannel* channel) { channels_.erase(channel); }

 private:
  static void InterpGone(ClientData cd, Tcl_Interp* interp);
  std::unordered_set<ReflectedChannel*> channels_;
};

// The record behind one reflected channel, owned by the channel and freed
// when it closes (or later, while a callback of it is still running).
class ReflectedChannel {
 public:
  ReflectedChannel(Tcl_Interp* interp, Tcl_Obj* command, Tcl_Obj* name, int mode)
      : mode_(mode),
        interp_(interp),
        owner_(Tcl_GetCurrentThread()),
        command_(Counted(command)),
        seekWord_(Counted(Tcl_NewStringObj("seek", -1))),
        readWord_(Counted(Tcl_NewStringObj("read", -1))),
        writeWord_(Counted(Tcl_NewStringObj("write", -1))),
        name_(Counted(name)),
        registry_(ChannelRegistry::For(interp)) {
    registry_->Add(this);
  }
  ReflectedChannel(const ReflectedChannel&) = delete;
  ReflectedChannel& operator=(const ReflectedChannel&) = delete;
  ~ReflectedChannel() {
    for (Tcl_Obj* obj : {command_, seekWord_, readWord_, writeWord_, name_}) {
      Tcl_DecrRefCount(obj);
    }
  }

  void Attach(Tcl_Channel channel) { channel_ = channel; }
  // The creating interpreter is being deleted: no script may run any more.
  void Orphan() {
    interp_ = nullptr;
    registry_ = nullptr;
  }

  int Input(char* buf, int toRead, int* errorCode);
  int Output(const char* buf, int toWrite, int* errorCode);
  Tcl_WideInt Seek(Tcl_WideInt offset, int whence, int* errorCode);
  int Close();
  void Watch(int mask);
  void ThreadAction(int action);

 private:
  static Tcl_Obj* Counted(Tcl_Obj* obj) {
    Tcl_IncrRefCount(obj);
    return obj;
  }
  static int Fail(int* errorCode) {
    *errorCode = EBADF;
    return -1;
  }
  static void Tick(ClientData cd);
  static void Free(char* cd) { delete reinterpret_cast<ReflectedChannel*>(cd); }

  bool OnOwnerThread() const { return Tcl_GetCurrentThread() == owner_; }
  void CancelTimer() {
    if (timer_ != nullptr) Tcl_DeleteTimerHandler(timer_);
    timer_ = nullptr;
  }
  // Whether the channel is held open while a script runs.
  enum Hold { kHold, kNoHold };
  template <typename Take>
  bool Call(Tcl_Obj* word, std::initializer_list<Tcl_Obj*> args, Hold hold, Take take);

  Tcl_Channel channel_ = nullptr;
  int mode_;
  int pending_ = 0;
  Tcl_Interp* interp_;
  Tcl_ThreadId owner_;
  Tcl_Obj* command_;
  Tcl_Obj* seekWord_;
  Tcl_Obj* readWord_;
  Tcl_Obj* writeWord_;
  Tcl_Obj* name_;
  Tcl_TimerToken timer_ = nullptr;
  ChannelRegistry* registry_;
  bool closed_ = false;
};

ChannelRegistry* ChannelRegistry::For(Tcl_Interp* interp) {
  auto* registry = static_cast<ChannelRegistry*>(Tcl_GetAssocData(interp, kRegistryKey, nullptr));
  if (registry == nullptr) {
    registry = new ChannelRegistry;
    Tcl_SetAssocData(interp, kRegistryKey, InterpGone, registry);
  }
  return registry;
}

void ChannelRegistry::InterpGone(ClientData cd, Tcl_Interp*) {
  auto* registry = static_cast<ChannelRegistry*>(cd);
  for (ReflectedChannel* channel : registry->channels_) channel->Orphan();
  delete registry;
}

// Evaluates the command prefix with the operation word, the channel name
// and args appended, at global level and without compiling, keeping the
// interpreter's result, error information and return options as they were.
// `take` sees the script's result while it is still the interpreter result
// and decides whether the call succeeded; it is not called when the script
// failed or closed the channel. Once Call returns, the record may be gone.
//
// While a read, write or seek script runs, the channel is held open: a
// script that closes it would otherwise free the interpreter's channel
// state under the operation that called the script. The close then happens
// when the thread is next idle.
template <typename Take>
bool ReflectedChannel::Call(Tcl_Obj* word, std::initializer_list<Tcl_Obj*> args, Hold hold,
                            Take take) {
  Tcl_Obj* script = Tcl_DuplicateObj(command_);
  Tcl_IncrRefCount(script);
  bool formed = true;
  auto append = [&](Tcl_Obj* obj) {
    // Counted around the append so that a word left out is still freed.
    Tcl_IncrRefCount(obj);
    formed = formed && Tcl_ListObjAppendElement(nullptr, script, obj) == TCL_OK;
    Tcl_DecrRefCount(obj);
  };
  append(word);
  append(name_);
  for (Tcl_Obj* arg : args) append(arg);
  bool ok = false;
  Tcl_Interp* interp = interp_;
  // Scripts run only in the creating interpreter, on its thread, and only
  // while that interpreter is alive.
  if (formed && interp != nullptr && OnOwnerThread() && !Tcl_InterpDeleted(interp)) {
    Tcl_Channel channel = channel_;
    // A channel no longer registered in its interpreter is being closed
    // already; its scripts cannot reach it by name, so it needs no hold.
    bool held = hold == kHold && Tcl_IsChannelRegistered(interp, channel);
    Tcl_Preserve(this);
    Tcl_Preserve(interp);
    if (held) Tcl_RegisterChannel(nullptr, channel);
    Tcl_InterpState saved = Tcl_SaveInterpState(interp, TCL_OK);
    int rc = Tcl_EvalObjEx(interp, script, TCL_EVAL_GLOBAL | TCL_EVAL_DIRECT);
    ok = rc == TCL_OK && !closed_ && take(Tcl_GetObjResult(interp));
    Tcl_RestoreInterpState(interp, saved);
    if (held) ReleaseHold(channel);
    Tcl_Release(interp);
    Tcl_Release(this);
  }
  Tcl_DecrRefCount(script);
  return ok;
}

int ReflectedChannel::Input(char* buf, int toRead, int* errorCode) {
  if ((mode_ & TCL_READABLE) == 0) return Fail(errorCode);
  int got = -1;
  bool ok = Call(readWord_, {Tcl_NewIntObj(toRead)}, kHold, [&](Tcl_Obj* result) {
    int n = 0;
    const unsigned char* bytes = Tcl_GetByteArrayFromObj(result, &n);
    if (n > toRead) return false;
    if (n == 0) pending_ &= ~TCL_READABLE;
    std::memcpy(buf, bytes, size_t(n));
    got = n;
    return true;
  });
  return ok ? got : Fail(errorCode);
}

int ReflectedChannel::Output(const char* buf, int toWrite, int* errorCode) {
  if ((mode_ & TCL_WRITABLE) == 0) return Fail(errorCode);
  int written = -1;
  Tcl_Obj* bytes = Tcl_NewByteArrayObj(reinterpret_cast<const unsigned char*>(buf), toWrite);
  bool ok = Call(writeWord_, {bytes}, kHold, [&](Tcl_Obj* result) {
    int count = 0;
    if (Tcl_GetIntFromObj(nullptr, result, &count) != TCL_OK || count < 0 || count > toWrite) {
      return false;
    }
    pending_ = mode_;
    written = count;
    return true;
  });
  if (!ok) return Fail(errorCode);
  // The interpreter retries a write of 0 bytes at once, forever; "would
  // block" makes it retry on the next writable event instead.
  if (written == 0 && toWrite > 0) {
    *errorCode = EAGAIN;
    return -1;
  }
  return written;
}

Tcl_WideInt ReflectedChannel::Seek(Tcl_WideInt offset, int whence, int* errorCode) {
  Tcl_WideInt position = -1;
  bool ok = Call(seekWord_, {Tcl_NewWideIntObj(offset), Tcl_NewIntObj(whence)}, kHold,
                 [&](Tcl_Obj* result) {
                   Tcl_WideInt at = 0;
                   if (Tcl_GetWideIntFromObj(nullptr, result, &at) != TCL_OK || at < 0) {
                     return false;
                   }
                   pending_ = mode_;
                   position = at;
                   return true;
                 });
  return ok ? position : Fail(errorCode);
}

int ReflectedChannel::Close() {
  Call(Tcl_NewStringObj("close", -1), {}, kNoHold, [](Tcl_Obj*) { return true; });
  if (!OnOwnerThread()) {
    // The timer and the registry belong to the creating thread and cannot
    // be touched from here; the record is left behind rather than freed
    // while that thread may still reach it.
    closed_ = true;
    return 0;
  }
  closed_ = true;
  CancelTimer();
  if (registry_ != nullptr) registry_->Remove(this);
  registry_ = nullptr;
  Tcl_EventuallyFree(this, Free);
  return 0;
}

void ReflectedChannel::Watch(int mask) {
  if (!OnOwnerThread()) return;
  if (mask == 0) {
    CancelTimer();
    return;
  }
  pending_ = mask & mode_;
  if (pending_ != 0 && timer_ == nullptr) {
    timer_ = Tcl_CreateTimerHandler(kWatchDelayMs, Tick, this);
  }
}

void ReflectedChannel::Tick(ClientData cd) {
  auto* self = static_cast<ReflectedChannel*>(cd);
  self->timer_ = nullptr;
  // The scripts run here may close the channel; the record is not touched
  // afterwards.
  Tcl_NotifyChannel(self->channel_, self->pending_);
}

// A timer armed on this thread cannot fire for a channel that has moved to
// another thread, so it is cancelled when the channel leaves.
void ReflectedChannel::ThreadAction(int action) {
  if (action == TCL_CHANNEL_THREAD_REMOVE && OnOwnerThread()) CancelTimer();
}

ReflectedChannel* Record(ClientData instanceData) {
  return static_cast<ReflectedChannel*>(instanceData);
}

int CloseProc(ClientData instanceData, Tcl_Interp*) { return Record(instanceData)->Close(); }

int InputProc(ClientData instanceData, char* buf, int toRead, int* errorCode) {
  return Record(instanceData)->Input(buf, toRead, errorCode);
}

int OutputProc(ClientData instanceData, const char* buf, int toWrite, int* errorCode) {
  return Record(instanceData)->Output(buf, toWrite, errorCode);
}

Tcl_WideInt WideSeekProc(ClientData instanceData, Tcl_WideInt offset, int whence, int* errorCode) {
  return Record(instanceData)->Seek(offset, whence, errorCode);
}

// Used by interpreters that do not call the wide form; positions that do
// not fit its int result are refused.
int SeekProc(ClientData instanceData, long offset, int whence, int* errorCode) {
  Tcl_WideInt position = WideSeekProc(instanceData, offset, whence, errorCode);
  if (position > INT_MAX) {
    *errorCode = EOVERFLOW;
    return -1;
  }
  return static_cast<int>(position);
}

void WatchProc(ClientData instanceData, int mask) { Record(instanceData)->Watch(mask); }

// The channel has no operating-system handle.
int GetHandleProc(ClientData, int, ClientData*) { return TCL_ERROR; }

// The channel never blocks, so every mode is accepted as it is.
int BlockModeProc(ClientData, int) { return 0; }

void ThreadActionProc(ClientData instanceData, int action) {
  Record(instanceData)->ThreadAction(action);
}

const Tcl_ChannelType kRechanType = {
    "rechan",               // typeName: the type's name in channel listings
    TCL_CHANNEL_VERSION_5,  // version: the layout of this structure
    CloseProc,              // closeProc: calls the close script, frees the record
    InputProc,              // inputProc: one read script call per read
    OutputProc,             // outputProc: one write script call per write
    SeekProc,               // seekProc: seek script, for int positions
    nullptr,                // setOptionProc: no options of its own
    nullptr,                // getOptionProc: no options of its own
    WatchProc,              // watchProc: reports events through a short timer
    GetHandleProc,          // getHandleProc: there is no OS handle
    nullptr,                // close2Proc: no half-close
    BlockModeProc,          // blockModeProc: nothing to switch
    nullptr,                // flushProc: unused by the interpreter
    nullptr,                // handlerProc: not stacked on another channel
    WideSeekProc,           // wideSeekProc: seek script, full positions
    ThreadActionProc,       // threadActionProc: drops the timer on a move
    nullptr,                // truncateProc: no truncation
};

int RechanObjCmd(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  if (objc != 3) {
    Tcl_WrongNumArgs(interp, 1, objv, "command mode");
    return TCL_ERROR;
  }
  int length = 0;
  int mode = 0;
  if (Tcl_ListObjLength(interp, objv[1], &length) != TCL_OK ||
      Tcl_GetIntFromObj(interp, objv[2], &mode) != TCL_OK) {
    return TCL_ERROR;
  }
  // Other bits would land among the channel's internal state flags.
  if ((mode & ~kAccessBits) != 0) {
    Tcl_SetObjResult(interp, Tcl_ObjPrintf("bad mode \"%d\": must be a combination of "
                                           "%d (readable) and %d (writable)",
                                           mode, TCL_READABLE, TCL_WRITABLE));
    return TCL_ERROR;
  }

  char name[32];
  std::snprintf(name, sizeof name, "rechan%d", NextChannelNumber());
  auto* record = new ReflectedChannel(interp, objv[1], Tcl_NewStringObj(name, -1), mode);
  Tcl_Channel channel = Tcl_CreateChannel(&kRechanType, name, record, mode);
  record->Attach(channel);
  Tcl_RegisterChannel(interp, channel);
  Tcl_SetChannelOption(interp, channel, "-buffering", "none");
  Tcl_SetChannelOption(interp, channel, "-blocking", "0");
  Tcl_SetObjResult(interp, Tcl_NewStringObj(name, -1));
  return TCL_OK;
}

}  // namespace

extern "C" int Rechan_Init(Tcl_Interp* interp) {
  if (Tcl_PkgRequire(interp, "Tcl", "8.4", 0) == nullptr) return TCL_ERROR;
  Tcl_CreateObjCommand(interp, "::rechan", RechanObjCmd, nullptr, nullptr);
  return Tcl_PkgProvide(interp, "rechan", "1.0");
}
