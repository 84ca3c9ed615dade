// Aside logs: a storage that commits into a second storage and shows its
// datafile with the recorded changes laid over it. Covers attaching,
// recording and reloading, full commits and rollbacks, refused attachments,
// damaged logs, a model test against commits made straight into a copy of
// the datafile, and interrupted commits of the aside storage.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <random>
#include <string>

#include "engine/persist.h"
#include "engine/storage.h"
#include "engine/view.h"
#include "tests/fault_strategy.h"
#include "tests/persist_support.h"

namespace {

c4_IntProp pN("n");
c4_StringProp pS("s");
c4_BytesProp pB("b");
c4_ViewProp pSub("sub");
c4_IntProp pX("x");

c4_ViewProp pC("_C");
c4_IntProp pO("_O");
c4_ViewProp pD("_D");
c4_IntProp pK("_K");
c4_IntProp pR("_R");
c4_BytesProp pEditBytes("_B");

c4_View Top(c4_Storage& st, const char* name) { return st.View(name); }

std::string Text(int n, char c) { return std::string((size_t)n, c); }

void SetBytes(const c4_RowRef& row, const std::string& b) {
  pB(row) = c4_Bytes(b.data(), (int)b.size());
}

// The main datafile of most tests: texts, numbers, small and memo bytes and
// subviews in one view, and a second view of numbers.
Bytes MainImage() {
  FaultStrategy s;
  {
    c4_Storage st(s, false, 1);
    st.SetLayout("a[n:I,s:S,b:B,sub[x:I]],c[n:I]");
    c4_View a = st.View("a");
    a.SetSize(12);
    for (int r = 0; r < 12; ++r) {
      pN(a[r]) = r * 1000;
      pS(a[r]) = ("row " + std::to_string(r)).c_str();
      SetBytes(a[r], Text(r == 3 ? 15000 : r, 'm'));
      c4_View sub = pSub(a[r]);
      sub.SetSize(r % 3);
      for (int k = 0; k < r % 3; ++k) pX(sub[k]) = k + r;
    }
    c4_View c = st.View("c");
    for (int r = 0; r < 5; ++r) c.Append(pN[r]);
    EXPECT_TRUE(st.Commit());
  }
  return s.written;
}

// A datafile without memos: a commit records only what changed.
Bytes SmallImage() {
  FaultStrategy s;
  {
    c4_Storage st(s, false, 1);
    st.SetLayout("c[n:I],d[s:S]");
    c4_View c = st.View("c");
    for (int r = 0; r < 5; ++r) c.Append(pN[r]);
    c4_View d = st.View("d");
    for (int r = 0; r < 3; ++r) d.Append(pS[("text " + std::to_string(r)).c_str()]);
    EXPECT_TRUE(st.Commit());
  }
  return s.written;
}

std::string Shown(const Bytes& image) {
  FaultStrategy s(image);
  c4_Storage st(s, false, 0);
  return DumpView(st);
}

// A main datafile opened read-only with an aside datafile attached.
struct Pair {
  FaultStrategy main;
  FaultStrategy aside;
  c4_Storage st;
  c4_Storage log;
  bool attached;

  Pair(const Bytes& mainImage, const Bytes& asideImage, int mode = 0)
      : main(mainImage), aside(asideImage), st(main, false, mode), log(aside, false, 1) {
    attached = st.SetAside(log);
  }
  // Records into the log, then writes the log to the aside datafile.
  bool CommitBoth() { return st.Commit() && log.Commit(); }
};

std::string ShownWith(const Bytes& mainImage, const Bytes& asideImage, bool* damaged = nullptr) {
  Pair p(mainImage, asideImage);
  EXPECT_TRUE(p.attached);
  const std::string shown = DumpView(p.st);
  if (damaged != nullptr) *damaged = p.st.IsDamaged() || p.log.IsDamaged();
  return shown;
}

int LogRows(c4_Storage& aside) { return c4_View(aside.View("_C")).GetSize(); }

TEST(AsideLog, ReadOnlyStorageCommitsIntoTheAsideStorage) {
  const Bytes main = MainImage();
  Bytes aside;
  std::string expect;
  {
    FaultStrategy ms(main);
    c4_Storage st(ms, false, 0);
    EXPECT_FALSE(st.Commit());  // read-only and nothing attached

    FaultStrategy as;
    c4_Storage log(as, false, 1);
    ASSERT_TRUE(st.SetAside(log));
    ASSERT_NE(st.AsideStorage(), nullptr);
    c4_View a = st.View("a");
    pN(a[2]) = 77;
    pS(a[5]) = "changed";
    SetBytes(a[3], Text(20000, 'z'));
    a.Append(pN[99]);
    expect = DumpView(st);
    EXPECT_TRUE(st.Commit());
    EXPECT_EQ(ms.writes, 0);
    EXPECT_EQ(ms.written, main);
    EXPECT_GT(LogRows(log), 0);
    // What was recorded is the storage's state from now on.
    EXPECT_TRUE(st.Rollback());
    EXPECT_EQ(expect, DumpView(st));
    EXPECT_TRUE(log.Commit());
    aside = as.written;
  }
  EXPECT_EQ(expect, ShownWith(main, aside));
  EXPECT_NE(expect, Shown(main));
}

TEST(AsideLog, TwoCommitsOfOneChangeShowTheLatestValues) {
  const Bytes main = MainImage();
  Bytes aside;
  std::string expect;
  {
    Pair p(main, Bytes());
    ASSERT_TRUE(p.attached);
    c4_View a = p.st.View("a");
    pN(a[1]) = 5;
    ASSERT_TRUE(p.st.Commit());
    const int first = LogRows(p.log);
    pN(a[1]) = 6;
    ASSERT_TRUE(p.st.Commit());
    EXPECT_GT(LogRows(p.log), first);
    expect = DumpView(p.st);
    ASSERT_TRUE(p.log.Commit());
    aside = p.aside.written;
  }
  const std::string shown = ShownWith(main, aside);
  EXPECT_EQ(expect, shown);
  EXPECT_NE(std::string::npos, shown.find("n=6 "));
}

TEST(AsideLog, AttachingAnExistingLogShowsItsStateAtOnce) {
  const Bytes main = MainImage();
  Bytes aside;
  std::string expect;
  {
    Pair p(main, Bytes());
    // A new property and a new view: the recorded root walk carries the
    // new structure.
    p.st.SetLayout("a[n:I,s:S,b:B,sub[x:I]],c[n:I,s:S],e[t:S]");
    pS(Top(p.st, "c")[0]) = "new text";
    c4_View e = p.st.View("e");
    e.SetSize(3);
    c4_StringProp("t")(e[1]) = "x";
    expect = DumpView(p.st);
    ASSERT_TRUE(p.CommitBoth());
    aside = p.aside.written;
  }
  FaultStrategy ms(main), as(aside);
  c4_Storage st(ms, false, 0), log(as, false, 1);
  EXPECT_NE(expect, DumpView(st));
  ASSERT_TRUE(st.SetAside(log));
  EXPECT_EQ(expect, DumpView(st));
  EXPECT_FALSE(st.IsDamaged());
}

TEST(AsideLog, AnEmptyLogLeavesTheDatafileState) {
  const Bytes main = MainImage();
  Bytes aside;
  {
    FaultStrategy as;
    c4_Storage log(as, false, 1);
    log.ViewByDescription("_C[_O:I,_D[_K:I,_R:I,_B:B]]");
    log.ViewByDescription("other[t:S]").Append(c4_StringProp("t")["kept"]);
    ASSERT_TRUE(log.Commit());
    aside = as.written;
  }
  Pair p(main, aside);
  ASSERT_TRUE(p.attached);
  EXPECT_EQ(Shown(main), DumpView(p.st));
  // Attaching does not disturb what else the aside storage holds.
  EXPECT_EQ(1, c4_View(p.log.View("other")).GetSize());
}

TEST(AsideLog, ColumnsLoadedFromTheLogReuseTheirEntries) {
  const Bytes main = SmallImage();
  Bytes aside;
  {
    Pair p(main, Bytes());
    pN(Top(p.st, "c")[1]) = 1001;
    ASSERT_TRUE(p.CommitBoth());
    aside = p.aside.written;
  }
  Pair p(main, aside);
  ASSERT_TRUE(p.attached);
  const int before = LogRows(p.log);
  // Same width, same size: the column's walk entry stays as it is, so the
  // commit only rewrites the entry the column came from.
  pN(Top(p.st, "c")[2]) = 1002;
  const std::string expect = DumpView(p.st);
  ASSERT_TRUE(p.CommitBoth());
  EXPECT_EQ(before, LogRows(p.log));
  EXPECT_EQ(expect, ShownWith(main, p.aside.written));
}

TEST(AsideLog, FullRollbackDiscardsTheLog) {
  const Bytes main = MainImage();
  Pair p(main, Bytes());
  pN(Top(p.st, "a")[0]) = -5;
  ASSERT_TRUE(p.st.Commit());
  EXPECT_NE(Shown(main), DumpView(p.st));
  EXPECT_TRUE(p.st.Rollback(true));
  EXPECT_EQ(nullptr, p.st.AsideStorage());
  EXPECT_EQ(Shown(main), DumpView(p.st));
  EXPECT_FALSE(p.st.Commit());  // read-only again
  // The aside storage no longer serves it and can be attached elsewhere.
  FaultStrategy other(main);
  c4_Storage st2(other, false, 0);
  EXPECT_TRUE(st2.SetAside(p.log));
}

TEST(AsideLog, FullCommitBypassesTheLogAndWritesLoggedColumns) {
  const Bytes main = MainImage();
  Bytes aside;
  {
    Pair p(main, Bytes());
    pN(Top(p.st, "a")[4]) = 444;
    SetBytes(Top(p.st, "a")[3], Text(17000, 'q'));
    ASSERT_TRUE(p.CommitBoth());
    aside = p.aside.written;
  }
  Pair p(main, aside, 1);
  ASSERT_TRUE(p.attached);
  const std::string logged = DumpView(p.st);
  // A normal commit goes to the log even in read-write mode.
  pN(Top(p.st, "c")[0]) = 9;
  ASSERT_TRUE(p.st.Commit());
  EXPECT_EQ(p.main.written, main);
  // A full commit writes the datafile, including the columns that still
  // refer to log entries and were never loaded.
  const std::string expect = DumpView(p.st);
  ASSERT_TRUE(p.st.Commit(true));
  EXPECT_NE(p.main.written, main);
  EXPECT_EQ(expect, Shown(p.main.written));
  EXPECT_NE(logged, expect);
}

TEST(AsideLog, FullCommitOfAReadOnlyStorageIsRefused) {
  Pair p(MainImage(), Bytes());
  pN(Top(p.st, "a")[0]) = 1;
  EXPECT_FALSE(p.st.Commit(true));
  EXPECT_EQ(p.main.writes, 0);
}

TEST(AsideLog, AStorageWithoutDatafileShowsItsLog) {
  Bytes aside;
  std::string expect;
  {
    Pair p{Bytes(), Bytes()};
    ASSERT_TRUE(p.attached);
    p.st.SetLayout("v[n:I,s:S]");
    c4_View(p.st.View("v")).Append(pN[3] + pS["three"]);
    expect = DumpView(p.st);
    ASSERT_TRUE(p.CommitBoth());
    EXPECT_TRUE(p.main.written.empty());
    aside = p.aside.written;
  }
  EXPECT_EQ(expect, ShownWith(Bytes(), aside));
}

TEST(AsideLog, RefusedAttachments) {
  const Bytes main = MainImage();
  FaultStrategy sa(main), sb(main), sx, sy;
  c4_Storage a(sa, false, 0), b(sb, false, 0), x(sx, false, 1), y(sy, false, 1);
  c4_Storage memory;

  EXPECT_EQ(c4_Persistence::kAsideSelf, a.Persist()->CheckAside(a));
  EXPECT_FALSE(a.SetAside(a));
  EXPECT_EQ(c4_Persistence::kAsideTemporary, memory.Persist()->CheckAside(x));
  EXPECT_FALSE(memory.SetAside(x));

  ASSERT_TRUE(a.SetAside(x));
  EXPECT_EQ(c4_Persistence::kAsideCycle, x.Persist()->CheckAside(a));
  EXPECT_FALSE(x.SetAside(a));
  EXPECT_EQ(c4_Persistence::kAsideTaken, b.Persist()->CheckAside(x));
  EXPECT_FALSE(b.SetAside(x));
  // A chain is no cycle, and neither is attaching the same storage again.
  ASSERT_TRUE(x.SetAside(y));
  EXPECT_EQ(c4_Persistence::kAsideCycle, y.Persist()->CheckAside(a));
  EXPECT_TRUE(a.SetAside(x));
  // An in-memory aside storage is allowed: the log lives in memory.
  EXPECT_TRUE(b.SetAside(memory));
  pN(Top(b, "a")[0]) = 31;
  EXPECT_TRUE(b.Commit());
  EXPECT_TRUE(b.Rollback());
  EXPECT_NE(std::string::npos, DumpView(b).find("n=31 "));
  EXPECT_EQ(sa.writes + sb.writes, 0);
}

TEST(AsideLog, ReleasingTheAsideStorageWhileAttachedIsSafe) {
  const Bytes main = MainImage();
  FaultStrategy as;
  std::string expect;
  {
    FaultStrategy ms(main);
    c4_Storage st(ms, false, 0);
    {
      c4_Storage log(as, false, 1);
      log.AutoCommit(true);
      ASSERT_TRUE(st.SetAside(log));
    }
    // The log keeps its share: commits still go there, and the aside
    // storage commits itself when the last share goes.
    pN(Top(st, "a")[7]) = 7007;
    expect = DumpView(st);
    EXPECT_TRUE(st.Commit());
    EXPECT_TRUE(as.written.empty());
  }
  EXPECT_FALSE(as.written.empty());
  EXPECT_EQ(expect, ShownWith(main, as.written));
}

TEST(AsideLog, TheLogFollowsARolledBackAsideStorage) {
  const Bytes main = MainImage();
  Pair p(main, Bytes());
  pN(Top(p.st, "a")[0]) = 1;
  ASSERT_TRUE(p.CommitBoth());
  pN(Top(p.st, "a")[0]) = 2;
  ASSERT_TRUE(p.st.Commit());
  // The aside storage throws away the second recording...
  ASSERT_TRUE(p.log.Rollback());
  // ...and later recordings reach its datafile through its new root.
  pN(Top(p.st, "a")[1]) = 3;
  const std::string expect = DumpView(p.st);
  ASSERT_TRUE(p.CommitBoth());
  EXPECT_EQ(expect, ShownWith(main, p.aside.written));
}

TEST(AsideLog, TheLogFollowsAnAsideStorageLoadedFromAStream) {
  const Bytes main = MainImage();
  MemStream saved;
  std::string expect;
  {
    Pair p(main, Bytes());
    pS(Top(p.st, "a")[6]) = "saved state";
    ASSERT_TRUE(p.st.Commit());
    expect = DumpView(p.st);
    ASSERT_TRUE(p.log.SaveToStream(&saved));
  }
  Pair p(main, Bytes());
  pS(Top(p.st, "a")[6]) = "other state";
  ASSERT_TRUE(p.st.Commit());
  // The aside storage's contents are replaced: rolling back shows the log
  // it holds now.
  ASSERT_TRUE(p.log.LoadFromStream(&saved));
  ASSERT_TRUE(p.st.Rollback());
  EXPECT_EQ(expect, DumpView(p.st));
}

// ---------------------------------------------------------------------------
// Damaged logs. A log made by a commit of one changed number in view c of
// the small datafile is changed afterwards, as a log not written by this
// engine could be. Its entries are, in commit order: 0 the changed number
// column, 1 the sub-walk column of the root that locates it, 2 the root
// walk.

Bytes LoggedChange(const Bytes& main, int* entries = nullptr) {
  Pair p(main, Bytes());
  pN(Top(p.st, "c")[1]) = 12345;
  EXPECT_TRUE(p.CommitBoth());
  if (entries != nullptr) *entries = LogRows(p.log);
  return p.aside.written;
}

typedef std::function<void(c4_View& log)> Damage;

Bytes Damaged(const Bytes& aside, const Damage& damage) {
  FaultStrategy s(aside);
  {
    c4_Storage st(s, false, 1);
    c4_View log = st.View("_C");
    damage(log);
    EXPECT_TRUE(st.Commit());
  }
  return s.written;
}

c4_View Edits(c4_View& log, int id) { return pD(log[id]); }

void SetEditBytes(c4_View& log, int id, const std::string& b) {
  c4_View edits = Edits(log, id);
  pEditBytes(edits[0]) = c4_Bytes(b.data(), (int)b.size());
}

// Reads every cell; bytes are summed so that nothing is left unread.
size_t TouchAll(const c4_View& view) {
  size_t sum = 0;
  for (int r = 0; r < view.GetSize(); ++r)
    for (int c = 0; c < view.NumProperties(); ++c) {
      c4_Bytes value;
      view.GetCellAt(r, c, value);
      if (view.PropertyAt(c).Type() == 'V') {
        c4_Sequence* seq = nullptr;
        if (value.Size() == (int)sizeof seq) memcpy(&seq, value.Contents(), sizeof seq);
        if (seq != nullptr) sum += TouchAll(c4_View(seq));
      } else {
        for (int i = 0; i < value.Size(); ++i) sum += value.Contents()[i];
      }
    }
  return sum;
}

struct DamageCase {
  const char* name;
  Damage damage;
  bool refused;  // seen when attaching, else when the column first loads
};

TEST(AsideLog, DamagedLogsAreRefusedOrLeaveColumnsEmpty) {
  const Bytes main = SmallImage();
  int entries = 0;
  const Bytes good = LoggedChange(main, &entries);
  ASSERT_EQ(3, entries);
  const std::string datafileState = Shown(main);
  const std::string loggedState = ShownWith(main, good);
  const DamageCase cases[] = {
      {"edits end before the size", [](c4_View& log) { SetEditBytes(log, 0, "ab"); }, false},
      {"edits end after the size", [](c4_View& log) { SetEditBytes(log, 0, Text(5000, 'x')); },
       false},
      {"negative keep", [](c4_View& log) { pK(Edits(log, 0)[0]) = -1; }, false},
      {"removal past the end", [](c4_View& log) { pR(Edits(log, 0)[0]) = -100000; }, false},
      {"huge opening", [](c4_View& log) { pR(Edits(log, 0)[0]) = 0x7fffff00; }, false},
      {"most negative resize", [](c4_View& log) { pR(Edits(log, 0)[0]) = (int32_t)0x80000000; },
       false},
      {"keep past the end",
       [](c4_View& log) {
         c4_View e = Edits(log, 0);
         e.SetSize(2);
         pK(e[1]) = 1 << 30;
       },
       false},
      {"no edits", [](c4_View& log) { Edits(log, 0).SetSize(0); }, false},
      {"origin past the datafile", [](c4_View& log) { pO(log[0]) = 1 << 30; }, false},
      {"negative origin", [](c4_View& log) { pO(log[0]) = -8; }, false},
      {"root-level entry too short", [](c4_View& log) { SetEditBytes(log, 1, "a"); }, true},
      {"root-level origin outside", [](c4_View& log) { pO(log[1]) = 0x7ffffff0; }, true},
      {"ids past the log", [](c4_View& log) { log.RemoveAt(0, 2); }, true},
      {"root walk cut short",
       [](c4_View& log) {
         c4_View e = Edits(log, 2);
         c4_Bytes walk = pEditBytes(e[0]);
         pEditBytes(e[0]) = c4_Bytes(walk.Contents(), walk.Size() / 2, true);
       },
       true},
  };
  for (const DamageCase& dc : cases) {
    SCOPED_TRACE(dc.name);
    const Bytes bad = Damaged(good, dc.damage);
    FaultStrategy ms(main), as(bad);
    c4_Storage st(ms, false, 0), log(as, false, 1);
    const bool attached = st.SetAside(log);
    EXPECT_EQ(!dc.refused, attached);
    TouchAll(st);
    if (attached) {
      EXPECT_TRUE(st.IsDamaged());
      const std::string shown = DumpView(st);
      EXPECT_NE(loggedState, shown);
      // The damaged number column reads as all zeros.
      EXPECT_NE(std::string::npos, shown.find("{n:I}\n  n=0 \n  n=0 \n  n=0 \n  n=0 \n  n=0 "));
    } else {
      // Refused: nothing attached, the datafile's own state shown.
      EXPECT_EQ(nullptr, st.AsideStorage());
      EXPECT_EQ(datafileState, DumpView(st));
    }
    EXPECT_EQ(ms.writes, 0);
  }
}

TEST(AsideLog, ALogDamagedAfterAttachingReadsAsZeros) {
  const Bytes main = SmallImage();
  Pair p(main, LoggedChange(main));
  ASSERT_TRUE(p.attached);
  ASSERT_FALSE(p.st.IsDamaged());
  // The entry changes before the column it holds is first read.
  c4_View log = p.log.View("_C");
  SetEditBytes(log, 0, "abc");
  TouchAll(p.st);
  EXPECT_TRUE(p.st.IsDamaged());
  EXPECT_NE(std::string::npos, DumpView(p.st).find("{n:I}\n  n=0 \n  n=0 "));
}

// A _C view whose properties have other types than the log's (as a script
// may declare it) cannot hold the log: restructuring keeps a column's type,
// so the edits would go nowhere while the commit reported success. Such a
// storage is refused as an aside storage, and a log given such a _C after
// attaching fails the commit.
// Values in every column of row 0 of a log view, each of its column's type.
void FillLogRow(c4_View& log) {
  for (int c = 0; c < log.NumProperties(); ++c) {
    const c4_Property& prop = log.PropertyAt(c);
    switch (prop.Type()) {
      case 'I':
        c4_IntProp(prop.Name())(log[0]) = 7;
        break;
      case 'S':
        c4_StringProp(prop.Name())(log[0]) = "x";
        break;
      case 'V': {
        c4_View edits = c4_ViewProp(prop.Name())(log[0]);
        edits.SetSize(1);
        for (int e = 0; e < edits.NumProperties(); ++e) {
          const c4_Property& ep = edits.PropertyAt(e);
          if (ep.Type() == 'I') c4_IntProp(ep.Name())(edits[0]) = 1;
          if (ep.Type() == 'S') c4_StringProp(ep.Name())(edits[0]) = "y";
          if (ep.Type() == 'B') c4_BytesProp(ep.Name())(edits[0]) = c4_Bytes("z", 1);
        }
        break;
      }
    }
  }
}

TEST(AsideLog, ALogViewOfOtherTypesIsRefused) {
  const Bytes main = SmallImage();
  const char* const layouts[] = {"_C[_O:I,_D:I]", "_C[_O:S,_D[_K:I,_R:I,_B:B]]",
                                 "_C[_O:I,_D[_K:S,_R:I,_B:B]]", "_C[_O:I,_D[_K:I,_R:I,_B:I]]"};
  for (const char* layout : layouts) {
    SCOPED_TRACE(layout);
    // The strategies outlive the storages, which the log keeps alive.
    FaultStrategy ms(main), as, as2;
    c4_Storage st(ms, false, 0), log(as, false, 1);
    log.SetLayout(layout);
    c4_View logView = log.View("_C");
    logView.SetSize(1);
    FillLogRow(logView);
    MemStream badLog;
    ASSERT_TRUE(log.SaveToStream(&badLog));
    EXPECT_FALSE(st.SetAside(log));
    EXPECT_EQ(nullptr, st.AsideStorage());
    EXPECT_FALSE(st.Commit());

    // Attached to a good log, whose storage then loads such a log.
    c4_Storage log2(as2, false, 1);
    ASSERT_TRUE(st.SetAside(log2));
    ASSERT_TRUE(log2.LoadFromStream(&badLog));
    pN(c4_View(st.View("c"))[0]) = 42;
    EXPECT_FALSE(st.Commit());
  }
}

// ---------------------------------------------------------------------------
// Model: random changes committed through an aside log must show exactly
// what the same changes committed straight into a copy of the datafile show,
// after every commit and after reopening both.

class Model {
 public:
  explicit Model(unsigned seed) : _rng(seed), _main(MainImage()) { Reopen(Bytes(), _main); }

  void Run(int steps) {
    for (int step = 0; step < steps; ++step) {
      const unsigned what = _rng() % 100;
      if (what < 8) {
        Commit();
      } else if (what < 10) {
        Commit();
        Reopen(_aside->written, _copy->written);
        Check("reopened");
      } else if (what < 12) {
        // Every commit reached the aside datafile, so rolling the aside
        // storage back as well changes nothing in the log.
        if (what == 11) {
          ASSERT_TRUE(_asideView->Rollback());
        }
        ASSERT_TRUE(_viaLog->Rollback());
        ASSERT_TRUE(_copyView->Rollback());
        Check("rolled back");
      } else {
        Change(what);
      }
      if (HasFailure()) return;
    }
    Commit();
    Reopen(_aside->written, _copy->written);
    Check("final");
  }

 private:
  static bool HasFailure() { return ::testing::Test::HasFailure(); }

  int Pick(int n) { return n > 0 ? (int)(_rng() % (unsigned)n) : 0; }

  void Change(unsigned what) {
    const int rows = c4_View(_viaLog->View("a")).GetSize();
    const int row = Pick(rows);
    const int value = (int)(_rng() % 200000) - 100000;
    const int size = _rng() % 8 == 0 ? 11000 + Pick(6000) : Pick(40);
    const char fill = (char)('a' + Pick(26));
    const int subRows = Pick(4);
    const bool addView = _rng() % 40 == 0;
    const int cRow = Pick(c4_View(_viaLog->View("c")).GetSize());
    for (c4_Storage* st : {_viaLog.get(), _copyView.get()}) {
      c4_View a = st->View("a");
      if (what < 40 && rows > 0) {
        pN(a[row]) = value;
      } else if (what < 55 && rows > 0) {
        pS(a[row]) = ("text " + std::to_string(value)).c_str();
      } else if (what < 70 && rows > 0) {
        SetBytes(a[row], Text(size, fill));
      } else if (what < 80 && rows > 0) {
        c4_View sub = pSub(a[row]);
        sub.SetSize(subRows);
        for (int k = 0; k < subRows; ++k) pX(sub[k]) = value + k;
      } else if (what < 88) {
        a.InsertAt(row, pN[value] + pS["inserted"]);
      } else if (what < 94 && rows > 1) {
        a.RemoveAt(row);
      } else if (addView) {
        st->ViewByDescription("e[t:S,k:I]").Append(c4_StringProp("t")["added"]);
      } else {
        c4_View c = st->View("c");
        pN(c[cRow]) = value;
      }
    }
  }

  void Commit() {
    ASSERT_TRUE(_viaLog->Commit());
    ASSERT_TRUE(_asideView->Commit());
    ASSERT_TRUE(_copyView->Commit());
    Check("committed");
  }

  void Check(const char* when) {
    ASSERT_EQ(DumpView(*_copyView), DumpView(*_viaLog)) << when;
    ASSERT_EQ(_mainFile->written, _main) << when;
    ASSERT_FALSE(_viaLog->IsDamaged()) << when;
  }

  void Reopen(const Bytes& aside, const Bytes& copy) {
    _viaLog.reset();
    _asideView.reset();
    _copyView.reset();
    _mainFile.reset(new FaultStrategy(_main));
    _aside.reset(new FaultStrategy(aside));
    _copy.reset(new FaultStrategy(copy));
    _viaLog.reset(new c4_Storage(*_mainFile, false, 0));
    _asideView.reset(new c4_Storage(*_aside, false, 1));
    _copyView.reset(new c4_Storage(*_copy, false, 1));
    ASSERT_TRUE(_viaLog->SetAside(*_asideView));
  }

  std::mt19937 _rng;
  const Bytes _main;
  std::unique_ptr<FaultStrategy> _mainFile, _aside, _copy;
  // Declared after the strategies: storages go first.
  std::unique_ptr<c4_Storage> _viaLog, _asideView, _copyView;
};

TEST(AsideLog, ModelOfRandomChangesAgreesWithDirectCommits) {
  for (unsigned seed : {1u, 2u, 3u, 4u}) {
    SCOPED_TRACE(seed);
    Model model(seed);
    model.Run(250);
    if (HasFailure()) break;
  }
}

// ---------------------------------------------------------------------------
// Interrupted commits of the aside storage: after a stop following any
// write or sync, the aside datafile must show the old or the new log (the
// main datafile, opened read-only, stays byte for byte as it was), and
// take a further commit.

TEST(AsideLog, InterruptedAsideCommitsShowTheOldOrTheNewState) {
  const Bytes main = MainImage();
  const Bytes before = LoggedChange(main);
  auto change = [](c4_Storage& st) {
    c4_View a = st.View("a");
    pN(a[0]) = 4242;
    SetBytes(a[3], Text(16000, 'w'));
    c4_View sub = pSub(a[5]);
    sub.SetSize(3);
    a.Append(pN[1] + pS["appended"]);
  };
  const std::string oldState = ShownWith(main, before);
  std::string newState;
  {
    Pair p(main, before);
    change(p.st);
    ASSERT_TRUE(p.CommitBoth());
    newState = ShownWith(main, p.aside.written);
  }
  ASSERT_NE(oldState, newState);

  std::mt19937 rng(7);
  int checked = 0;
  for (int64_t k = 0;; ++k) {
    FaultStrategy ms(main), as(before);
    bool done;
    {
      c4_Storage st(ms, false, 0), log(as, false, 1);
      ASSERT_TRUE(st.SetAside(log));
      change(st);
      ASSERT_TRUE(st.Commit());
      as.SetBudget(k);
      log.Commit();
      done = !as.Crashed();
    }
    ASSERT_EQ(ms.written, main);
    ASSERT_EQ(ms.writes, 0);
    std::vector<Bytes> images = {as.written, as.durable};
    for (int i = 0; i < 3 && !as.pending.empty(); ++i) images.push_back(as.DurableWith(rng));
    for (size_t i = 0; i < images.size(); ++i) {
      bool damaged = true;
      const std::string shown = ShownWith(main, images[i], &damaged);
      EXPECT_TRUE(shown == oldState || shown == newState) << "k=" << k << " image " << i;
      EXPECT_FALSE(damaged) << "k=" << k << " image " << i;
      if (done && i < 2) {
        EXPECT_EQ(newState, shown) << "k=" << k << " image " << i;
      }
      ++checked;
    }
    // The killed process's aside datafile takes the next recording.
    std::string expect;
    Bytes next;
    {
      Pair p(main, as.written);
      ASSERT_TRUE(p.attached);
      pN(Top(p.st, "c")[4]) = (int)k;
      expect = DumpView(p.st);
      ASSERT_TRUE(p.CommitBoth());
      next = p.aside.written;
    }
    EXPECT_EQ(expect, ShownWith(main, next)) << "k=" << k;
    if (done || HasFailure()) break;
  }
  EXPECT_GT(checked, 6);
}

}  // namespace
