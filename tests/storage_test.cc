// The storage object: opening files in each mode, views by description,
// layouts, in-memory storages, streams, auto-commit and shared handles.

#include "engine/storage.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>

#include "engine/persist.h"
#include "engine/strategy.h"
#include "engine/view.h"
#include "tests/fault_strategy.h"
#include "tests/persist_support.h"

namespace {

// Exercises c4_Storage over several kinds of backing: none, a named file with a mode, and a
// strategy whose written bytes a test can copy. The usual path is to set a layout, change rows
// through views, commit, and then open a second storage on the same file or bytes to see what
// arrived. Changes show in the storage's own views at once but reach the medium only with a
// commit. Of the modes used here, 0 does not write, while 1 and 2 do.
c4_IntProp pAge("age");
c4_StringProp pName("name");

// Asks the storage again for the view, so a check sees the current root and not a view taken
// earlier.
c4_View Top(c4_Storage& st, const char* name) { return st.View(name); }

TEST(Storage, ViewByDescription) {
  c4_Storage st;
  c4_View people = st.ViewByDescription("people[name:S,age:I]");
  EXPECT_STREQ("people[name:S,age:I]", st.Description());
  people.Append(pName["ann"] + pAge[31]);
  EXPECT_EQ(1, Top(st, "people").GetSize());

  // The same description, in any letter case, changes nothing.
  c4_View same = st.ViewByDescription("PEOPLE[NAME:S,AGE:I]");
  EXPECT_EQ(people.Sequence(), same.Sequence());
  EXPECT_STREQ("people[name:S,age:I]", st.Description());

  // Only the text property: the integer column goes, the texts stay.
  c4_View fewer = st.ViewByDescription("people[name:S]");
  EXPECT_STREQ("people[name:S]", st.Description());
  EXPECT_STREQ("ann", (const char*)pName(fewer[0]));

  // A second view is added after the first.
  st.ViewByDescription("pets[kind:S]");
  EXPECT_STREQ("people[name:S],pets[kind:S]", st.Description());
  EXPECT_STREQ("kind:S", st.Description("pets"));

  // The bare name removes the view and gives an empty view.
  c4_View gone = st.ViewByDescription("people");
  EXPECT_EQ(0, gone.GetSize());
  EXPECT_EQ(0, gone.NumProperties());
  EXPECT_STREQ("pets[kind:S]", st.Description());
}

TEST(Storage, SetLayoutIgnoresItsOwnDescriptionPointer) {
  c4_Storage st;
  st.SetLayout("a[x:I],b[y:S]");
  c4_View a = st.View("a");
  a.Append(c4_IntProp("x")[5]);
  // This pointer comes from the storage itself, so SetLayout must cope with text it might replace
  // while reading.
  const char* own = st.Description();
  st.SetLayout(own);
  EXPECT_STREQ("a[x:I],b[y:S]", st.Description());
  const std::string copy = "b[y:S]";
  st.SetLayout(copy.c_str());
  EXPECT_STREQ("b[y:S]", st.Description());
}

TEST(Storage, InMemoryStorage) {
  c4_Storage st;
  EXPECT_FALSE(st.Strategy().IsBacked());
  st.SetLayout("v[name:S]");
  c4_View v = st.View("v");
  v.Append(pName["x"]);
  // Without a backing there is nothing to write or return to; both calls fail and leave the row in
  // place.
  EXPECT_FALSE(st.Commit());
  EXPECT_FALSE(st.Rollback());
  EXPECT_EQ(1, Top(st, "v").GetSize());
  EXPECT_EQ(-1, st.FreeSpace());

  MemStream out;
  ASSERT_TRUE(st.SaveToStream(&out));
  c4_Storage other;
  MemStream in(out.data);
  ASSERT_TRUE(other.LoadFromStream(&in));
  EXPECT_EQ(DumpView(st), DumpView(other));
}

TEST(Storage, LoadFromStreamReplacesEverything) {
  c4_Storage source;
  source.SetLayout("a[x:I]");
  c4_View a = source.View("a");
  for (int i = 0; i < 5; ++i) a.Append(c4_IntProp("x")[i]);
  MemStream out;
  ASSERT_TRUE(source.SaveToStream(&out));

  FaultStrategy s;
  c4_Storage st(s, false, 1);
  st.SetLayout("old[y:S]");
  c4_View old = st.View("old");
  old.Append(c4_StringProp("y")["gone"]);
  MemStream in(out.data);
  ASSERT_TRUE(st.LoadFromStream(&in));
  EXPECT_STREQ("a[x:I]", st.Description());
  EXPECT_EQ(DumpView(source.View("a")), DumpView(st.View("a")));
  // The loaded contents reach the storage's own medium at the next commit.
  EXPECT_EQ(0u, s.written.size());
  ASSERT_TRUE(st.Commit());
  FaultStrategy copy(s.written);
  c4_Storage reopened(copy, false, 0);
  EXPECT_EQ(DumpView(source), DumpView(reopened));
}

TEST(Storage, FileModes) {
  TempPath path("modes");
  {
    c4_Storage st(path.c_str(), 0);  // missing, read-only: no file
    EXPECT_FALSE(st.Strategy().IsBacked());
    EXPECT_FALSE(st.Commit());
  }
  struct stat info;
  EXPECT_NE(0, stat(path.c_str(), &info));
  {
    c4_Storage st(path.c_str(), 1);  // created
    EXPECT_TRUE(st.Strategy().IsBacked());
    // FreeSpace is 0 for a new file in mode 1 but -1 in mode 2 below.
    EXPECT_EQ(0, st.FreeSpace());
    st.ViewByDescription("v[name:S,age:I]").Append(pName["bo"] + pAge[7]);
    ASSERT_TRUE(st.Commit());
  }
  {
    c4_Storage st(path.c_str(), 2);
    EXPECT_EQ(-1, st.FreeSpace());
    pAge(Top(st, "v")[0]) = 8;
    ASSERT_TRUE(st.Commit());
  }
  const Bytes file = ReadFileBytes(path.path);
  {
    c4_Storage st(path.c_str(), 0);
    EXPECT_EQ(8, (int)pAge(Top(st, "v")[0]));
    // A read-only storage accepts the change in memory; only the commit fails, and the file keeps
    // age 8.
    pAge(Top(st, "v")[0]) = 9;
    EXPECT_FALSE(st.Commit());
  }
  EXPECT_EQ(file, ReadFileBytes(path.path));
}

// The file may not grow past a limit for a while: writes beyond it fail
// (EFBIG) instead of the process being stopped.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &_saved);
    // Ignored before the limit is lowered, because the signal's default action ends the process.
    _handler = signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = _saved;
    // Only the soft limit changes; the untouched hard limit allows raising it again later.
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() { Lift(); }
  // A second call, as from the destructor after an explicit Lift, does nothing. The limit is
  // restored before the handler, so the lowered limit is not in force once the old handler is
  // back.
  void Lift() {
    if (_lifted) return;
    setrlimit(RLIMIT_FSIZE, &_saved);
    signal(SIGXFSZ, _handler);
    _lifted = true;
  }

 private:
  struct rlimit _saved;
  void (*_handler)(int);
  bool _lifted = false;
};

TEST(Storage, CommitAfterAFailedWriteToAFile) {
  TempPath path("failedwrite");
  c4_Storage st(path.c_str(), 1);
  c4_View v = st.ViewByDescription("v[name:S,age:I]");
  for (int i = 0; i < 200; ++i) v.Append(pName["short"] + pAge[i]);
  ASSERT_TRUE(st.Commit());
  const Bytes before = ReadFileBytes(path.path);

  // Longer texts need room after the datafile, which the file cannot have.
  const std::string text(300, 'x');
  // 200 texts of 300 characters need about 60000 bytes, far beyond the 100 allowed below.
  for (int i = 0; i < 200; ++i) pName(v[i]) = text.c_str();
  pAge(v[7]) = -7;
  {
    FileSizeLimit limit(before.size() + 100);
    EXPECT_FALSE(st.Commit());
    EXPECT_NE(0, st.Strategy()._failure);
  }
  {
    // A second storage on the file still finds the last commit, so the failed one must not have
    // written over data in use.
    c4_Storage old(path.c_str(), 0);
    c4_View ov = old.View("v");
    ASSERT_EQ(200, ov.GetSize());
    EXPECT_STREQ("short", pName(ov[3]));
    EXPECT_EQ(7, (int)pAge(ov[7]));
  }
  // The failed commit must not drop the pending changes either, or the retry would have nothing to
  // write.
  EXPECT_STREQ(text.c_str(), pName(v[3]));

  // Once the file may grow again, the same changes commit.
  ASSERT_TRUE(st.Commit());
  EXPECT_EQ(0, st.Strategy()._failure);
  pAge(v[8]) = -8;
  ASSERT_TRUE(st.Commit());
  c4_Storage now(path.c_str(), 0);
  c4_View nv = now.View("v");
  ASSERT_EQ(200, nv.GetSize());
  for (int i = 0; i < 200; ++i) {
    ASSERT_STREQ(text.c_str(), pName(nv[i])) << i;
    // Row 7 changed before the failed commit and row 8 after the successful retry; the rest keep
    // their number.
    ASSERT_EQ(i == 7 || i == 8 ? -i : i, (int)pAge(nv[i])) << i;
  }
}

TEST(Storage, ReadOnlyDatafileAtTheEndOfAnotherFile) {
  // Like the runtime's own executable: other bytes, then a datafile.
  TempPath path("attached");
  FaultStrategy s;
  {
    c4_Storage st(s, false, 1);
    c4_View files = st.ViewByDescription("dirs[name:S,files[name:S,size:I,contents:B]]");
    files.SetSize(1);
    c4_View f = c4_ViewProp("files")(files[0]);
    f.Append(pName["boot.tcl"] + c4_IntProp("size")[11]);
    ASSERT_TRUE(st.Commit());
  }
  // 70000 filler bytes come first, so the datafile starts at offset 70000, which _dataOffset must
  // show.
  Bytes exe(70000 + s.written.size(), 0x7f);
  std::copy(s.written.begin(), s.written.end(), exe.begin() + 70000);
  WriteFileBytes(path.path, exe);
  {
    c4_Storage st(path.c_str(), 0);
    EXPECT_FALSE(st.IsDamaged());
    EXPECT_STREQ("dirs[name:S,files[name:S,size:I,contents:B]]", st.Description());
    c4_View dirs = st.View("dirs");
    c4_View f = c4_ViewProp("files")(dirs[0]);
    EXPECT_STREQ("boot.tcl", (const char*)pName(f[0]));
    EXPECT_EQ(70000, st.Strategy()._dataOffset);
    // The end-of-data query leaves the strategy as it is.
    c4_FileStrategy probe;
    ASSERT_TRUE(probe.OpenFile(path.c_str(), 0));
    // The end is 70000 plus the datafile's length, counted from the start of the file and not of
    // the data.
    EXPECT_EQ((int32_t)exe.size(), probe.FindDataEnd(-1));
    EXPECT_EQ(0, probe._dataOffset);
  }
  EXPECT_EQ(exe, ReadFileBytes(path.path));
}

TEST(Storage, FileWithoutDatafileOpensEmptyAndAppends) {
  TempPath path("plain");
  const Bytes text(1234, 'q');
  WriteFileBytes(path.path, text);
  {
    c4_Storage st(path.c_str(), 1);
    EXPECT_FALSE(st.IsDamaged());
    EXPECT_STREQ("", st.Description());
    st.ViewByDescription("v[name:S]").Append(pName["added"]);
    ASSERT_TRUE(st.Commit());
  }
  const Bytes file = ReadFileBytes(path.path);
  ASSERT_GT(file.size(), text.size());
  // The 1234 original bytes stay as a prefix; the datafile follows them.
  EXPECT_TRUE(std::equal(text.begin(), text.end(), file.begin()));
  c4_Storage st(path.c_str(), 0);
  EXPECT_STREQ("added", (const char*)pName(Top(st, "v")[0]));
}

TEST(Storage, AutoCommitOnLastRelease) {
  FaultStrategy s;
  {
    c4_Storage st(s, false, 1);
    // AutoCommit returns the previous setting: false at first, then the true just set.
    EXPECT_FALSE(st.AutoCommit(true));
    EXPECT_TRUE(st.AutoCommit(true));
    st.ViewByDescription("v[name:S]").Append(pName["auto"]);
    // Declared last, copy is destroyed first, so the commit happens when st goes. The strategy s
    // is declared outside the block and outlives both.
    c4_Storage copy = st;  // the last handle commits
  }
  FaultStrategy t(s.written);
  c4_Storage st(t, false, 0);
  EXPECT_STREQ("auto", (const char*)pName(Top(st, "v")[0]));
}

TEST(Storage, HandlesShareTheRoot) {
  c4_Storage a;
  a.SetLayout("v[name:S]");
  c4_Storage b = a;
  Top(b, "v").Append(pName["shared"]);
  EXPECT_EQ(1, Top(a, "v").GetSize());
  // A storage made from a view inside it stands on the same root.
  c4_View v = a.View("v");
  c4_Storage c(v);
  EXPECT_EQ(a.Sequence(), c.Sequence());
  // From a free view: a storage of its own.
  c4_Storage d((c4_View()));
  // The extra parentheses around c4_View() keep the line above from being read as a function
  // declaration.
  EXPECT_NE(a.Sequence(), d.Sequence());
}

TEST(Storage, RollbackRepointsThisHandle) {
  FaultStrategy s;
  c4_Storage st(s, false, 1);
  st.ViewByDescription("v[age:I]").Append(pAge[1]);
  ASSERT_TRUE(st.Commit());
  pAge(Top(st, "v")[0]) = 2;
  Top(st, "v").Append(pAge[3]);
  c4_Sequence* before = st.Sequence();
  ASSERT_TRUE(st.Rollback());
  // Rollback gives the handle a new root sequence, so the views are fetched again through Top. The
  // committed age 1 is back; the 2 and the appended 3 are gone.
  EXPECT_NE(before, st.Sequence());
  EXPECT_EQ(1, Top(st, "v").GetSize());
  EXPECT_EQ(1, (int)pAge(Top(st, "v")[0]));
}

}  // namespace
