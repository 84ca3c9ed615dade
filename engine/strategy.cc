// Storage strategies and streams: the base strategy with the end-of-data
// scan, the file strategy with its shared read-only map, the stream and
// buffer strategy, and the stdio stream.

#include "engine/strategy.h"

#include <errno.h>
#include <fcntl.h>
#include <libgen.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/marks.h"

namespace {

using namespace c4_Marks;

const int64_t kLegacySearchEnd = 4096;  // older-style headers lie below this

// Scan states.
enum { kSeekEnd = 0, kAfterCommit = 1, kExpectHeader = 2, kLegacySearch = 3, kFound = 4 };

}  // namespace

// ---------------------------------------------------------------------------
// c4_Strategy

c4_Strategy::c4_Strategy()
    : _swapped(false),
      _failure(0),
      _mapStart(nullptr),
      _mapLength(0),
      _dataOffset(0),
      _rootPos(-1),
      _rootLen(-1) {}

c4_Strategy::~c4_Strategy() {
  _mapStart = nullptr;
  _mapLength = 0;
}

bool c4_Strategy::IsBacked() const { return false; }

int c4_Strategy::ReadAt(int32_t, void*, int) {
  ++_failure;
  return -1;
}

void c4_Strategy::WriteAt(int32_t, const void*, int) { ++_failure; }

void c4_Strategy::Sync(int32_t) {}

void c4_Strategy::Remap() {}

int32_t c4_Strategy::StoreSize() { return _mapLength; }

int c4_Strategy::Generation() const { return 1; }

bool c4_Strategy::BeginLoad() { return true; }

void c4_Strategy::EndLoad() {}

bool c4_Strategy::MayReuse() { return true; }

bool c4_Strategy::BeginSwitch() { return true; }

void c4_Strategy::EndSwitch() {}

void c4_Strategy::SetDataOffset(int32_t offset) {
  const int32_t delta = offset - _dataOffset;
  _dataOffset = offset;
  _mapLength -= delta;
  if (_mapStart != nullptr) _mapStart += delta;
}

bool c4_Strategy::ReadMark(int64_t position, uint8_t* mark) {
  // The image covers datafile positions -dataOffset .. mapLength (a file map
  // spans the whole file); reading through it needs no system call.
  if (_mapStart != nullptr && position >= -(int64_t)_dataOffset &&
      position + kSize <= (int64_t)_mapLength) {
    memcpy(mark, _mapStart + position, kSize);
    return true;
  }
  if (position < INT32_MIN || position > INT32_MAX) return false;
  return ReadAt((int32_t)position, mark, kSize) == kSize;
}

int32_t c4_Strategy::FindDataEnd(int32_t end) {
  const bool given = end >= 0;
  if (!given) end = StoreSize();
  if (end < 0) return -1;

  const int32_t found = ScanFrom(end, given, false);
  if (found >= 0) return found;

  // A commit that extends the medium writes its first mark at the new end;
  // a power cut after the medium's new size reached the disk but before
  // those bytes did (file systems may persist the size of an append first)
  // leaves zero bytes after the last state's tail marks. The commit mark may
  // end in zero bytes itself, so each end from just after the last non-zero
  // byte up to a mark's length further is tried, every one checked as
  // strictly as the medium's own end.
  const int64_t last = LastNonZero(end);
  if (last >= 0 && last + 1 < end) {
    for (int64_t at = last + 1; at <= last + kSize && at < end; ++at) {
      const int32_t shorter = ScanFrom(at, given, false);
      if (shorter >= 0) return shorter;
    }
  }
  return ScanFrom(end, given, true);
}

int64_t c4_Strategy::LastNonZero(int64_t end) {
  uint8_t block[4096];
  int64_t to = end;  // absolute; the bytes below it are looked at next
  while (to > 0) {
    const int64_t from = to > (int64_t)sizeof block ? to - (int64_t)sizeof block : 0;
    const int n = (int)(to - from);
    const int64_t position = from - _dataOffset;
    const uint8_t* bytes = nullptr;
    if (_mapStart != nullptr && position >= -(int64_t)_dataOffset &&
        position + n <= (int64_t)_mapLength) {
      bytes = _mapStart + position;
    } else {
      if (position < INT32_MIN || position > INT32_MAX) return -1;
      if (ReadAt((int32_t)position, block, n) != n) return -1;
      bytes = block;
    }
    for (int i = n - 1; i >= 0; --i)
      if (bytes[i] != 0) return from + i;
    to = from;
  }
  return -1;
}

int32_t c4_Strategy::ScanFrom(int64_t end, bool given, bool legacy) {
  // Positions may pass below the medium start or above the 32-bit range
  // while following damaged skip marks, so the scan computes in 64 bits.
  int64_t pos = end - _dataOffset;
  int64_t last = pos;
  int32_t rootPos = 0;
  int32_t rootLen = -1;
  int state = kSeekEnd;
  uint8_t mark[kSize];

  while (state != kFound) {
    pos -= kSize;
    if (_dataOffset + pos < 0 && state != kLegacySearch) {
      if (!legacy) return -1;
      pos = -(int64_t)_dataOffset;
      state = kLegacySearch;
    }
    if (!ReadMark(pos, mark)) return -1;

    const int32_t offset = Get32(mark + 4);
    const bool skip = IsSkip(mark);
    const bool commit = IsCommit(mark);

    switch (state) {
      case kSeekEnd:
        if (skip) {
          pos -= offset;
          last = pos;
        } else if (commit) {
          rootPos = offset;
          rootLen = Count(mark);
          state = kAfterCommit;
        } else {
          if (!legacy) return -1;
          pos = kSize;
          state = kLegacySearch;
        }
        break;
      case kAfterCommit:
        if (!skip) return -1;
        pos = pos - offset + kSize;
        state = kExpectHeader;
        break;
      case kExpectHeader:
        if (IsHeader(mark)) {
          state = kFound;
        } else {
          if (!legacy) return -1;
          pos = kSize;
          state = kLegacySearch;
        }
        break;
      case kLegacySearch:
        if (IsHeader(mark) && mark[3] == kLegacyFlag) {
          rootPos = GetLittle32(mark + 4);
          state = kFound;
        } else {
          pos += 2 * kSize;
          if (pos > kLegacySearchEnd) return -1;
        }
        break;
    }
  }

  // pos is the header's position (datafile-relative, at or after the start
  // of the medium).
  last += _dataOffset;
  if (last < 0 || last > INT32_MAX) return -1;
  if (given) {
    _dataOffset += (int32_t)pos;
    if (_mapStart != nullptr) {
      _mapStart += pos;
      _mapLength -= (int32_t)pos;
    }
    _rootPos = rootPos;
    _rootLen = rootLen;
  }
  _swapped = IsSwapped(mark);
  return (int32_t)last;
}

// ---------------------------------------------------------------------------
// c4_FileStrategy

c4_FileStrategy::c4_FileStrategy(FILE* file)
    : _file(nullptr),
      _ownedFile(nullptr),
      _writeFd(-1),
      _reopenWrites(false),
      _mapBase(nullptr),
      _mapSize(0),
      _lastError(0),
      _lockWait(c4_FileLock::kDefaultWait) {
  if (file != nullptr) {
    // A file given open for writing is written under the writer lock like
    // one this strategy opens; one that cannot have it is not used.
    const int flags = fcntl(fileno(file), F_GETFL);
    const int mode = flags >= 0 && (flags & O_ACCMODE) != O_RDONLY ? 1 : 0;
    Adopt(file, nullptr, mode, false);
  }
}

c4_FileStrategy::~c4_FileStrategy() {
  _file = nullptr;
  Remap();
  // The locks go while their descriptors are still open.
  _lock.Detach();
  if (_writeFd >= 0) close(_writeFd);
  if (_ownedFile != nullptr) fclose(_ownedFile);
}

bool c4_FileStrategy::IsBacked() const { return _file != nullptr; }

void c4_FileStrategy::NoteError() {
  _lastError = errno != 0 ? errno : EIO;
  _failure = _lastError;
}

namespace {

// Opens with the close-on-exec flag set atomically.
int OpenFdCloseOnExec(const char* name, int flags) { return open(name, flags | O_CLOEXEC, 0666); }

// The same, wrapped in a stdio file of the given mode.
FILE* OpenCloseOnExec(const char* name, int flags, const char* stdioMode) {
  const int fd = OpenFdCloseOnExec(name, flags);
  if (fd < 0) return nullptr;
  FILE* f = fdopen(fd, stdioMode);
  if (f == nullptr) {
    const int saved = errno;
    close(fd);
    errno = saved;
  }
  return f;
}

// Opens for writing; a file that is being started as a program (an
// application script run through its #! line) refuses writers for that
// moment, so the open is tried again for a while.
int OpenFdWriting(const char* name, int flags, int waitMs) {
  int pause = 1;
  for (int waited = 0;; waited += pause) {
    const int fd = OpenFdCloseOnExec(name, flags);
    if (fd >= 0 || errno != ETXTBSY || waited >= waitMs) return fd;
    struct timespec ts = {0, pause * 1000000L};
    nanosleep(&ts, nullptr);
    if (pause < 16) pause *= 2;
  }
}

FILE* OpenWriting(const char* name, int flags, const char* stdioMode, int waitMs) {
  const int fd = OpenFdWriting(name, flags, waitMs);
  if (fd < 0) return nullptr;
  FILE* f = fdopen(fd, stdioMode);
  if (f == nullptr) {
    const int saved = errno;
    close(fd);
    errno = saved;
  }
  return f;
}

// The file that fd refers to, opened anew (whatever its name is now).
std::string SelfPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// A new file's directory entry must be durable too, or a power loss can
// lose a file whose contents were synced.
void SyncParentDirectory(const char* name) {
  std::string copy(name);
  const char* dir = dirname(&copy[0]);
  const int fd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    fsync(fd);
    close(fd);
  }
}

}  // namespace

bool c4_FileStrategy::Adopt(FILE* file, const char* name, int mode, bool owned) {
  if (owned && mode > 0) {
    // Read and locked through a read-only descriptor; writes get one of
    // their own while they last (see Writer), so the file is open for
    // writing only then.
    FILE* reader = OpenCloseOnExec(SelfPath(fileno(file)).c_str(), O_RDONLY, "rb");
    if (reader != nullptr) {
      fclose(file);
      file = reader;
      _reopenWrites = true;
    }
  }
  _file = file;
  _ownedFile = owned ? file : nullptr;
  int result = _lock.Attach(fileno(file), name);
  if (result == 0 && mode > 0) result = _lock.LockWriter(_lockWait);
  if (result != 0) {
    _lock.Detach();
    _file = _ownedFile = nullptr;
    _reopenWrites = false;
    if (owned) fclose(file);
    _lastError = result;
    return false;
  }
  // Every read and write is a positioned call on the descriptor, past any
  // stdio buffer: what a given file still buffers goes out first.
  if (!owned) fflush(file);
  Remap();
  return true;
}

bool c4_FileStrategy::OpenFile(const char* name, int mode) {
  if (_file != nullptr) return false;
  _lastError = 0;
  FILE* f = mode > 0 ? OpenWriting(name, O_RDWR, "r+b", _lockWait)
                     : OpenCloseOnExec(name, O_RDONLY, "rb");
  if (f != nullptr) return Adopt(f, name, mode, true);
  _lastError = errno;
  if (mode <= 0) return false;

  // Only a missing file is created: an existing file that cannot be opened
  // for writing is never truncated. O_EXCL keeps a file that appears in the
  // meantime intact; the open is then simply retried.
  if (_lastError == ENOENT) {
    f = OpenCloseOnExec(name, O_RDWR | O_CREAT | O_EXCL, "w+b");
    if (f == nullptr && errno == EEXIST) {
      f = OpenWriting(name, O_RDWR, "r+b", _lockWait);
      if (f != nullptr) return Adopt(f, name, mode, true);
    }
    if (f != nullptr) {
      _lastError = 0;
      SyncParentDirectory(name);
      Adopt(f, name, mode, true);
    } else {
      _lastError = errno;
    }
  }
  return false;
}

int c4_FileStrategy::Writer() {
  if (!_reopenWrites) return fileno(_file);
  if (_writeFd < 0) {
    _writeFd = OpenFdWriting(SelfPath(fileno(_file)).c_str(), O_RDWR, _lockWait);
    if (_writeFd < 0) NoteError();
  }
  return _writeFd;
}

int32_t c4_FileStrategy::StoreSize() {
  if (_file == nullptr) return -1;
  struct stat st;
  // Positioned reads and writes need a medium that can seek.
  if (fstat(fileno(_file), &st) != 0 || st.st_size < 0 ||
      (!S_ISREG(st.st_mode) && lseek(fileno(_file), 0, SEEK_CUR) < 0)) {
    NoteError();
    return -1;
  }
  if (st.st_size > INT32_MAX) {
    // Datafile positions are 32-bit: such a medium cannot be served.
    _lastError = EFBIG;
    _failure = EFBIG;
    return -1;
  }
  return (int32_t)st.st_size;
}

int c4_FileStrategy::ReadAt(int32_t position, void* buffer, int length) {
  if (_file == nullptr || length < 0) return -1;
  const int64_t at = (int64_t)_dataOffset + position;
  if (at < 0) return -1;
  uint8_t* out = (uint8_t*)buffer;
  int got = 0;
  while (got < length) {
    const ssize_t n = pread(fileno(_file), out + got, (size_t)(length - got), (off_t)(at + got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // the end of the file, or an error: a short read
    got += (int)n;
  }
  return got;
}

void c4_FileStrategy::WriteAt(int32_t position, const void* buffer, int length) {
  const int out = _file != nullptr ? Writer() : -1;
  if (out < 0 || length < 0) {
    ++_failure;
    return;
  }
  // One positioned write for the whole piece. The source may lie inside
  // this file's own read-only map: a commit never writes over bytes that
  // the current state uses, so the bytes read stay as they are.
  const uint8_t* src = (const uint8_t*)buffer;
  int64_t at = (int64_t)_dataOffset + position;
  if (at < 0) {
    errno = EINVAL;
    NoteError();
    return;
  }
  while (length > 0) {
    const ssize_t n = pwrite(out, src, (size_t)length, (off_t)at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      NoteError();
      return;
    }
    src += n;
    at += n;
    length -= (int)n;
  }
}

void c4_FileStrategy::Sync(int32_t newSize) {
  if (_file == nullptr) return;
  if (_writeFd >= 0) {
    // Writing is over until the next write: the file is no longer open
    // for writing. Its bytes are made durable through the reading
    // descriptor, which is the same file.
    const int failed = close(_writeFd);
    _writeFd = -1;
    if (failed != 0) {
      NoteError();
      return;
    }
  }
  if (fdatasync(fileno(_file)) != 0) {
    NoteError();
    return;
  }
  if (newSize > 0) {
    // A shared map already shows every write inside it; only a file whose
    // length changed needs a new one.
    const int32_t size = StoreSize();
    if (_mapStart == nullptr || size != (int64_t)_dataOffset + _mapLength) Remap();
  }
}

void c4_FileStrategy::Unmap() {
  if (_mapBase != nullptr) munmap(_mapBase, _mapSize);
  _mapBase = nullptr;
  _mapSize = 0;
  _mapStart = nullptr;
  _mapLength = 0;
}

void c4_FileStrategy::Remap() {
  Unmap();
  if (_file == nullptr) return;
  const int32_t size = StoreSize();
  if (size <= 0 || size < _dataOffset) return;
  void* base = mmap(nullptr, (size_t)size, PROT_READ, MAP_SHARED, fileno(_file), 0);
  if (base == MAP_FAILED) return;  // reads go through the file
  _mapBase = base;
  _mapSize = (size_t)size;
  _mapStart = (const uint8_t*)base + _dataOffset;
  _mapLength = size - _dataOffset;
}

int c4_FileStrategy::Generation() const { return 0; }

bool c4_FileStrategy::BeginLoad() {
  const int result = _lock.BeginLoad(_lockWait);
  if (result != 0) _lastError = result;
  return result == 0;
}

void c4_FileStrategy::EndLoad() {
  // The state loaded is the one the file's end names when the file ends
  // in a commit mark: anything else there (the first mark of a commit
  // under way, bytes after the datafile) was passed over.
  uint8_t mark[kSize];
  struct stat st;
  const bool named = _file != nullptr && fstat(fileno(_file), &st) == 0 && st.st_size >= kSize &&
                     pread(fileno(_file), mark, kSize, st.st_size - kSize) == kSize &&
                     IsCommit(mark);
  _lock.EndLoad(named);
}

bool c4_FileStrategy::MayReuse() { return _lock.MayReuse(); }

bool c4_FileStrategy::BeginSwitch() {
  // The load lock of a switch is held through the descriptor that writes
  // the commit mark.
  const int out = _file != nullptr ? Writer() : -1;
  if (out < 0) {
    if (_failure == 0) _failure = -1;
    return false;
  }
  const int result = _lock.BeginSwitch(out, _lockWait);
  if (result != 0) _lastError = _failure = result;
  return result == 0;
}

// Writes go straight to the file: the mark is there for loads to read as
// soon as the lock goes.
void c4_FileStrategy::EndSwitch() { _lock.EndSwitch(); }

// ---------------------------------------------------------------------------
// c4_Stream, c4_FileStream

c4_Stream::~c4_Stream() {}

c4_FileStream::c4_FileStream(FILE* file, bool owned) : _file(file), _owned(owned) {}

c4_FileStream::~c4_FileStream() {
  if (_owned && _file != nullptr) fclose(_file);
}

int c4_FileStream::ReadBlock(void* buffer, int length) {
  if (_file == nullptr || length <= 0) return 0;
  return (int)fread(buffer, 1, (size_t)length, _file);
}

bool c4_FileStream::WriteBlock(const void* buffer, int length) {
  if (_file == nullptr || length < 0) return false;
  return fwrite(buffer, 1, (size_t)length, _file) == (size_t)length;
}

// ---------------------------------------------------------------------------
// c4_StreamStrategy

c4_StreamStrategy::c4_StreamStrategy(c4_Stream* stream)
    : _stream(stream), _buffer(nullptr), _bufferSize(0), _position(0) {}

c4_StreamStrategy::c4_StreamStrategy(int32_t bufferSize)
    : _stream(nullptr),
      _buffer(nullptr),
      _bufferSize(bufferSize < 0 ? 0 : bufferSize),
      _position(0) {
  // calloc keeps bytes that a short load never wrote defined (zero).
  _buffer = (uint8_t*)calloc((size_t)_bufferSize + 1, 1);
  if (_buffer == nullptr) {
    fprintf(stderr, "varnel: out of memory (%ld bytes)\n", (long)_bufferSize);
    abort();
  }
  _mapStart = _buffer;
  _mapLength = _bufferSize;
}

c4_StreamStrategy::~c4_StreamStrategy() {
  _mapStart = nullptr;
  _mapLength = 0;
  free(_buffer);
}

bool c4_StreamStrategy::IsBacked() const { return true; }

int c4_StreamStrategy::ReadAt(int32_t position, void* buffer, int length) {
  if (_buffer != nullptr) {
    _position = (int64_t)position + _dataOffset;
    if (_position < 0 || length < 0) return -1;
    int64_t n = (int64_t)_bufferSize - _position;
    if (n > length) n = length;
    if (n > 0) memcpy(buffer, _buffer + _position, (size_t)n);
    _position += n;
    return (int)(n < INT_MIN ? INT_MIN : n);
  }
  const int n = _stream != nullptr && length > 0 ? _stream->ReadBlock(buffer, length) : 0;
  if (n > 0) _position += n;
  return n;
}

void c4_StreamStrategy::WriteAt(int32_t position, const void* buffer, int length) {
  if (length < 0) return;
  if (_buffer != nullptr) {
    _position = (int64_t)position + _dataOffset;
    // Bytes that fall outside the buffer are dropped; the position still
    // advances by the full length.
    int64_t from = _position < 0 ? -_position : 0;
    int64_t to = (int64_t)_bufferSize - _position;
    if (to > length) to = length;
    if (to > from)
      memcpy(_buffer + _position + from, (const uint8_t*)buffer + from, (size_t)(to - from));
  } else if (_stream == nullptr || !_stream->WriteBlock(buffer, length)) {
    ++_failure;
  }
  _position += length;
}

int32_t c4_StreamStrategy::StoreSize() {
  if (_position > INT32_MAX) return INT32_MAX;
  return _position < 0 ? 0 : (int32_t)_position;
}
