// Advisory locks through which the storages on one datafile, in this
// process and in others, stay out of each other's way.
//
// A commit writes its columns into space that the state it starts from
// does not use, then switches the file to the new state with one mark. A
// storage that still reads an older state (columns point straight into its
// memory map) may use exactly that space, and a storage that reads the
// marks while they are being written may read half of a mark. The locks
// below rule both out, and keep two writers from committing over each
// other:
//
//   writer   exclusive while a storage has the file open for writing: one
//            writer at a time, and its state is always the file's latest
//            (nobody else can commit while it works). It is a flock() lock
//            on the storage's own descriptor, which needs no write access:
//            a writer holds the file open for writing only while it writes
//            (the system refuses to start a program, such as an application
//            script, that is open for writing).
//   load     shared while a storage reads the tail marks and the root walk,
//            exclusive while a commit writes its commit mark: a load sees
//            the state before or after a commit, never a mix.
//   state    every storage that holds a state of the file (has loaded it)
//            holds a shared lock on the byte named by that state (see
//            StateOf). A commit may reuse free space only when nobody else
//            holds a state other than the one it starts from; otherwise it
//            only appends, and no byte an older state uses is written.
//
// OFFSET (lock byte)        SIZE  MEANING
// 0 .. 2^62 - 1             1     state bytes: file size << 31 | low 31 bits
//                                 of the file's last 4 bytes (the root walk
//                                 position of a datafile's commit mark)
// 2^62 + 1                  1     load lock
//
// The bytes lie beyond any datafile (positions are 32-bit), so the locks
// never touch data. They are open-file-description locks (fcntl), as the
// writer lock is (flock; the two kinds never meet): each storage's
// own descriptor locks apart from every other, also inside one process,
// and closing some other descriptor of the file drops none of them. Shared
// locks of one process go through one descriptor per file that this class
// keeps, so that a commit can ask the kernel about other processes alone;
// about the storages of its own process it asks that descriptor's record.
//
// The kernel drops every lock of a process that ends, however it ends.

#ifndef VARNEL_ENGINE_FILE_LOCK_H
#define VARNEL_ENGINE_FILE_LOCK_H

#include <cstdint>

class c4_FileLock {
 public:
  c4_FileLock();
  ~c4_FileLock();

  // Joins the record of the file that fd (the storage's own descriptor)
  // refers to; name, when known, opens this process's lock descriptor for
  // it. Returns 0 or an errno value.
  int Attach(int fd, const char* name);
  // Gives up every lock and leaves the record; the descriptor given to
  // Attach must still be open.
  void Detach();

  // The writer lock, waiting up to waitMs milliseconds. Returns 0, EAGAIN
  // when another process kept it that long, or EBUSY at once when another
  // storage of this process writes the file.
  int LockWriter(int waitMs);
  bool IsWriter() const { return _writer; }

  // Around reading a state of the file: waits (bounded) while a commit
  // switches states; EndLoad records the state read as the one this
  // storage holds. BeginLoad returns 0 or EAGAIN. named false: the state
  // read is not the one the file's end names (the load passed back over
  // bytes after it, such as the first mark of a commit under way, whose
  // last bytes a later state's commit mark may repeat); the storage then
  // holds a byte no state has, and no commit reuses space while it does.
  int BeginLoad(int waitMs);
  void EndLoad(bool named = true);

  // Whether a commit of this writer may reuse free space inside the
  // datafile: nobody, here or elsewhere, holds a state other than this
  // storage's.
  bool MayReuse();

  // Around the switch of a commit (the write of its commit mark, through
  // writeFd, a descriptor of the file open for writing): waits (bounded)
  // for loads in progress; EndSwitch, once the mark is in the file, records
  // the new state as this storage's. BeginSwitch returns 0 or EAGAIN.
  int BeginSwitch(int writeFd, int waitMs);
  void EndSwitch();

  // The state byte of the file fd refers to as it is now (see above), or
  // -1 when its size or tail cannot be read.
  static int64_t StateOf(int fd);

  static const int kDefaultWait = 5000;  // milliseconds

  // What this process knows of one file (file_lock.cc).
  struct Record;

 private:
  c4_FileLock(const c4_FileLock&) = delete;
  c4_FileLock& operator=(const c4_FileLock&) = delete;

  // Moves this storage's state lock to the file's current state (named
  // false: to the byte no state has).
  void HoldCurrentState(bool named = true);
  void DropState();

  Record* _record;
  int _fd;
  bool _writer;
  bool _loading;
  // The descriptor holding the load lock for a switch, or -1.
  int _switchFd;
  // The state byte this storage holds, or -1.
  int64_t _state;
};

#endif  // VARNEL_ENGINE_FILE_LOCK_H
