// Memo channels: one bytes cell of a storage opened as an interpreter
// channel of type "vn", named "vn1", "vn2", ... from a process-wide counter.
//
// The channel's instance data is a MemoChannel, the cell's SiasStrategy
// plus the channel's bookkeeping. The channel owns it: closing the channel
// (by the script, or when its interpreter's channels are torn down) is the
// one way it ends, so it is destroyed exactly once. Its engine handles keep
// the storage and view alive, also after vn::file close.
//
// Data written goes straight into the cell; it becomes permanent with the
// storage's next commit. The channel keeps the view and row number it was
// opened on, so inserting or removing rows before that row redirects it to
// whatever row then has that number; once the row is gone, reads find the
// end and writes fail.
//
// A memo channel belongs to the interpreter and thread that created it. Its
// procedures run outside any vn:: command, yet they take BindingLock as the
// commands do: a storage opened with -shared is used by other threads
// meanwhile, and even reading a cell loads and caches column data.
#ifndef DOVRAN_BINDING_MEMO_CHANNEL_H
#define DOVRAN_BINDING_MEMO_CHANNEL_H

#include <tcl.h>

#include <cstddef>
#include <memory>

#include "binding/messages.h"
#include "binding/sias_strategy.h"

namespace vnbind {

class Call;
struct StorageClaim;

// vn::channel path prop ?mode?
void MemoChannelCmd(Call& call);

class MemoChannel : public SiasStrategy {
 public:
  enum Mode { kRead, kWrite, kAppend };

  // Why a cell cannot be opened (null: it can).
  static const Message* Refusal(const SiasStrategy& cell, Mode mode);

  // Whether channel is a memo channel on a cell of storage. A storage must
  // not be saved into one of its own cells: the cell would change while the
  // save is reading the storage.
  static bool Serves(Tcl_Channel channel, const c4_Storage& storage);

  // Opens the cell memo of row `row` of `view`, a view of `storage`, and
  // registers the channel in interp. A write channel empties the cell
  // first; an append channel starts at its end. Returns null (and sets
  // *error) when the cell cannot be opened in that mode. The channel holds
  // the storage's claim (its file's and its aside storage's) while it keeps
  // the storage alive.
  static Tcl_Channel Open(Tcl_Interp* interp, const c4_Storage& storage,
                          const std::shared_ptr<StorageClaim>& claim, const c4_View& view,
                          const c4_Property& memo, int row, Mode mode, const Message** error);

  // The next name from the process-wide counter: "vn1", "vn2", ...
  static void NextName(char* buffer, size_t size);

  // Channel procedures (see the channel type in memo_channel.cc).
  int Input(char* buffer, int count, int* errorCode);
  int Output(const char* buffer, int count, int* errorCode);
  int Seek(long offset, int mode, int* errorCode);
  void Watch(int mask);
  int Close();

 private:
  MemoChannel(const c4_Storage& storage, const c4_View& view, const c4_Property& memo, int row,
              int modeMask);
  ~MemoChannel() override;

  static void Free(char* data);
  static void Tick(ClientData data);
  void CancelTimer();

  // Released only after the storage handles of the base: see Free().
  std::shared_ptr<StorageClaim> _claim;
  // The channel this object serves; null once it is closing.
  Tcl_Channel _channel;
  // TCL_READABLE and TCL_WRITABLE as the channel was opened.
  int _modeMask;
  // The events the interpreter currently waits for, within _modeMask.
  int _watchMask;

  // Readiness is reported through a zero-delay timer of the watching
  // thread, which holds a Tcl_Preserve on this object while it is armed.
  Tcl_TimerToken _timer;
  Tcl_ThreadId _timerThread;
  // Guards the timer fields and _closed: a channel moved to another thread
  // may close there while a timer of the old thread is still armed.
  Tcl_Mutex _mutex;
  bool _closed;
};

}  // namespace vnbind

#endif  // DOVRAN_BINDING_MEMO_CHANNEL_H
