// Datafile locks: the writer lock between processes and storages, loads
// kept apart from commit switches, the state bytes that decide whether a
// commit may reuse space, and a reader's old state surviving commits of a
// writer on the same file.
//
// ctest-labels: threads

#include "engine/file_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/storage.h"
#include "engine/strategy.h"
#include "engine/view.h"

namespace {

struct TempFile {
  std::string path;
  // dir: where the file goes (a memory file system makes syncs cheap).
  explicit TempFile(const char* dir = "/tmp") {
    std::string pattern = std::string(dir) + "/varnel-lock-XXXXXX";
    char* name = &pattern[0];
    const int fd = mkstemp(name);
    close(fd);
    path = name;
  }
  ~TempFile() { unlink(path.c_str()); }
  void Append(const std::string& bytes) const {
    const int fd = open(path.c_str(), O_WRONLY | O_APPEND);
    EXPECT_EQ((ssize_t)bytes.size(), write(fd, bytes.data(), bytes.size()));
    close(fd);
  }
  off_t Size() const {
    struct stat info;
    stat(path.c_str(), &info);
    return info.st_size;
  }
};

int64_t NowMs() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (int64_t)now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

// A descriptor and a lock on it, as a file strategy has them.
struct Locked {
  int fd;
  c4_FileLock lock;
  Locked(const TempFile& file, bool writing)
      : fd(open(file.path.c_str(), writing ? O_RDWR : O_RDONLY)) {
    EXPECT_EQ(0, lock.Attach(fd, file.path.c_str()));
  }
  ~Locked() {
    lock.Detach();
    close(fd);
  }
  // Loads the file's current state and holds it.
  int Load(int waitMs = 1000) {
    const int result = lock.BeginLoad(waitMs);
    if (result == 0) lock.EndLoad();
    return result;
  }
};

// Another process that runs steps on command: each Step(n) makes it run
// step n and waits for its result. The child ends when this goes (or is
// killed).
class Child {
 public:
  explicit Child(std::function<int(int)> step) {
    int down[2], up[2];
    EXPECT_EQ(0, pipe(down));
    EXPECT_EQ(0, pipe(up));
    _pid = fork();
    if (_pid == 0) {
      close(down[1]);
      close(up[0]);
      char n;
      while (read(down[0], &n, 1) == 1) {
        const char result = (char)step(n);
        if (write(up[1], &result, 1) != 1) break;
      }
      _exit(0);
    }
    close(down[0]);
    close(up[1]);
    _down = down[1];
    _up = up[0];
  }
  ~Child() {
    close(_down);
    close(_up);
    int status;
    waitpid(_pid, &status, 0);
  }
  int Step(int n) {
    const char c = (char)n;
    EXPECT_EQ(1, write(_down, &c, 1));
    char result = -1;
    EXPECT_EQ(1, read(_up, &result, 1));
    return result;
  }
  void Kill() {
    kill(_pid, SIGKILL);
    int status;
    waitpid(_pid, &status, 0);
    _pid = -1;
  }

 private:
  pid_t _pid;
  int _down;
  int _up;
};

TEST(FileLock, OneWriterPerFile) {
  TempFile file;
  Locked first(file, true);
  ASSERT_EQ(0, first.lock.LockWriter(0));

  // A second storage of this process fails at once: waiting would wait for
  // this process itself.
  Locked second(file, true);
  const int64_t start = NowMs();
  EXPECT_EQ(EBUSY, second.lock.LockWriter(2000));
  EXPECT_LT(NowMs() - start, 1000);

  {
    // Another process waits for the time given, then gives up; once the
    // writer is gone it gets the lock.
    Child other([&](int step) -> int {
      static Locked* mine = nullptr;
      if (mine == nullptr) mine = new Locked(file, true);
      if (step == 1) {
        const int64_t t = NowMs();
        const int result = mine->lock.LockWriter(100);
        return result == EAGAIN && NowMs() - t >= 100 ? 1 : 0;
      }
      return mine->lock.LockWriter(2000) == 0 ? 1 : 0;
    });
    EXPECT_EQ(1, other.Step(1));
    first.lock.Detach();
    EXPECT_EQ(1, other.Step(2));
    // Now the other process has it: this one waits in vain.
    Locked third(file, true);
    EXPECT_EQ(EAGAIN, third.lock.LockWriter(50));
    // A process that dies drops its locks, however it ends.
    other.Kill();
    EXPECT_EQ(0, third.lock.LockWriter(1000));
  }
}

TEST(FileLock, WriterLockNeedsNoWriteAccess) {
  TempFile file;
  Locked reader(file, false);
  ASSERT_EQ(0, reader.lock.LockWriter(0));
  Child other([&](int) -> int {
    Locked mine(file, true);
    return mine.lock.LockWriter(0) == EAGAIN ? 1 : 0;
  });
  EXPECT_EQ(1, other.Step(1));
}

TEST(FileLock, LoadsAndSwitchesExcludeEachOther) {
  TempFile file;
  Locked writer(file, true);
  ASSERT_EQ(0, writer.lock.LockWriter(0));
  ASSERT_EQ(0, writer.Load());

  Child reader([&](int step) -> int {
    static Locked* mine = nullptr;
    if (mine == nullptr) mine = new Locked(file, false);
    switch (step) {
      case 1:  // a load while the writer switches waits and gives up
        return mine->lock.BeginLoad(100) == EAGAIN ? 1 : 0;
      case 2:  // after the switch it goes through; the lock stays held
        return mine->lock.BeginLoad(1000) == 0 ? 1 : 0;
      default:
        mine->lock.EndLoad();
        return 1;
    }
  });

  ASSERT_EQ(0, writer.lock.BeginSwitch(writer.fd, 0));
  EXPECT_EQ(1, reader.Step(1));
  writer.lock.EndSwitch();
  EXPECT_EQ(1, reader.Step(2));
  // A switch waits for the load in progress.
  EXPECT_EQ(EAGAIN, writer.lock.BeginSwitch(writer.fd, 100));
  EXPECT_EQ(1, reader.Step(3));
  EXPECT_EQ(0, writer.lock.BeginSwitch(writer.fd, 1000));
  writer.lock.EndSwitch();

  // Loads of this process share the load lock without waiting for each
  // other.
  Locked a(file, false), b(file, false);
  ASSERT_EQ(0, a.lock.BeginLoad(0));
  ASSERT_EQ(0, b.lock.BeginLoad(0));
  a.lock.EndLoad();
  EXPECT_EQ(EAGAIN, writer.lock.BeginSwitch(writer.fd, 50));
  b.lock.EndLoad();
  EXPECT_EQ(0, writer.lock.BeginSwitch(writer.fd, 0));
  writer.lock.EndSwitch();
}

TEST(FileLock, StateNamesSizeAndTail) {
  TempFile file;
  const int fd = open(file.path.c_str(), O_RDWR);
  const int64_t empty = c4_FileLock::StateOf(fd);
  EXPECT_EQ(0, empty);
  file.Append("12345678");
  const int64_t grown = c4_FileLock::StateOf(fd);
  EXPECT_EQ(((int64_t)8 << 31) | 0x35363738, grown);
  // Same size, another root walk position in the last bytes.
  ASSERT_EQ(4, pwrite(fd, "\x80\x00\x00\x09", 4, 4));
  EXPECT_EQ(((int64_t)8 << 31) | 0x00000009, c4_FileLock::StateOf(fd));
  close(fd);
}

// A commit of `writer` happened: the file changed, under a switch.
void Commit(Locked& writer, const TempFile& file, const std::string& bytes) {
  ASSERT_EQ(0, writer.lock.BeginSwitch(writer.fd, 1000));
  file.Append(bytes);
  writer.lock.EndSwitch();
}

TEST(FileLock, ReuseOnlyWhileNobodyHoldsAnotherState) {
  TempFile file;
  file.Append("datafile");
  Locked writer(file, true);
  ASSERT_EQ(0, writer.lock.LockWriter(0));
  ASSERT_EQ(0, writer.Load());
  EXPECT_TRUE(writer.lock.MayReuse());

  // A storage of this process on the same state: space that state does
  // not use is free for both.
  {
    Locked reader(file, false);
    ASSERT_EQ(0, reader.Load());
    EXPECT_TRUE(writer.lock.MayReuse());
    Commit(writer, file, "1");
    EXPECT_FALSE(writer.lock.MayReuse());  // the reader holds the old state
    ASSERT_EQ(0, reader.Load());
    EXPECT_TRUE(writer.lock.MayReuse());
  }

  // The same for another process; its state lock goes with the process.
  Child other([&](int step) -> int {
    static Locked* mine = nullptr;
    if (mine == nullptr) mine = new Locked(file, false);
    if (step == 1) return mine->Load() == 0 ? 1 : 0;
    delete mine;
    mine = nullptr;
    return 1;
  });
  EXPECT_EQ(1, other.Step(1));
  EXPECT_TRUE(writer.lock.MayReuse());
  Commit(writer, file, "2");
  EXPECT_FALSE(writer.lock.MayReuse());
  EXPECT_EQ(1, other.Step(1));
  EXPECT_TRUE(writer.lock.MayReuse());
  Commit(writer, file, "3");
  EXPECT_FALSE(writer.lock.MayReuse());
  EXPECT_EQ(1, other.Step(2));
  EXPECT_TRUE(writer.lock.MayReuse());
  other.Step(1);
  other.Kill();
  EXPECT_TRUE(writer.lock.MayReuse());
}

// ---- the protocol through storages ----------------------------------

c4_StringProp pText("text");

std::vector<std::string> Texts(c4_View v) {
  std::vector<std::string> texts;
  for (int i = 0; i < v.GetSize(); ++i) texts.push_back((const char*)pText(v[i]));
  return texts;
}

// The first row whose text differs, or -1.
int FirstDifference(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  for (size_t i = 0; i < a.size() || i < b.size(); ++i)
    if (i >= a.size() || i >= b.size() || a[i] != b[i]) return (int)i;
  return -1;
}

// Gives every row a new text of the same length and commits.
void Rewrite(c4_Storage& st, int round) {
  c4_View v = st.View("v");
  char text[64];
  for (int i = 0; i < v.GetSize(); ++i) {
    snprintf(text, sizeof text, "%04d-%04d-%s", round, i, std::string(40, 'x').c_str());
    pText(v[i]) = text;
  }
  ASSERT_TRUE(st.Commit());
}

TEST(FileLock, ReaderKeepsItsStateWhileAWriterCommits) {
  TempFile file;
  int round = 0;
  c4_Storage writer(file.path.c_str(), 1);
  writer.SetLayout("v[text:S]");
  c4_View(writer.View("v")).SetSize(50);
  // Alone, a writer's commits reuse the space of replaced columns.
  for (int i = 0; i < 4; ++i) Rewrite(writer, ++round);
  const off_t settled = file.Size();
  for (int i = 0; i < 4; ++i) Rewrite(writer, ++round);
  EXPECT_EQ(settled, file.Size());

  std::vector<off_t> sizes;
  {
    c4_Storage reader(file.path.c_str(), 0);
    const std::vector<std::string> before = Texts(reader.View("v"));
    ASSERT_EQ(50u, before.size());
    for (int i = 0; i < 4; ++i) {
      Rewrite(writer, ++round);
      sizes.push_back(file.Size());
      // The reader's columns still point into its map: bytes of its state
      // are never written while it holds that state.
      EXPECT_EQ(-1, FirstDifference(before, Texts(reader.View("v")))) << "after commit " << i;
    }
    ASSERT_TRUE(reader.Rollback());
    EXPECT_EQ(Texts(writer.View("v")), Texts(reader.View("v")));
  }
  for (size_t i = 1; i < sizes.size(); ++i) EXPECT_GT(sizes[i], sizes[i - 1]);
  // Without the reader the space appended meanwhile is free again (from
  // the commit after the first: an appending commit's free-space map
  // counts the whole datafile before it as used).
  Rewrite(writer, ++round);
  const off_t after = file.Size();
  for (int i = 0; i < 6; ++i) Rewrite(writer, ++round);
  EXPECT_EQ(after, file.Size());
}

// A file strategy that runs a callback once, just before its next commit
// switches the file to the new state (its first mark is in the file by
// then, its commit mark not yet).
class SwitchHook : public c4_FileStrategy {
 public:
  std::function<void()> before;
  bool BeginSwitch() override {
    if (before) {
      std::function<void()> run = std::move(before);
      before = nullptr;
      run();
    }
    return c4_FileStrategy::BeginSwitch();
  }
};

uint32_t LastWord(const TempFile& file) {
  uint8_t p[4] = {0, 0, 0, 0};
  const int fd = open(file.path.c_str(), O_RDONLY | O_CLOEXEC);
  const off_t size = file.Size();
  if (fd < 0 || size < 4 || pread(fd, p, 4, size - 4) != 4) p[0] = p[1] = p[2] = p[3] = 0;
  if (fd >= 0) close(fd);
  return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

TEST(FileLock, ReaderThatLoadsDuringACommitKeepsItsState) {
  // A storage that loads while a commit that extends the file is under way
  // reads the state before it through the commit's first mark. Whatever
  // the commit mark that replaces that mark holds (its root walk position
  // may equal the mark's last word, which a state's lock byte is made of),
  // later commits must not reuse that state's space while it is held.
  const char* dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  int alike = 0;
  for (int a = 1; a < 60 && alike == 0; ++a) {
    for (int b = 0; b < 60 && alike == 0; b += 3) {
      TempFile file(dir);
      SwitchHook hook;
      ASSERT_TRUE(hook.OpenFile(file.path.c_str(), 1));
      c4_Storage writer(hook, false, 1);
      writer.SetLayout("v[text:S]");
      c4_View(writer.View("v")).Append(pText[std::string((size_t)a, 'x').c_str()]);
      ASSERT_TRUE(writer.Commit());
      const off_t before = file.Size();

      pText(c4_View(writer.View("v"))[0]) = std::string((size_t)a, 'y').c_str();
      c4_View w = writer.ViewByDescription("w[text:S,n:I]");
      for (int i = 0; i < 3; ++i) w.Append(pText[std::string((size_t)b, 'y').c_str()]);
      writer.ViewByDescription(("u" + std::string((size_t)b, 'z') + "[q:S]").c_str());
      std::unique_ptr<c4_Storage> reader;
      hook.before = [&] { reader.reset(new c4_Storage(file.path.c_str(), 0)); };
      ASSERT_TRUE(writer.Commit());
      ASSERT_TRUE(reader != nullptr);
      ASSERT_EQ(std::string((size_t)a, 'x'), (const char*)pText(c4_View(reader->View("v"))[0]));
      // The first mark's last word: how far it passed back.
      if (LastWord(file) == (uint32_t)(file.Size() - 8 - before)) ++alike;

      pText(c4_View(writer.View("v"))[0]) = std::string((size_t)a, 'w').c_str();
      ASSERT_TRUE(writer.Commit());
      EXPECT_EQ(std::string((size_t)a, 'x'), (const char*)pText(c4_View(reader->View("v"))[0]))
          << a << " " << b;
    }
  }
  // The case that matters came up.
  EXPECT_GT(alike, 0);
}

// Runs a program and gives its exit status, or -errno when it cannot run.
int RunProgram(const std::string& program) {
  int fds[2];
  EXPECT_EQ(0, pipe2(fds, O_CLOEXEC));
  const pid_t pid = fork();
  if (pid == 0) {
    execl(program.c_str(), program.c_str(), (char*)nullptr);
    const int error = errno;
    if (write(fds[1], &error, sizeof error) != (ssize_t)sizeof error) _exit(126);
    _exit(127);
  }
  close(fds[1]);
  int error = 0;
  const bool failed = read(fds[0], &error, sizeof error) == (ssize_t)sizeof error;
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return failed ? -error : WEXITSTATUS(status);
}

TEST(FileLock, WriterHoldsNoWritableDescriptorBetweenCommits) {
  // A script that exits before it reaches the datafile after it.
  TempFile file;
  file.Append("#!/bin/sh\nexit 7\n");
  chmod(file.path.c_str(), 0755);
  c4_Storage writer(file.path.c_str(), 1);
  writer.SetLayout("v[text:S]");
  c4_View(writer.View("v")).Append(pText["a"]);
  ASSERT_TRUE(writer.Commit());
  // The system runs no program that is open for writing.
  EXPECT_EQ(7, RunProgram(file.path));
  c4_View(writer.View("v")).Append(pText["b"]);
  ASSERT_TRUE(writer.Commit());
  EXPECT_EQ(7, RunProgram(file.path));
  ASSERT_TRUE(writer.Rollback());
  EXPECT_EQ(2, writer.View("v").GetSize());
}

TEST(FileLock, ThreadsOfOneProcessShareTheRecord) {
  // A writer on one thread, readers opening and loading on another: their
  // storages meet only in this process's record of the file.
  TempFile file;
  c4_Storage writer(file.path.c_str(), 1);
  writer.SetLayout("v[text:S]");
  c4_View(writer.View("v")).SetSize(20);
  Rewrite(writer, 0);
  std::atomic<bool> done(false);
  std::atomic<int> torn(0);
  std::thread readers([&] {
    while (!done) {
      c4_Storage reader(file.path.c_str(), 0);
      const std::vector<std::string> texts = Texts(reader.View("v"));
      // Every row of one state comes from one commit.
      for (const std::string& text : texts)
        if (text.compare(0, 4, texts[0], 0, 4) != 0) ++torn;
    }
  });
  for (int round = 1; round <= 30; ++round) Rewrite(writer, round);
  done = true;
  readers.join();
  EXPECT_EQ(0, torn.load());
}

TEST(FileLock, SecondWriterStorageIsRefused) {
  TempFile file;
  c4_Storage first(file.path.c_str(), 1);
  ASSERT_TRUE(first.Strategy().IsBacked());
  c4_FileStrategy second;
  second.SetLockWait(0);
  EXPECT_FALSE(second.OpenFile(file.path.c_str(), 1));
  EXPECT_FALSE(second.IsBacked());
  EXPECT_EQ(EBUSY, second.LastError());
  // Readers are welcome.
  c4_Storage reader(file.path.c_str(), 0);
  EXPECT_TRUE(reader.Strategy().IsBacked());
}

}  // namespace
