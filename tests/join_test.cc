// Joined views: inner and outer joins of random views with duplicate keys
// on both sides, empty sides, several keys and keys one side lacks, against
// a nested-loop join of the two sides in sorted order; the structure; and
// sides that change after the join was made.

#include "engine/derived/join.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "engine/storage.h"
#include "tests/derived_rows.h"
#include "tests/query_model.h"

using namespace derived_rows;
namespace qm = query_model;

namespace {

const c4_IntProp pD("d");
const c4_StringProp pE("e");
const c4_IntProp pZ("z");  // a key neither side has

// The nested-loop join: every left row in the left side's sorted order,
// against every right row in the right side's sorted order.
std::string Model(const c4_View& left, const c4_View& right, const c4_View& keys, bool outer) {
  qm::Table l = qm::Read(left);
  qm::Table r = qm::Read(right);
  std::vector<std::string> names;
  for (int c = 0; c < keys.NumProperties(); ++c) names.push_back(keys.PropertyAt(c).Name());
  // The right side's properties as its sorted view orders them, less those
  // the left side has.
  c4_View sortedRight = right.SortByKeys(keys);
  std::vector<std::string> shown;
  std::vector<char> shownTypes;
  for (int c = 0; c < sortedRight.NumProperties(); ++c) {
    const c4_Property& p = sortedRight.PropertyAt(c);
    if (l.Col(p.Name()) >= 0) continue;
    shown.push_back(p.Name());
    shownTypes.push_back(p.Type());
  }
  std::vector<qm::Row> rows;
  std::vector<int> rightOrder = qm::SortedOrder(r, names);
  for (int x : qm::SortedOrder(l, names)) {
    const qm::Row& lr = l.rows[(size_t)x];
    bool matched = false;
    for (int y : rightOrder) {
      const qm::Row& rr = r.rows[(size_t)y];
      bool equal = true;
      for (const std::string& k : names) {
        int lc = l.Col(k), rc = r.Col(k);
        if (lc < 0 && rc < 0) continue;
        char type = lc >= 0 ? l.types[(size_t)lc] : r.types[(size_t)rc];
        equal = equal && qm::CompareCells(l.Value(lr, k, type), r.Value(rr, k, type)) == 0;
      }
      if (!equal) continue;
      matched = true;
      qm::Row row = lr;
      for (size_t k = 0; k < shown.size(); ++k) row.push_back(r.Value(rr, shown[k], shownTypes[k]));
      rows.push_back(row);
    }
    if (!matched && outer) {
      qm::Row row = lr;
      for (char t : shownTypes) row.push_back(qm::DefaultCell(t));
      rows.push_back(row);
    }
  }
  return qm::Dump(rows);
}

c4_View RandomView(std::mt19937& rng, const std::vector<const c4_Property*>& props, int most) {
  c4_View v;
  for (const c4_Property* p : props) v.AddColumn(*p);
  int n = (int)(rng() % (most + 1));
  for (int i = 0; i < n; ++i) {
    c4_StandaloneRow row;
    for (const c4_Property* p : props) {
      if (p->Type() == 'S')
        c4_StringProp(p->Name())(row) = qm::RandomText(rng).c_str();
      else
        c4_IntProp(p->Name())(row) = (int)(rng() % 4);
    }
    v.Append(row);
  }
  return v;
}

TEST(JoinTest, RandomJoinsAgreeWithANestedLoopJoin) {
  std::mt19937 rng(3);
  const std::vector<std::vector<const c4_Property*>> rightShapes = {
      {&pA, &pD}, {&pB, &pA, &pE}, {&pC, &pA}, {&pA, &pB, &pD}, {&pD}};
  const std::vector<c4_View> keySets = {Props({&pA}),      Props({&pB}), Props({&pA, &pB}),
                                        Props({&pB, &pA}), Props({&pD}), Props({&pZ}),
                                        Props({&pA, &pZ}), Props({}),    Props({&pD, &pA})};
  for (int round = 0; round < 150; ++round) {
    c4_View left = RandomView(rng, {&pA, &pB, &pC}, 10);
    c4_View right = RandomView(rng, rightShapes[(size_t)round % rightShapes.size()], 8);
    for (const c4_View& keys : keySets)
      for (int outer = 0; outer < 2; ++outer) {
        c4_View joined = left.Join(keys, right, outer != 0);
        ASSERT_EQ(Model(left, right, keys, outer != 0), Dump(joined))
            << "round " << round << " keys " << Names(keys) << (outer ? " outer" : " inner") << ": "
            << Dump(left) << " / " << Names(right) << ": " << Dump(right);
      }
  }
}

// Sides long enough to be sorted and read in blocks, with whole-number keys
// of a range no longer than the left side (its rows are then counted into
// stretches of one key) and longer (merge sorted throughout), negative and
// wide keys, a text key first, duplicates on both sides, empty sides and
// sides of one row; the merge walks the left rows in sorted order and
// reads their keys gathered in that order.
TEST(JoinTest, LongerSidesOfEveryKeyRangeAgreeWithANestedLoopJoin) {
  std::mt19937 rng(17);
  const c4_LongProp pL("l");
  struct Shape {
    int left, right;  // most rows
    int64_t low, range;
  };
  const Shape shapes[] = {{300, 40, 0, 30},    {300, 40, -20, 7},    {200, 30, 0, 1},
                          {150, 60, -75, 150}, {120, 40, 0, 100000}, {260, 20, INT64_MIN / 2, 13},
                          {80, 0, 0, 5},       {0, 30, 0, 5},        {1, 1, 3, 1}};
  const std::vector<c4_View> keySets = {Props({&pL}), Props({&pL, &pB}), Props({&pB, &pL})};
  for (const Shape& shape : shapes)
    for (int round = 0; round < 4; ++round) {
      c4_View left = Props({&pB, &pL, &pC});
      c4_View right = Props({&pD, &pL});
      int n = shape.left <= 1 ? shape.left
                              : shape.left / 2 + (int)(rng() % (uint32_t)(shape.left / 2 + 1));
      int m = shape.right <= 1 ? shape.right : (int)(rng() % (uint32_t)(shape.right + 1));
      for (int i = 0; i < n; ++i) {
        c4_StandaloneRow row;
        pL(row) = shape.low + (int64_t)(rng() % (uint64_t)shape.range);
        pB(row) = qm::RandomText(rng).c_str();
        pC(row) = i;
        left.Append(row);
      }
      for (int i = 0; i < m; ++i) {
        c4_StandaloneRow row;
        pL(row) = shape.low + (int64_t)(rng() % (uint64_t)(shape.range + 2)) - 1;
        pD(row) = i;
        right.Append(row);
      }
      for (const c4_View& keys : keySets)
        for (int outer = 0; outer < 2; ++outer) {
          c4_View joined = left.Join(keys, right, outer != 0);
          ASSERT_EQ(Model(left, right, keys, outer != 0), Dump(joined))
              << n << " by " << m << " rows, keys " << Names(keys) << " from " << shape.low
              << " over " << shape.range << (outer ? ", outer" : ", inner") << ", round " << round;
        }
    }
}

// Keys that both sides hold as whole numbers of one type are compared as
// numbers read once for every row; keys of two types by the rule of the
// left side's type, a value at a time.
TEST(JoinTest, WholeNumberKeysOfOneTypeAndOfTwo) {
  std::mt19937 rng(11);
  const c4_LongProp pL("l");
  const c4_IntProp pI("l");  // the same name, held as 32 bits
  const int64_t wide[] = {INT64_MIN,   -(1LL << 40),    -1,       0, 1,
                          (1LL << 40), (1LL << 40) + 1, INT64_MAX};
  for (int round = 0; round < 60; ++round) {
    bool mixed = round % 3 == 2;
    c4_View left, right;
    left.AddColumn(pL);
    left.AddColumn(pB);
    right.AddColumn(pD);
    if (mixed)
      right.AddColumn(pI);
    else
      right.AddColumn(pL);
    int n = (int)(rng() % 12), m = (int)(rng() % 8);
    for (int i = 0; i < n; ++i) {
      c4_StandaloneRow row;
      // A key that 32 bits hold without their sign when the sides differ
      // in type (the right side's value is then read by the left side's
      // rule, zero-padded): both rules then agree with the model's.
      pL(row) = mixed ? (int64_t)(rng() % 5) : wide[rng() % 8];
      pB(row) = qm::RandomText(rng).c_str();
      left.Append(row);
    }
    for (int i = 0; i < m; ++i) {
      c4_StandaloneRow row;
      if (mixed)
        pI(row) = (int)(rng() % 5);
      else
        pL(row) = wide[rng() % 8];
      pD(row) = i;
      right.Append(row);
    }
    for (int outer = 0; outer < 2; ++outer) {
      c4_View joined = left.Join(Props({&pL}), right, outer != 0);
      ASSERT_EQ(Model(left, right, Props({&pL}), outer != 0), Dump(joined))
          << "round " << round << (outer ? " outer" : " inner") << ": " << Dump(left) << " / "
          << Dump(right);
    }
  }
}

// Rows read one after the other ask the memory for the source rows ahead;
// reading them in any other order gives the same cells. The left side comes
// from a datafile, so its texts are found from their sizes first.
TEST(JoinTest, RowsReadInAnyOrderGiveTheSameCells) {
  std::string path = "join-order-" + std::to_string((int)getpid()) + ".db";
  unlink(path.c_str());
  std::mt19937 rng(5);
  {
    c4_Storage file(path.c_str(), 1);
    c4_View v = file.ViewByDescription("l[a:I,b:S,c:I]");
    for (int r = 0; r < 3000; ++r) {
      v.Append(Row(pA, (int)(rng() % 40), pB, qm::RandomText(rng).c_str()));
      pC(v[r]) = r;
    }
    ASSERT_TRUE(file.Commit());
  }
  c4_Storage file(path.c_str(), 0);
  c4_View left = file.View("l");
  c4_View right =
      View(pA, pE, {{3, "three"}, {7, "seven"}, {3, "drei"}, {39, "last"}, {0, "zero"}});
  for (int outer = 0; outer < 2; ++outer) {
    c4_View joined = left.Join(Props({&pA}), right, outer != 0);
    int n = joined.GetSize();
    std::vector<std::string> forward;
    for (int r = 0; r < n; ++r)
      for (int c = 0; c < joined.NumProperties(); ++c) forward.push_back(Cell(joined, r, c));
    std::vector<int> order;
    for (int r = n - 1; r >= 0; --r) order.push_back(r);
    for (int k = 0; k < n; ++k) order.push_back((int)(rng() % n));
    for (int r : order)
      for (int c = 0; c < joined.NumProperties(); ++c)
        ASSERT_EQ(forward[(size_t)(r * joined.NumProperties() + c)], Cell(joined, r, c))
            << "row " << r;
  }
  unlink(path.c_str());
}

TEST(JoinTest, StructureAndEdgeCases) {
  c4_View left = View(pA, pB, {{2, "x"}, {1, "y"}, {2, "z"}});
  c4_View right = Props({&pD, &pA, &pB});
  for (auto r : {std::make_pair(2, "p"), std::make_pair(3, "q"), std::make_pair(2, "r")}) {
    c4_StandaloneRow row;
    pA(row) = r.first;
    pB(row) = r.second;
    pD(row) = r.first * 10;
    right.Append(row);
  }
  c4_View inner = left.Join(Props({&pA}), right);
  EXPECT_EQ("a,b,d", Names(inner)) << "b of the right side is the left side's";
  EXPECT_EQ("2,x,20 2,x,20 2,z,20 2,z,20", Dump(inner)) << "every combination, in key order";
  EXPECT_EQ("1,y,0 2,x,20 2,x,20 2,z,20 2,z,20", Dump(left.Join(Props({&pA}), right, true)));
  EXPECT_EQ("", Dump(left.Join(Props({&pA}), Props({&pA}))));
  EXPECT_EQ("1,y 2,x 2,z", Dump(left.Join(Props({&pA}), Props({&pA}), true)));
  EXPECT_EQ("", Dump(Props({&pA, &pB}).Join(Props({&pA}), right, true)));
}

// Recorded rows stay; those a side no longer has read as no value. Run
// under the sanitizers.
TEST(JoinTest, SidesThatChangeLaterAreNeverReadOutsideTheirRows) {
  c4_View left = View(pA, pB, {{1, "x"}, {2, "y"}, {3, "z"}, {2, "w"}});
  c4_View right = Props({&pA, &pD});
  for (int k = 0; k < 6; ++k) {
    c4_StandaloneRow row;
    pA(row) = k % 3 + 1;
    pD(row) = k;
    right.Append(row);
  }
  c4_View joined = left.Join(Props({&pA}), right, true);
  c4_View custom = left.Slice(0).Join(Props({&pA}), right.Slice(0));
  ASSERT_EQ("1,x,0 1,x,3 2,w,1 2,w,4 2,y,1 2,y,4 3,z,2 3,z,5", Dump(joined));
  ASSERT_EQ(Dump(joined), Dump(custom));
  left.RemoveAt(0, 3);
  right.RemoveAt(1, 4);
  EXPECT_EQ(8, joined.GetSize());
  EXPECT_EQ(8, custom.GetSize());
  // Left row 0 is now (2,w), the only one; the sorted right side follows
  // its view and holds (1,0) (3,5) at positions 0 and 1.
  EXPECT_EQ("2,w,0 2,w,5 0,,0 0,,0 0,,0 0,,0 0,,0 0,,0", Dump(joined));
  Dump(custom);
  left.SetSize(0);
  right.SetSize(0);
  EXPECT_EQ("0,,0 0,,0 0,,0 0,,0 0,,0 0,,0 0,,0 0,,0", Dump(joined));
  EXPECT_EQ("0,,0 0,,0 0,,0 0,,0 0,,0 0,,0 0,,0 0,,0", Dump(custom));
}

TEST(JoinTest, FindsTheSourceColumnsByPropertyAfterTheyMoved) {
  c4_Storage storage;
  c4_View left = storage.ViewByDescription("l[a:I,b:S,c:I]");
  left.Append(Row(pA, 1, pB, "x"));
  pC(left[0]) = 10;
  c4_View right = View(pA, c4_StringProp("e"), {{1, "r"}});
  c4_View joined = left.Join(Props({&pA}), right);
  storage.ViewByDescription("l[c:I,b:S,a:I]");
  EXPECT_EQ("a,b,c,e", Names(joined));
  EXPECT_EQ("1,x,10,r", Dump(joined));
}

}  // namespace
