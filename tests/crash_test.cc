// Crash safety of commits: for a set of commits, all writing stops after
// the k-th write or sync, for every k. The medium is then reopened as a
// killed process leaves it (every write kept), as a power loss leaves it
// (only what was synced, also with the size of every unsynced write but
// zero bytes in it), with random subsets of the unsynced writes, and with
// one unsynced write torn at a sector boundary; each must show exactly the
// previous or the new committed state, and must take a further commit
// correctly.

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>

#include "engine/storage.h"
#include "engine/view.h"
#include "tests/fault_strategy.h"
#include "tests/persist_support.h"

namespace {

typedef std::function<void(c4_Storage&)> Change;

c4_IntProp pN("n");
c4_StringProp pS("s");
c4_BytesProp pB("b");
c4_ViewProp pSub("sub");

c4_View Top(c4_Storage& st, const char* name) { return st.View(name); }

std::string Open(const Bytes& image, int mode, bool* damaged = nullptr) {
  FaultStrategy s(image);
  c4_Storage st(s, false, mode);
  if (damaged != nullptr) *damaged = st.IsDamaged();
  return DumpView(st);
}

// Runs in the storage of a commit before its change: a commit that failed
// earlier in the same session, say.
typedef std::function<void(c4_Storage&, FaultStrategy&)> Earlier;

Bytes Apply(const Bytes& image, int mode, const Change& change, const Earlier& earlier = nullptr) {
  FaultStrategy s(image);
  {
    c4_Storage st(s, false, mode);
    if (earlier) earlier(st, s);
    change(st);
    EXPECT_TRUE(st.Commit());
  }
  return s.written;
}

void Many(c4_Storage& st, int rows, int salt) {
  st.SetLayout("a[n:I,s:S,b:B,sub[n:I]],c[n:I,s:S],d[b:B]");
  c4_View a = st.View("a");
  a.SetSize(rows);
  for (int r = 0; r < rows; ++r) {
    pN(a[r]) = r * 7919 + salt;
    pS(a[r]) = ("text " + std::to_string(r + salt)).c_str();
    std::string memo((size_t)(r % 5 == 0 ? 11000 + salt : 20), (char)('A' + (r + salt) % 26));
    pB(a[r]) = c4_Bytes(memo.data(), (int)memo.size());
    c4_View sub = pSub(a[r]);
    sub.SetSize(1 + (r + salt) % 3);
    for (int k = 0; k < sub.GetSize(); ++k) pN(sub[k]) = k * salt;
  }
  c4_View c = st.View("c");
  c.SetSize(rows / 2);
  for (int r = 0; r < rows / 2; ++r) {
    pN(c[r]) = salt - r;
    pS(c[r]) = "c";
  }
  c4_View d = st.View("d");
  d.SetSize(2);
  std::string big((size_t)(30000 + salt), 'z');
  pB(d[1]) = c4_Bytes(big.data(), (int)big.size());
}

struct Scenario {
  const char* name;
  int mode;
  std::function<Bytes()> setup;  // the medium before the commit
  Change change;
  Earlier earlier = nullptr;
};

// Runs the commit with every budget k until it completes, checking every
// image a stop after k operations can leave.
void CheckEveryInterruption(const Scenario& sc) {
  const Bytes before = sc.setup();
  const std::string oldState = Open(before, 0);
  const Bytes after = Apply(before, sc.mode, sc.change, sc.earlier);
  const std::string newState = Open(after, 0);
  ASSERT_NE(oldState, newState) << sc.name;

  std::mt19937 rng(99);
  int checked = 0;
  for (int64_t k = 0;; ++k) {
    FaultStrategy s(before);
    bool done;
    {
      c4_Storage st(s, false, sc.mode);
      if (sc.earlier) sc.earlier(st, s);
      sc.change(st);
      s.SetBudget(k);
      st.Commit();
      done = !s.Crashed();
    }
    std::vector<Bytes> images = {s.written, s.durable, s.ZeroFilled()};
    for (int i = 0; i < 4 && !s.pending.empty(); ++i) images.push_back(s.DurableWith(rng, i & 1));
    // Marks are what may tear in a way that matters: columns are synced
    // before the mark that makes them part of a state.
    for (size_t i = 0; i < s.pending.size(); ++i) {
      if (s.pending[i].bytes.size() > 64) continue;
      for (bool first : {true, false}) {
        Bytes torn = s.Torn(i, first);
        if (!torn.empty()) images.push_back(std::move(torn));
      }
    }
    for (size_t i = 0; i < images.size(); ++i) {
      bool damaged = true;
      const std::string shown = Open(images[i], 0, &damaged);
      const bool isOld = shown == oldState;
      const bool isNew = shown == newState;
      EXPECT_TRUE(isOld || isNew) << sc.name << " k=" << k << " image " << i;
      EXPECT_FALSE(damaged) << sc.name << " k=" << k << " image " << i;
      if (done && i < 2) {
        EXPECT_TRUE(isNew) << sc.name << " k=" << k << " image " << i;
      }
      ++checked;
    }
    // What an interrupted commit leaves takes the next commit: the killed
    // process's image and the zero-filled one are opened again and
    // committed with a marker.
    for (const Bytes& image : {s.written, s.ZeroFilled()}) {
      FaultStrategy again(image);
      std::string expect;
      {
        c4_Storage st(again, false, sc.mode);
        c4_View m = st.ViewByDescription("marker[n:I]");
        m.Append(pN[int(k)]);
        expect = DumpView(st);
        EXPECT_TRUE(st.Commit()) << sc.name << " k=" << k;
      }
      EXPECT_EQ(expect, Open(again.written, 0)) << sc.name << " k=" << k;
    }
    if (done) break;
  }
  EXPECT_GT(checked, 6) << sc.name;
}

TEST(CrashSafety, FirstCommitOfANewFile) {
  CheckEveryInterruption(
      {"first commit", 1, [] { return Bytes(); }, [](c4_Storage& st) { Many(st, 12, 1); }});
}

TEST(CrashSafety, FirstCommitAppendedToOtherBytes) {
  CheckEveryInterruption(
      {"appended", 1, [] { return Bytes(3000, 0x77); }, [](c4_Storage& st) { Many(st, 4, 2); }});
}

TEST(CrashSafety, CommitThatGrowsTheFile) {
  CheckEveryInterruption({"growing", 1,
                          [] { return Apply(Bytes(), 1, [](c4_Storage& st) { Many(st, 6, 3); }); },
                          [](c4_Storage& st) { Many(st, 40, 4); }});
}

TEST(CrashSafety, CommitInPlace) {
  // Several small commits leave free ranges that the last one reuses
  // without extending the file.
  auto setup = [] {
    Bytes image = Apply(Bytes(), 1, [](c4_Storage& st) {
      st.SetLayout("c[n:I,s:S]");
      c4_View c = st.View("c");
      for (int r = 0; r < 30; ++r) c.Append(pN[r] + pS["x"]);
    });
    for (int round = 0; round < 5; ++round)
      image = Apply(image, 1, [round](c4_Storage& st) { pN(Top(st, "c")[0]) = 100 + round; });
    return image;
  };
  const Bytes before = setup();
  const Bytes after = Apply(before, 1, [](c4_Storage& st) { pN(Top(st, "c")[0]) = 99; });
  ASSERT_EQ(before.size(), after.size());  // the commit really is in place
  CheckEveryInterruption({"in place", 1, setup, [](c4_Storage& st) { pN(Top(st, "c")[0]) = 99; }});
}

TEST(CrashSafety, ExtendModeCommit) {
  CheckEveryInterruption({"extend", 2,
                          [] { return Apply(Bytes(), 2, [](c4_Storage& st) { Many(st, 5, 5); }); },
                          [](c4_Storage& st) {
                            pN(Top(st, "a")[1]) = -1;
                            pS(Top(st, "c")[0]) = "changed in extend mode";
                          }});
}

TEST(CrashSafety, CommitTouchingManyColumnsAndMemos) {
  CheckEveryInterruption({"many", 1,
                          [] { return Apply(Bytes(), 1, [](c4_Storage& st) { Many(st, 25, 6); }); },
                          [](c4_Storage& st) {
                            Many(st, 25, 7);  // every column, every memo
                            st.SetLayout("a[n:I,s:S,b:B,sub[n:I]],d[b:B],e[x:S]");
                            c4_View e = st.View("e");
                            e.Append(c4_StringProp("x")["new view"]);
                          }});
}

TEST(CrashSafety, CommitIntoTheScratchOfAFailedOne) {
  // A disk that filled up in the middle of a commit that extended the file;
  // the next commit of the same storage reuses what that one left.
  const Earlier failed = [](c4_Storage& st, FaultStrategy& s) {
    std::string big(60000, 'q');
    pB(Top(st, "d")[0]) = c4_Bytes(big.data(), (int)big.size());
    s.failAfter = s.writes + 3;
    EXPECT_FALSE(st.Commit());
    s.failAfter = -1;
  };
  CheckEveryInterruption({"after a failed commit", 1,
                          [] { return Apply(Bytes(), 1, [](c4_Storage& st) { Many(st, 6, 11); }); },
                          [](c4_Storage& st) {
                            pB(Top(st, "d")[0]) = c4_Bytes("small", 5);
                            pS(Top(st, "c")[1]) = "after the disk filled up";
                          },
                          failed});
}

// Other bytes before the datafile, as many as put the last 8-byte write of
// `change` on a medium that starts with `setup` (its commit mark when the
// tail marks follow the columns directly) across a sector boundary.
Bytes StraddlingPrefix(const std::function<Bytes(const Bytes&)>& setup, const Change& change) {
  FaultStrategy s(setup(Bytes()));
  {
    c4_Storage st(s, false, 1);
    change(st);
    EXPECT_TRUE(st.Commit());
  }
  const int64_t mark = (int64_t)s.written.size() - 8;
  const int64_t sector = FaultStrategy::kSector;
  const int64_t prefix = 3000 + (((sector - 4 - (3000 + mark)) % sector) + sector) % sector;
  return Bytes((size_t)prefix, 0x55);
}

TEST(CrashSafety, MarksAcrossASectorBoundary) {
  // Wherever the datafile starts in the medium, a power loss in the middle
  // of writing a mark cannot leave half of it.
  const Change first = [](c4_Storage& st) { Many(st, 3, 8); };
  const Bytes prefix = StraddlingPrefix([](const Bytes& p) { return p; }, first);
  CheckEveryInterruption({"first, across a sector", 1, [prefix] { return prefix; }, first});

  const auto grown = [](const Bytes& p) {
    return Apply(p, 1, [](c4_Storage& st) { Many(st, 3, 9); });
  };
  const Change grow = [](c4_Storage& st) { Many(st, 20, 10); };
  const Bytes other = StraddlingPrefix(grown, grow);
  CheckEveryInterruption(
      {"growing, across a sector", 1, [grown, other] { return grown(other); }, grow});
}

}  // namespace
