// Blocked views: random insertions, removals and cell changes against a
// plain vector of rows, with the block sizes and separators checked after
// every step against an independent model of the splitting and merging
// thresholds; the edge cases of splitting and merging; stored blocked views
// reopened; and bases whose blocks do not (or no longer) agree with the
// viewer.

#include "engine/derived/blocked.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "engine/storage.h"
#include "engine/view.h"
#include "tests/fault_strategy.h"

namespace {

const c4_IntProp pA("a");
const c4_StringProp pS("s");
const c4_ViewProp pBlocks("_B");

struct Row {
  int a;
  std::string s;
  bool operator==(const Row& o) const { return a == o.a && s == o.s; }
};

std::string Text(const Row& r) { return std::to_string(r.a) + "/" + r.s; }

Row Read(const c4_View& v, int i) { return {(int)pA(v[i]), (const char*)pS(v[i])}; }

c4_StandaloneRow Make(const Row& r) {
  c4_StandaloneRow row;
  pA(row) = r.a;
  pS(row) = r.s.c_str();
  return row;
}

// A stored base (blocks follow the definition) in an in-memory storage.
struct StoredBase {
  StoredBase() {
    st.SetLayout("t[_B[a:I,s:S]]");
    base = st.View("t");
  }
  c4_Storage st;
  c4_View base;
};

// A base that lives only in memory, its first block given the properties.
c4_View FreeBase() {
  c4_View base;
  base.AddColumn(pBlocks);
  base.SetSize(2);
  c4_View first = pBlocks(base[0]);
  first.AddColumn(pA);
  first.AddColumn(pS);
  return base;
}

std::vector<int> Sizes(const c4_View& base) {
  std::vector<int> out;
  for (int i = 0; i + 1 < base.GetSize(); ++i) out.push_back(c4_View(pBlocks(base[i])).GetSize());
  return out;
}

std::string SizesText(const std::vector<int>& sizes) {
  std::string out;
  for (int s : sizes) out += (out.empty() ? "" : " ") + std::to_string(s);
  return out;
}

// ---------------------------------------------------------------------------
// The thresholds, on block sizes alone.

struct SizeModel {
  std::vector<int> sizes{0};

  int Total() const {
    int t = (int)sizes.size() - 1;
    for (int s : sizes) t += s;
    return t;
  }
  int Find(int& pos) const {
    size_t i = 0;
    while (i + 1 < sizes.size() && pos > sizes[i]) pos -= sizes[i++] + 1;
    return (int)i;
  }
  void Split(int i, int k) {
    int rest = sizes[(size_t)i] - k - 1;
    sizes[(size_t)i] = k;
    sizes.insert(sizes.begin() + i + 1, rest);
  }
  void Merge(int i) {
    sizes[(size_t)i] += 1 + sizes[(size_t)i + 1];
    sizes.erase(sizes.begin() + i + 1);
  }
  int& At(int i) { return sizes[(size_t)i]; }
  int N() const { return (int)sizes.size(); }

  void Insert(int pos, int count) {
    bool append = pos == Total();
    int i = Find(pos);
    At(i) += count;
    while (At(i) >= 2000) Split(i, At(i) - 1002);
    if (At(i) > 1000) Split(i, append ? 999 : At(i) / 2);
  }

  void Remove(int pos, int count) {
    int q = pos;
    int i = Find(q);
    int m = count;
    int v = q + count - At(i);
    if (v > 0) {
      while (i + 1 < N() && v >= At(i + 1) + 1) {
        m -= At(i + 1) + 1;
        v -= At(i + 1) + 1;
        sizes.erase(sizes.begin() + i + 1);
      }
      if (v > 1) {
        At(i + 1) -= v - 1;
        m -= v - 1;
        if (At(i + 1) > 500) {  // the next block's first row becomes the separator
          At(i + 1) -= 1;
          m -= 1;
        }
      }
      if (q + m > At(i)) Merge(i);
    }
    At(i) -= m;
    if (At(i) < 500) {
      if (i > 0) --i;
      if (i >= N() - 1) return;
      Merge(i);
    }
    if (At(i) > 1000) Split(i, At(i) / 2);
  }
};

// The base holds the rows as the size model lays them out: block i the
// rows of its size, separator i the row after them; no block is above
// 1001 rows.
void ExpectLayout(const c4_View& base, const SizeModel& sizes, const std::vector<Row>& rows,
                  const std::string& where) {
  ASSERT_EQ(SizesText(sizes.sizes), SizesText(Sizes(base))) << where;
  c4_View seps = pBlocks(base[base.GetSize() - 1]);
  ASSERT_EQ(sizes.N() - 1, seps.GetSize()) << where;
  size_t at = 0;
  for (int i = 0; i < sizes.N(); ++i) {
    ASSERT_LE(sizes.sizes[(size_t)i], 1001) << where;
    c4_View block = pBlocks(base[i]);
    for (int r = 0; r < block.GetSize(); ++r, ++at)
      ASSERT_EQ(Text(rows[at]), Text(Read(block, r))) << where << ": block " << i << " row " << r;
    if (i + 1 < sizes.N()) {
      ASSERT_EQ(Text(rows[at]), Text(Read(seps, i))) << where << ": separator " << i;
      ++at;
    }
  }
  ASSERT_EQ(rows.size(), at) << where;
}

void ExpectRows(const c4_View& v, const std::vector<Row>& rows, const std::string& where) {
  ASSERT_EQ((int)rows.size(), v.GetSize()) << where;
  for (size_t i = 0; i < rows.size(); ++i)
    ASSERT_EQ(Text(rows[i]), Text(Read(v, (int)i))) << where << ": row " << i;
}

// Random changes through the blocked view, applied alike to a vector.
void RunModel(c4_View base, unsigned seed, int steps) {
  std::mt19937 rng(seed);
  auto pick = [&](int n) { return n > 0 ? (int)(rng() % (unsigned)n) : 0; };
  c4_View v = base.Blocked();
  std::vector<Row> rows;
  SizeModel sizes;
  int next = 0;
  for (int step = 0; step < steps; ++step) {
    const int n = (int)rows.size();
    int what = pick(10);
    if (n > 6000 && what < 5) what += 5;  // keep the view to a few blocks
    char buf[96];
    if (what < 3) {  // single rows, often appended
      int pos = pick(3) == 0 ? n : pick(n + 1);
      Row r{next++, "r" + std::to_string(next)};
      v.InsertAt(pos, Make(r));
      rows.insert(rows.begin() + pos, r);
      sizes.Insert(pos, 1);
      snprintf(buf, sizeof buf, "insert at %d", pos);
    } else if (what < 5) {  // copies of one row, up to a few blocks' worth
      int pos = pick(n + 1);
      int count = 1 + pick(pick(2) ? 60 : 2600);
      Row r{next++, pick(2) ? "" : "bulk"};
      v.InsertAt(pos, Make(r), count);
      rows.insert(rows.begin() + pos, (size_t)count, r);
      sizes.Insert(pos, count);
      snprintf(buf, sizeof buf, "insert %d at %d", count, pos);
    } else if (what == 5 && n > 0) {  // a row of the view itself
      int src = pick(n);
      int pos = pick(n + 1);
      Row r = rows[(size_t)src];
      v.InsertAt(pos, v[src]);
      rows.insert(rows.begin() + pos, r);
      sizes.Insert(pos, 1);
      snprintf(buf, sizeof buf, "insert row %d at %d", src, pos);
    } else if (what < 8 && n > 0) {  // removals, some across several blocks
      int pos = pick(n);
      int count = 1 + pick(std::min(n - pos, pick(2) ? 5 : 3500));
      v.RemoveAt(pos, count);
      rows.erase(rows.begin() + pos, rows.begin() + pos + count);
      sizes.Remove(pos, count);
      snprintf(buf, sizeof buf, "remove %d at %d", count, pos);
    } else if (n > 0) {  // one cell, separators included
      int i = pick(n);
      if (pick(2)) {
        rows[(size_t)i].a = -next++;
        pA(v[i]) = rows[(size_t)i].a;
      } else {
        rows[(size_t)i].s = "c" + std::to_string(next++);
        pS(v[i]) = rows[(size_t)i].s.c_str();
      }
      snprintf(buf, sizeof buf, "cell of row %d", i);
    } else {
      continue;
    }
    std::string where =
        "seed " + std::to_string(seed) + " step " + std::to_string(step) + ": " + buf;
    ExpectLayout(base, sizes, rows, where);
    ExpectRows(v, rows, where);
    if (::testing::Test::HasFatalFailure()) return;
  }
}

TEST(BlockedTest, StoredBaseFollowsTheModel) {
  StoredBase b;
  RunModel(b.base, 1, 250);
}

TEST(BlockedTest, FreeBaseFollowsTheModel) { RunModel(FreeBase(), 2, 250); }

// ---------------------------------------------------------------------------
// Edge cases

TEST(BlockedTest, EmptyBaseBecomesOneEmptyBlock) {
  c4_View bare;  // no properties at all
  c4_View v = bare.Blocked();
  EXPECT_EQ(0, v.GetSize());
  EXPECT_EQ(2, bare.GetSize());
  EXPECT_EQ("0", SizesText(Sizes(bare)));

  StoredBase b;
  c4_View w = b.base.Blocked();
  EXPECT_EQ(0, w.GetSize());
  EXPECT_EQ(2, b.base.GetSize());
  EXPECT_EQ(2, w.NumProperties()) << "the blocks' properties are presented";
  EXPECT_EQ(0, pA(w[0]).GetSize()) << "no row, no value";
}

TEST(BlockedTest, SingleAppendsFillBlocksOf999) {
  StoredBase b;
  c4_View v = b.base.Blocked();
  for (int i = 0; i < 2500; ++i) v.Append(Make({i, "x"}));
  EXPECT_EQ("999 999 500", SizesText(Sizes(b.base)));
  c4_View seps = pBlocks(b.base[3]);
  ASSERT_EQ(2, seps.GetSize());
  EXPECT_EQ(999, (int)pA(seps[0]));
  EXPECT_EQ(1999, (int)pA(seps[1]));
  ASSERT_EQ(2500, v.GetSize());
  for (int i = 0; i < 2500; ++i) ASSERT_EQ(i, (int)pA(v[i])) << i;
}

TEST(BlockedTest, BulkInsertIsCutFromTheEnd) {
  StoredBase b;
  c4_View v = b.base.Blocked();
  v.InsertAt(0, Make({7, "bulk"}), 5000);
  EXPECT_EQ("999 994 1001 1001 1001", SizesText(Sizes(b.base)));
  EXPECT_EQ(4, c4_View(pBlocks(b.base[5])).GetSize());
  EXPECT_EQ(5000, v.GetSize());
}

// Reads across block boundaries and of separators, and a write to every
// kind of row changing that row only.
TEST(BlockedTest, SeparatorsReadAndWriteInPlace) {
  StoredBase b;
  c4_View v = b.base.Blocked();
  std::vector<Row> rows;
  for (int i = 0; i < 3100; ++i) {
    rows.push_back({i, "v" + std::to_string(i)});
    v.Append(Make(rows.back()));
  }
  ASSERT_EQ("999 999 999 100", SizesText(Sizes(b.base)));
  // Backwards, so that every access leaves the block the last one read.
  for (int i = 3099; i >= 0; --i) ASSERT_EQ(Text(rows[(size_t)i]), Text(Read(v, i))) << i;
  for (int i : {0, 998, 999, 1000, 1999, 2999, 3000, 3099}) {
    rows[(size_t)i].a = -i - 1;
    rows[(size_t)i].s = "w";
    pA(v[i]) = -i - 1;
    pS(v[i]) = "w";
    ExpectRows(v, rows, "after writing row " + std::to_string(i));
  }
  EXPECT_EQ(-1000, (int)pA(c4_View(pBlocks(b.base[4]))[0])) << "separator 0 is written in place";
}

TEST(BlockedTest, RemovalAcrossBlocks) {
  struct Case {
    int pos, count;
    const char* sizes;  // afterwards
  } cases[] = {
      {500, 3000, "998 1001"},             // whole blocks, the next one's front, merged
      {999, 1, "996 996 1001 1001 1001"},  // a separator alone: merged, split in half
      {999, 2, "999 992 1001 1001 1001"},  // a separator and a row: refilled
      {1500, 2000, "999 998 1001"},        // from the middle of a block
      {0, 4999, "1"},                      // all but the last row
      {1, 4999, "1"},                      // all but the first row
      {0, 5000, "0"},                      // everything: one empty block
  };
  for (const Case& c : cases) {
    StoredBase b;
    c4_View v = b.base.Blocked();
    std::vector<Row> rows;
    for (int i = 0; i < 5000; ++i) rows.push_back({i, ""});
    v.InsertAt(0, Make({0, ""}), 5000);
    for (int i = 0; i < 5000; ++i) pA(v[i]) = i;
    SizeModel model;
    model.Insert(0, 5000);
    v.RemoveAt(c.pos, c.count);
    model.Remove(c.pos, c.count);
    rows.erase(rows.begin() + c.pos, rows.begin() + c.pos + c.count);
    std::string where = "remove " + std::to_string(c.count) + " at " + std::to_string(c.pos);
    EXPECT_EQ(c.sizes, SizesText(Sizes(b.base))) << where;
    ExpectLayout(b.base, model, rows, where);
    ExpectRows(v, rows, where);
  }
}

TEST(BlockedTest, SmallBlocksMergeWithANeighbour) {
  StoredBase b;
  c4_View v = b.base.Blocked();
  for (int i = 0; i < 2500; ++i) v.Append(Make({i, ""}));
  // Block 1 (rows 1000 .. 1998) shrinks below 500 and joins block 0.
  v.RemoveAt(1000, 500);
  EXPECT_EQ("749 749 500", SizesText(Sizes(b.base))) << "merged, then split in half";
  v.RemoveAt(0, v.GetSize() - 10);
  EXPECT_EQ("10", SizesText(Sizes(b.base)));
  v.RemoveAt(0, 10);
  EXPECT_EQ("0", SizesText(Sizes(b.base)));
  EXPECT_EQ(2, b.base.GetSize());
  EXPECT_EQ(0, v.GetSize());
}

TEST(BlockedTest, OutOfRangeChangesAreRefused) {
  StoredBase b;
  c4_View v = b.base.Blocked();
  v.InsertAt(0, Make({1, "a"}), 3);
  v.InsertAt(4, Make({2, "b"}));  // past the end
  v.InsertAt(-1, Make({2, "b"}));
  v.RemoveAt(3, 1);
  v.RemoveAt(-1, 1);
  v.RemoveAt(1, 100);  // cut to the end
  EXPECT_EQ(1, v.GetSize());
  pA(v[5]) = 9;  // no such row: nothing happens
  EXPECT_EQ(0, pA(v[5]).GetSize());
  EXPECT_EQ("1", SizesText(Sizes(b.base)));
}

// ---------------------------------------------------------------------------
// Stored blocked views

TEST(BlockedTest, StoredBlocksReopenWithTheSameRows) {
  const char* file = "blocked_reopen.db";
  unlink(file);
  std::vector<Row> rows;
  std::string sizes;
  {
    c4_Storage st(file, 1);
    st.SetLayout("t[_B[a:I,s:S]]");
    c4_View v = c4_View(st.View("t")).Blocked();
    for (int i = 0; i < 4321; ++i) {
      rows.push_back({i * 3, "s" + std::to_string(i)});
      v.Append(Make(rows.back()));
    }
    v.RemoveAt(1200, 700);
    rows.erase(rows.begin() + 1200, rows.begin() + 1900);
    v.InsertAt(10, Make({-1, "mid"}), 1500);
    rows.insert(rows.begin() + 10, 1500, Row{-1, "mid"});
    sizes = SizesText(Sizes(st.View("t")));
    ASSERT_TRUE(st.Commit());
  }
  {
    c4_Storage st(file, 1);
    c4_View base = st.View("t");
    EXPECT_EQ(sizes, SizesText(Sizes(base)));
    c4_View v = base.Blocked();
    ExpectRows(v, rows, "reopened");
    // Changed again after the reopen: one cell, in the middle of a block.
    pS(v[3000]) = "changed";
    rows[3000].s = "changed";
    ASSERT_TRUE(st.Commit());
  }
  {
    c4_Storage st(file, 0);
    c4_View v = c4_View(st.View("t")).Blocked();
    ExpectRows(v, rows, "reopened after the second commit");
    EXPECT_EQ(sizes, SizesText(Sizes(st.View("t"))));
  }
  unlink(file);
}

// A changed cell rewrites that block's columns and the walks, not the other
// blocks' columns.
TEST(BlockedTest, OneCellCommitWritesOneBlock) {
  FaultStrategy fs;
  c4_Storage st(fs, false, 1);
  st.SetLayout("t[_B[a:I,s:S]]");
  c4_View v = c4_View(st.View("t")).Blocked();
  for (int i = 0; i < 20000; ++i) v.Append(Make({i + 100000, "0123456789"}));
  ASSERT_TRUE(st.Commit());
  const int64_t whole = fs.bytesWritten;
  const int64_t before = fs.bytesWritten;
  pA(v[12345]) = -1;
  ASSERT_TRUE(st.Commit());
  const int64_t one = fs.bytesWritten - before;
  // One block holds about a fiftieth of the integers (4 bytes a row); the
  // texts stay where they are.
  EXPECT_LT(one, whole / 20) << "one cell wrote " << one << " of " << whole << " bytes";
  EXPECT_GT(one, 999 * 4) << "the block's integer column is rewritten";
  EXPECT_EQ(-1, (int)pA(v[12345]));
}

// Rows that hold subviews keep them through splits, merges and a reopen.
TEST(BlockedTest, SubviewsInBlockRowsMoveWithTheirRows) {
  const char* file = "blocked_subviews.db";
  unlink(file);
  const c4_ViewProp pSub("sub");
  const c4_IntProp pX("x");
  auto check = [&](const c4_View& v, int rows, const std::string& where) {
    ASSERT_EQ(rows, v.GetSize()) << where;
    for (int i = 0; i < rows; ++i) {
      c4_View sub = pSub(v[i]);
      ASSERT_EQ(2, sub.GetSize()) << where << ": row " << i;
      ASSERT_EQ((int)pA(v[i]), (int)pX(sub[1]) - 1) << where << ": row " << i;
    }
  };
  {
    c4_Storage st(file, 1);
    st.SetLayout("t[_B[a:I,sub[x:I]]]");
    c4_View v = c4_View(st.View("t")).Blocked();
    for (int i = 0; i < 2500; ++i) {
      c4_View sub;
      sub.Append(pX[i]);
      sub.Append(pX[i + 1]);
      c4_StandaloneRow row;
      pA(row) = i;
      pSub(row) = sub;
      v.InsertAt(i % 3 == 0 ? v.GetSize() : v.GetSize() / 2, row);
    }
    v.RemoveAt(300, 900);  // merges
    check(v, 1600, "changed");
    ASSERT_TRUE(st.Commit());
  }
  c4_Storage st(file, 0);
  check(c4_View(st.View("t")).Blocked(), 1600, "reopened");
  unlink(file);
}

// ---------------------------------------------------------------------------
// Bases that are no block layout, or stop being one

TEST(BlockedTest, BasesThatAreNoBlockLayoutAreRefused) {
  struct Case {
    const char* what;
    std::function<c4_View()> make;
  } cases[] = {
      {"too many separators",
       [] {
         c4_View base = FreeBase();
         c4_View seps = pBlocks(base[1]);
         seps.Append(Make({1, "x"}));
         return base;
       }},
      {"too few separators",
       [] {
         c4_View base = FreeBase();
         base.SetSize(4);  // three data blocks, an empty separator block
         c4_View(pBlocks(base[1])).Append(Make({1, "x"}));
         return base;
       }},
      {"_B is no subview",
       [] {
         c4_View base;
         base.AddColumn(c4_IntProp("_B"));
         base.SetSize(3);
         return base;
       }},
      {"rows but no _B",
       [] {
         c4_View base;
         base.AddColumn(pA);
         base.SetSize(3);
         return base;
       }},
  };
  for (const Case& c : cases) {
    c4_View base = c.make();
    const int rows = base.GetSize();
    EXPECT_FALSE(c4_BlockedViewer::IsBlockLayout(base)) << c.what;
    c4_View v = base.Blocked();
    EXPECT_EQ(0, v.GetSize()) << c.what;
    v.InsertAt(0, Make({5, "y"}));
    v.RemoveAt(0, 1);
    pA(v[0]) = 3;
    EXPECT_EQ(0, v.GetSize()) << c.what;
    EXPECT_EQ(rows, base.GetSize()) << c.what << ": the base is left alone";
  }
  EXPECT_TRUE(c4_BlockedViewer::IsBlockLayout(FreeBase()));
  EXPECT_TRUE(c4_BlockedViewer::IsBlockLayout(c4_View()));
}

// A computed view (a custom viewer's) has no rows of its own to keep blocks
// in: a subview column added to it reads a fresh empty view every time, and
// its row changes go to its sources or nowhere. Such a base is refused
// before anything is changed, also when its sources hold blocks.
TEST(BlockedTest, ComputedBasesAreRefused) {
  c4_View rows;
  rows.AddColumn(pA);
  rows.Append(Make({1, "x"}));
  c4_View empty;
  c4_View blocked = FreeBase().Blocked();
  blocked.InsertAt(0, Make({2, "y"}), 3);
  const c4_View bases[] = {empty.Pair(rows), blocked, FreeBase().Slice(0, -1, 1),
                           FreeBase().ReadOnly(), empty.Pair(rows).Project(c4_View(pBlocks))};
  for (const c4_View& base : bases) {
    const int before = base.GetSize();
    c4_View v = base.Blocked();
    EXPECT_FALSE(c4_BlockedViewer::IsBlockLayout(base));
    EXPECT_EQ(0, v.GetSize());
    v.InsertAt(0, Make({5, "z"}), 2);
    EXPECT_EQ(0, v.GetSize());
    EXPECT_EQ(before, base.GetSize());
  }
  EXPECT_EQ(1, rows.GetSize()) << "a source of the computed base is left alone";
  EXPECT_EQ(0, empty.GetSize());
  EXPECT_EQ(3, blocked.GetSize());
}

// A datafile whose separator block lost a row: reopened, the blocked view
// refuses it rather than presenting rows from the wrong places.
TEST(BlockedTest, DamagedStoredLayoutIsRefused) {
  FaultStrategy fs;
  {
    c4_Storage st(fs, false, 1);
    st.SetLayout("t[_B[a:I,s:S]]");
    c4_View v = c4_View(st.View("t")).Blocked();
    v.InsertAt(0, Make({1, "x"}), 3000);
    c4_View base = st.View("t");
    c4_View seps = pBlocks(base[base.GetSize() - 1]);
    seps.RemoveAt(0);
    ASSERT_TRUE(st.Commit());
  }
  FaultStrategy again(fs.written);
  c4_Storage st(again, false, 1);
  c4_View base = st.View("t");
  EXPECT_FALSE(c4_BlockedViewer::IsBlockLayout(base));
  c4_View v = base.Blocked();
  EXPECT_EQ(0, v.GetSize());
  v.InsertAt(0, Make({2, "y"}));
  EXPECT_EQ(0, v.GetSize());
  EXPECT_EQ("999 998 1001", SizesText(Sizes(base))) << "the blocks are left as they are";
}

// Blocks changed directly, behind the viewer: reads stay inside the blocks,
// and the next change through the viewer counts the blocks afresh.
TEST(BlockedTest, ChangesBehindTheViewerStayInsideTheBlocks) {
  StoredBase b;
  c4_View v = b.base.Blocked();
  for (int i = 0; i < 2500; ++i) v.Append(Make({i, "z"}));
  c4_View block1 = pBlocks(b.base[1]);
  block1.RemoveAt(0, 900);  // 99 rows left, the viewer still counts 999
  for (int i = 0; i < v.GetSize(); ++i) {
    c4_Bytes value;
    v.GetCellAt(i, 0, value);  // out of place or without a value, never outside
    pS(v[i]) = "w";            // ignored where there is no row
  }
  EXPECT_EQ(2500, v.GetSize()) << "not followed while no change meets block 1";
  v.InsertAt(1500, Make({-5, "z"}));  // in block 1 by the old count
  EXPECT_EQ(2500 - 900 + 1, v.GetSize()) << "counted afresh";
  EXPECT_EQ(1900, (int)pA(v[1000])) << "the first row left in block 1";
  EXPECT_EQ(-5, (int)pA(v[1500]));

  // The separator block loses its rows: the next change refuses the base.
  c4_View seps = pBlocks(b.base[b.base.GetSize() - 1]);
  seps.SetSize(0);
  v.Append(Make({1, "z"}));
  EXPECT_EQ(0, v.GetSize());
  EXPECT_EQ(0, seps.GetSize());
}

// Random changes behind the viewer's back, to blocks, separators and the
// base, between changes and reads through it: every access stays inside
// the views (the sanitizer builds check that), until a broken layout makes
// the viewer refuse.
TEST(BlockedTest, RandomChangesBehindTheViewer) {
  for (unsigned seed = 1; seed <= 4; ++seed) {
    std::mt19937 rng(seed);
    auto pick = [&](int n) { return n > 0 ? (int)(rng() % (unsigned)n) : 0; };
    StoredBase b;
    c4_View v = b.base.Blocked();
    v.InsertAt(0, Make({1, "x"}), 2500 + pick(3000));
    int live = 0;
    for (int step = 0; step < 150; ++step) {
      int blocks = b.base.GetSize();
      c4_View block = pBlocks(b.base[pick(blocks - 1)]);
      if (step == 119) {
        // Counted afresh, a new viewer presents the blocks as they are.
        int total = blocks - 2;
        for (int n : Sizes(b.base)) total += n;
        EXPECT_EQ(total, b.base.Blocked().GetSize()) << "seed " << seed;
      }
      if (step == 120) {
        // The layout breaks: from the next change on the viewer refuses.
        if (seed % 2)
          b.base.InsertAt(pick(blocks + 1), c4_StandaloneRow());
        else
          c4_View(pBlocks(b.base[blocks - 1])).RemoveAt(0);
      }
      switch (pick(7)) {
        case 0:
          block.InsertAt(pick(block.GetSize() + 1), Make({2, "behind"}), 1 + pick(50));
          break;
        case 1:
          if (block.GetSize() > 0) block.RemoveAt(pick(block.GetSize()), 1);
          break;
        case 2:
          v.InsertAt(pick(v.GetSize() + 1), Make({3, "through"}), 1 + pick(1200));
          break;
        case 3:
          v.RemoveAt(pick(v.GetSize()), 1 + pick(1500));
          break;
        default:
          pA(v[pick(v.GetSize() + 2)]) = 4;
          break;
      }
      c4_Bytes value;
      for (int r = 0; r < v.GetSize() + 2; ++r) v.GetCellAt(r, r % 2, value);
      if (v.GetSize() > 0) ++live;
    }
    EXPECT_GT(live, 100) << "seed " << seed << ": the viewer had rows to work on";
    EXPECT_FALSE(c4_BlockedViewer::IsBlockLayout(b.base));
    EXPECT_EQ(0, v.GetSize()) << "seed " << seed << ": refused";
  }
}

// Rows that carry a property the blocks lack leave the blocks' columns as
// they are.
TEST(BlockedTest, InsertedRowsBringOnlyThePresentedProperties) {
  StoredBase b;
  c4_View v = b.base.Blocked();
  c4_StandaloneRow row = Make({4, "q"});
  c4_IntProp("extra")(row) = 8;
  v.InsertAt(0, row, 1200);
  for (int i = 0; i + 1 < b.base.GetSize(); ++i)
    EXPECT_EQ(2, c4_View(pBlocks(b.base[i])).NumProperties()) << "block " << i;
  EXPECT_EQ(4, (int)pA(v[1100]));
}

}  // namespace
