// Storage strategies and streams of the Varnel engine.
//
// The engine never touches a file directly: every datafile lives on a
// strategy, which reads and writes bytes at datafile positions (relative to
// the datafile's header, wherever that sits in the medium), reports the size
// of the medium, keeps a read-only memory image when it can, counts I/O
// failures, and finds a datafile inside a larger file by scanning backwards
// from the end for the datafile's closing marks.
//
// A strategy belongs to one storage and is used by one thread at a time.

#ifndef VARNEL_ENGINE_STRATEGY_H
#define VARNEL_ENGINE_STRATEGY_H

#include <cstdint>
#include <cstdio>

#include "engine/file_lock.h"

// c4_Strategy: the base class, and the strategy of an in-memory storage (no
// medium: every read and write counts as a failure and reads nothing).
//
// The fields are public: columns read the image and the byte-order flag on
// every access.
class c4_Strategy {
 public:
  c4_Strategy();
  virtual ~c4_Strategy();

  // Slot order matters: subclasses in other layers override these.
  virtual bool IsBacked() const;
  virtual int ReadAt(int32_t position, void* buffer, int length);
  virtual void WriteAt(int32_t position, const void* buffer, int length);
  virtual void Sync(int32_t newSize);
  virtual void Remap();
  virtual int32_t StoreSize();
  virtual int Generation() const;

  // Sharing the medium with other storages (of this process or others).
  // A load of the datafile's state runs between BeginLoad and EndLoad, which
  // keep it apart from a commit's switch; BeginLoad false: the medium could
  // not be had in time, nothing may be read. A commit reuses free space only
  // when MayReuse(): nobody else holds an older state whose bytes that
  // space may still hold. The commit mark of a commit is written between
  // BeginSwitch and EndSwitch; BeginSwitch false (failure set): the commit
  // must stop. The base strategy has its medium to itself.
  virtual bool BeginLoad();
  virtual void EndLoad();
  virtual bool MayReuse();
  virtual bool BeginSwitch();
  virtual void EndSwitch();

  // Moves the datafile start to absolute medium position `offset`; the image
  // keeps pointing at the same medium bytes.
  void SetDataOffset(int32_t offset);

  // Scans backwards from `end` (the medium length; negative: use
  // StoreSize()) for a datafile's tail marks and header. Returns the
  // absolute end of the data found, or -1. With end >= 0 it also moves the
  // datafile start to the header found and records the root walk location;
  // with a negative end only `_swapped` changes. A medium that ends in zero
  // bytes after a datafile's tail marks (a power cut during a commit that
  // extended it) gives that datafile.
  int32_t FindDataEnd(int32_t end);

  // The datafile's multi-byte values are in the reverse of the host order.
  bool _swapped;
  // 0 while every write and flush succeeded; otherwise non-zero.
  int _failure;
  // Datafile position 0 in memory, or null without an image.
  const uint8_t* _mapStart;
  // Datafile bytes readable from _mapStart (0 without an image).
  int32_t _mapLength;
  // Absolute medium position of datafile position 0.
  int32_t _dataOffset;
  // Root walk location found by the last scan; -1 before any.
  int32_t _rootPos;
  // Root walk length found by the last scan; -1 before any and for an
  // older-style datafile.
  int32_t _rootLen;

 private:
  c4_Strategy(const c4_Strategy&) = delete;
  c4_Strategy& operator=(const c4_Strategy&) = delete;

  // Reads one 8-byte mark at a datafile position (through the image when it
  // covers the mark); false on a short read.
  bool ReadMark(int64_t position, uint8_t* mark);
  // The end-of-data scan from absolute position `end`; with `legacy` false
  // it gives up where it would go on to look for an older-style header.
  int32_t ScanFrom(int64_t end, bool given, bool legacy);
  // The absolute position of the last byte below `end` that is not zero,
  // or -1 when there is none (or it cannot be read).
  int64_t LastNonZero(int64_t end);
};

// c4_FileStrategy: a datafile in a stdio file, with one read-only shared map
// of the whole file.
//
// A file opened for writing is held under the file's writer lock until the
// strategy goes (c4_FileLock): storages of other processes that open it for
// writing meanwhile wait for it, up to the lock wait, and then fail with
// LastError() EAGAIN (EBUSY at once for another storage of this process).
// Between commits such a file is open only for reading; each run of writes
// up to a Sync opens it for writing anew.
class c4_FileStrategy : public c4_Strategy {
 public:
  explicit c4_FileStrategy(FILE* file = nullptr);
  ~c4_FileStrategy() override;

  bool IsBacked() const override;
  int ReadAt(int32_t position, void* buffer, int length) override;
  void WriteAt(int32_t position, const void* buffer, int length) override;
  // Flushes, then makes the bytes durable (fdatasync); remaps when newSize is
  // above 0 and the file no longer matches the image.
  void Sync(int32_t newSize) override;
  void Remap() override;
  int32_t StoreSize() override;
  int Generation() const override;
  bool BeginLoad() override;
  void EndLoad() override;
  bool MayReuse() override;
  bool BeginSwitch() override;
  void EndSwitch() override;

  // Opens `name` read-only (mode kModeReadOnly, or below) or for writing
  // (the other storage modes, storage_mode.h); a missing file is created
  // for writing. True only when an existing file was opened; a newly
  // created file gives false with IsBacked() true.
  virtual bool OpenFile(const char* name, int mode);

  // The errno of the last failed open, create, lock or I/O call (0: none).
  int LastError() const { return _lastError; }

  // How long opening, loading and committing wait for the locks of other
  // storages (milliseconds; kDefaultWait unless set before OpenFile).
  void SetLockWait(int ms) { _lockWait = ms; }

 private:
  void Unmap();
  // Records errno as the failure.
  void NoteError();
  // The descriptor to write through: for a file this strategy opened
  // read-write, one of its own opened at the first write after a Sync and
  // closed by the next Sync; -1 (failure noted) when it cannot be had.
  int Writer();
  // Takes an opened file on: its locks, its buffering, its map. False (and
  // an owned file closed again) when the writer lock cannot be had.
  bool Adopt(FILE* file, const char* name, int mode, bool owned);

  // Reads, the map and the locks go through _file's descriptor (positioned
  // reads, never its stdio buffer): for a file this strategy opened,
  // read-only unless no second descriptor could be had (then it writes as
  // well).
  FILE* _file;
  FILE* _ownedFile;
  int _writeFd;
  bool _reopenWrites;
  // Real start and length of the mapping (mapStart - dataOffset).
  void* _mapBase;
  size_t _mapSize;
  int _lastError;
  int _lockWait;
  c4_FileLock _lock;
};

// c4_Stream: a sequential byte stream.
class c4_Stream {
 public:
  c4_Stream() {}
  virtual ~c4_Stream();

  // Bytes read, 0 at the end (or on an error).
  virtual int ReadBlock(void* buffer, int length) = 0;
  // True when every byte was written.
  virtual bool WriteBlock(const void* buffer, int length) = 0;

 private:
  c4_Stream(const c4_Stream&) = delete;
  c4_Stream& operator=(const c4_Stream&) = delete;
};

// c4_FileStream: a stream over a stdio file, closed on destruction when
// owned.
class c4_FileStream : public c4_Stream {
 public:
  c4_FileStream(FILE* file, bool owned = false);
  ~c4_FileStream() override;

  int ReadBlock(void* buffer, int length) override;
  bool WriteBlock(const void* buffer, int length) override;

 private:
  FILE* _file;
  bool _owned;
};

// c4_StreamStrategy: either over a sequential stream (a datafile written
// front to back in one pass, positions ignored) or over an owned buffer of a
// fixed size that serves as the datafile image.
class c4_StreamStrategy : public c4_Strategy {
 public:
  explicit c4_StreamStrategy(c4_Stream* stream);
  explicit c4_StreamStrategy(int32_t bufferSize);
  ~c4_StreamStrategy() override;

  bool IsBacked() const override;
  int ReadAt(int32_t position, void* buffer, int length) override;
  void WriteAt(int32_t position, const void* buffer, int length) override;
  int32_t StoreSize() override;

  // The owned buffer (null for the stream form) and its size.
  const uint8_t* Buffer() const { return _buffer; }
  int32_t BufferSize() const { return _bufferSize; }

 private:
  c4_Stream* _stream;
  uint8_t* _buffer;
  int32_t _bufferSize;
  // Absolute position after the last read or write.
  int64_t _position;
};

#endif  // VARNEL_ENGINE_STRATEGY_H
