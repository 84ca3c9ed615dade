// The advisory locks of datafiles: a record per file for the storages of
// this process, fcntl open-file-description locks for everyone else.

#include "engine/file_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <map>
#include <mutex>
#include <vector>

#include "engine/check.h"

namespace {

const off_t kStateEnd = (off_t)1 << 62;  // state bytes lie below this
const off_t kLoadByte = kStateEnd + 1;
// Held by a storage whose file could not be read when it loaded, or that
// read a state the file's end does not name: no real state has this byte,
// so commits only append while it is held.
const int64_t kUnknownState = kStateEnd - 1;

// Filesystems without these locks make every operation succeed: the file
// then behaves as it would without locking at all.
bool Unsupported(int error) {
  return error == EINVAL || error == ENOLCK || error == EOPNOTSUPP || error == ENOSYS;
}

// One attempt at a lock (F_UNLCK to release); 0 or an errno value.
int SetLock(int fd, short type, off_t at) {
  struct flock lock = {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = at;
  lock.l_len = 1;
  if (fcntl(fd, F_OFD_SETLK, &lock) == 0) return 0;
  const int error = errno;
  if (Unsupported(error)) return 0;
  return error == EACCES ? EAGAIN : error;
}

int LockExclusively(int fd) {
  if (flock(fd, LOCK_EX | LOCK_NB) == 0) return 0;
  const int error = errno;
  if (Unsupported(error)) return 0;
  return error == EWOULDBLOCK || error == EINTR ? EAGAIN : error;
}

int64_t NowMs() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (int64_t)now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

void Pause(int ms) {
  struct timespec pause = {ms / 1000, (long)(ms % 1000) * 1000000L};
  nanosleep(&pause, nullptr);
}

// Retries `attempt` (which returns 0, EAGAIN or another errno value) for
// up to waitMs milliseconds, pausing a little longer each time.
template <typename Attempt>
int Waiting(int waitMs, Attempt attempt) {
  const int64_t deadline = NowMs() + (waitMs > 0 ? waitMs : 0);
  int pause = 1;
  for (;;) {
    const int result = attempt();
    if (result != EAGAIN) return result;
    const int64_t left = deadline - NowMs();
    if (left <= 0) return EAGAIN;
    Pause(pause < left ? pause : (int)left);
    if (pause < 16) pause *= 2;
  }
}

// Whether a descriptor other than fd holds a lock on a byte of [from, to).
// A query that fails counts as a yes: the caller then only appends.
bool OthersLock(int fd, off_t from, off_t to) {
  if (from >= to) return false;
  struct flock probe = {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  probe.l_start = from;
  probe.l_len = to - from;
  if (fcntl(fd, F_OFD_GETLK, &probe) != 0) return !Unsupported(errno);
  return probe.l_type != F_UNLCK;
}

std::mutex& RegistryMutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace

// What this process knows of one file: its lock descriptor and what the
// storages on it hold. Guarded by RegistryMutex().
struct c4_FileLock::Record {
  // A child made by fork() inherits the records of its parent, whose lock
  // descriptors it shares: it makes its own.
  pid_t process;
  dev_t device;
  ino_t inode;
  // This process's descriptor for the shared locks.
  int fd;
  int users;
  // Storages of this process loading now (they share one load lock).
  int loaders;
  // A storage of this process has the writer lock (or is waiting for it).
  bool writer;
  // State byte -> number of storages of this process holding it.
  std::map<int64_t, int> states;
};

namespace {

std::vector<c4_FileLock::Record*>& Records() {
  static std::vector<c4_FileLock::Record*> records;
  return records;
}

// A descriptor of its own for the file fd refers to (a new open file
// description, so its locks are apart from the storage's own), or -1.
int OpenLockDescriptor(int fd, const char* name, const struct stat& file) {
  char self[64];
  snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
  const char* names[] = {name, self};
  for (const char* candidate : names) {
    if (candidate == nullptr) continue;
    const int other = open(candidate, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (other < 0) continue;
    struct stat info;
    if (fstat(other, &info) == 0 && info.st_dev == file.st_dev && info.st_ino == file.st_ino)
      return other;
    close(other);
  }
  // Sharing the storage's own description still keeps other processes
  // apart; only storages of this process on other threads could then meet.
  return fcntl(fd, F_DUPFD_CLOEXEC, 0);
}

}  // namespace

c4_FileLock::c4_FileLock()
    : _record(nullptr), _fd(-1), _writer(false), _loading(false), _switchFd(-1), _state(-1) {}

c4_FileLock::~c4_FileLock() { Detach(); }

int c4_FileLock::Attach(int fd, const char* name) {
  Detach();
  struct stat file;
  if (fstat(fd, &file) != 0) return errno;
  // Only regular files are mapped and committed to in place.
  if (!S_ISREG(file.st_mode)) return 0;
  std::lock_guard<std::mutex> guard(RegistryMutex());
  const pid_t self = getpid();
  for (Record* record : Records()) {
    if (record->process == self && record->device == file.st_dev && record->inode == file.st_ino) {
      ++record->users;
      _record = record;
      _fd = fd;
      return 0;
    }
  }
  const int lockFd = OpenLockDescriptor(fd, name, file);
  if (lockFd < 0) return errno;
  Record* record = new Record{self, file.st_dev, file.st_ino, lockFd, 1, 0, false, {}};
  Records().push_back(record);
  _record = record;
  _fd = fd;
  return 0;
}

void c4_FileLock::Detach() {
  if (_record == nullptr) {
    _writer = _loading = false;
    _switchFd = -1;
    return;
  }
  // The writer lock goes with the storage's own descriptor, which must
  // still be open.
  VARNEL_ASSERT(fcntl(_fd, F_GETFD) != -1);
  std::lock_guard<std::mutex> guard(RegistryMutex());
  Record* record = _record;
  if (_switchFd >= 0) SetLock(_switchFd, F_UNLCK, kLoadByte);
  if (_writer) {
    flock(_fd, LOCK_UN);
    record->writer = false;
  }
  if (_loading && --record->loaders == 0) SetLock(record->fd, F_UNLCK, kLoadByte);
  _writer = _loading = false;
  _switchFd = -1;
  DropState();
  if (--record->users == 0) {
    close(record->fd);  // drops whatever that descriptor still held
    auto& records = Records();
    for (size_t i = 0; i < records.size(); ++i) {
      if (records[i] == record) {
        records.erase(records.begin() + (long)i);
        break;
      }
    }
    delete record;
  }
  _record = nullptr;
  _fd = -1;
}

int c4_FileLock::LockWriter(int waitMs) {
  if (_writer) return 0;
  if (_record == nullptr) {
    _writer = true;
    return 0;
  }
  {
    std::lock_guard<std::mutex> guard(RegistryMutex());
    // Waiting would wait for this process itself.
    if (_record->writer) return EBUSY;
    _record->writer = true;
  }
  const int fd = _fd;
  const int result = Waiting(waitMs, [fd] { return LockExclusively(fd); });
  if (result != 0) {
    std::lock_guard<std::mutex> guard(RegistryMutex());
    _record->writer = false;
    return result;
  }
  _writer = true;
  return 0;
}

int c4_FileLock::BeginLoad(int waitMs) {
  VARNEL_ASSERT(!_loading && _switchFd < 0);
  if (_record == nullptr) {
    _loading = true;
    return 0;
  }
  Record* record = _record;
  const int result = Waiting(waitMs, [record] {
    std::lock_guard<std::mutex> guard(RegistryMutex());
    if (record->loaders == 0) {
      const int locked = SetLock(record->fd, F_RDLCK, kLoadByte);
      if (locked != 0) return locked;
    }
    ++record->loaders;
    return 0;
  });
  if (result == 0) _loading = true;
  return result;
}

void c4_FileLock::EndLoad(bool named) {
  if (!_loading) return;
  _loading = false;
  if (_record == nullptr) return;
  // Recorded before the load lock goes, so that no commit can come
  // between the state read and the state held.
  HoldCurrentState(named);
  std::lock_guard<std::mutex> guard(RegistryMutex());
  if (--_record->loaders == 0) SetLock(_record->fd, F_UNLCK, kLoadByte);
}

bool c4_FileLock::MayReuse() {
  if (_record == nullptr) return true;
  std::lock_guard<std::mutex> guard(RegistryMutex());
  if (_state < 0 || _state == kUnknownState) return false;
  const auto& states = _record->states;
  if (states.size() != 1 || states.begin()->first != _state) return false;
  // Locks on this very byte are shared by holders of the same state.
  return !OthersLock(_record->fd, 0, (off_t)_state) &&
         !OthersLock(_record->fd, (off_t)_state + 1, kStateEnd);
}

int c4_FileLock::BeginSwitch(int writeFd, int waitMs) {
  VARNEL_ASSERT(_writer && _switchFd < 0 && !_loading);
  if (_record == nullptr) return 0;
  const int result = Waiting(waitMs, [writeFd] { return SetLock(writeFd, F_WRLCK, kLoadByte); });
  if (result == 0) _switchFd = writeFd;
  return result;
}

void c4_FileLock::EndSwitch() {
  if (_switchFd < 0) return;
  HoldCurrentState();
  std::lock_guard<std::mutex> guard(RegistryMutex());
  SetLock(_switchFd, F_UNLCK, kLoadByte);
  _switchFd = -1;
}

int64_t c4_FileLock::StateOf(int fd) {
  struct stat info;
  if (fstat(fd, &info) != 0 || info.st_size < 0 || info.st_size >= INT32_MAX) return -1;
  uint32_t tail = 0;
  if (info.st_size >= 4) {
    uint8_t bytes[4];
    if (pread(fd, bytes, 4, info.st_size - 4) != 4) return -1;
    tail = ((uint32_t)bytes[0] << 24) | ((uint32_t)bytes[1] << 16) | ((uint32_t)bytes[2] << 8) |
           bytes[3];
  }
  return ((int64_t)info.st_size << 31) | (int64_t)(tail & 0x7FFFFFFF);
}

void c4_FileLock::HoldCurrentState(bool named) {
  int64_t state = named ? StateOf(_fd) : kUnknownState;
  if (state < 0) state = kUnknownState;
  std::lock_guard<std::mutex> guard(RegistryMutex());
  if (state == _state) return;
  if (++_record->states[state] == 1) SetLock(_record->fd, F_RDLCK, (off_t)state);
  DropState();
  _state = state;
}

void c4_FileLock::DropState() {
  if (_state < 0) return;
  auto found = _record->states.find(_state);
  VARNEL_ASSERT(found != _record->states.end() && found->second > 0);
  if (found != _record->states.end() && --found->second == 0) {
    _record->states.erase(found);
    SetLock(_record->fd, F_UNLCK, (off_t)_state);
  }
  _state = -1;
}
