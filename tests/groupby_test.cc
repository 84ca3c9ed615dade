// Grouped views: counts and subviews against a brute-force grouping of
// random rows (several keys, keys the view lacks, letter case in texts),
// the edge cases of the structure, refused result types, and sources that
// change after the grouping was made.

#include "engine/derived/groupby.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "tests/derived_rows.h"
#include "tests/query_model.h"

using namespace derived_rows;
namespace qm = query_model;

namespace {

const c4_IntProp pN("n");
const c4_ViewProp pG("g");
const c4_StringProp pZ("z");  // a key no view here has

struct Group {
  qm::Row keys;
  std::vector<int> rows;  // in sorted order
};

// The groups of t on keys, in ascending key order; a key t lacks reads as
// the default of its type in keys.
std::vector<Group> Groups(const qm::Table& t, const c4_View& keys) {
  std::vector<std::string> names;
  std::vector<char> types;
  for (int c = 0; c < keys.NumProperties(); ++c) {
    names.push_back(keys.PropertyAt(c).Name());
    int col = t.Col(names.back());
    types.push_back(col >= 0 ? t.types[(size_t)col] : keys.PropertyAt(c).Type());
  }
  std::vector<Group> groups;
  for (int r : qm::SortedOrder(t, names)) {
    qm::Row key;
    for (size_t k = 0; k < names.size(); ++k)
      key.push_back(t.Value(t.rows[(size_t)r], names[k], types[k]));
    if (groups.empty() || qm::CompareRows(groups.back().keys, key) != 0)
      groups.push_back({key, {}});
    groups.back().rows.push_back(r);
  }
  return groups;
}

std::string ModelCounts(const qm::Table& t, const c4_View& keys) {
  std::vector<qm::Row> rows;
  for (const Group& g : Groups(t, keys)) {
    qm::Row row = g.keys;
    row.push_back(qm::Cell{'I', (int64_t)g.rows.size(), ""});
    rows.push_back(row);
  }
  return qm::Dump(rows);
}

// Each group's subview: its rows without the keys, each in brackets.
std::string ModelSubviews(const qm::Table& t, const c4_View& keys) {
  std::string out;
  for (const Group& g : Groups(t, keys)) {
    std::vector<qm::Row> rows;
    for (int r : g.rows) {
      qm::Row row;
      for (size_t c = 0; c < t.names.size(); ++c)
        if (keys.FindPropertyByName(t.names[c].c_str()) < 0) row.push_back(t.rows[(size_t)r][c]);
      rows.push_back(row);
    }
    out += "[" + qm::Dump(rows) + "]";
  }
  return out;
}

std::string Subviews(const c4_View& grouped) {
  std::string out;
  for (int g = 0; g < grouped.GetSize(); ++g) out += "[" + Dump(c4_View(pG(grouped[g]))) + "]";
  return out;
}

// Rows (a, b, c) with few distinct values, texts in mixed case.
c4_View RandomRows(std::mt19937& rng, int n) {
  c4_View v = Props({&pA, &pB, &pC});
  for (int i = 0; i < n; ++i) {
    c4_StandaloneRow row;
    pA(row) = (int)(rng() % 4);
    pB(row) = qm::RandomText(rng).c_str();
    pC(row) = (int)(rng() % 3);
    v.Append(row);
  }
  return v;
}

TEST(GroupByTest, CountsAndSubviewsAgreeWithABruteForceGroupingOfRandomRows) {
  std::mt19937 rng(11);
  const std::vector<c4_View> keySets = {
      Props({&pA}),      Props({&pB}), Props({&pA, &pB}),      Props({&pB, &pA}), Props({&pC, &pA}),
      Props({&pZ, &pA}), Props({}),    Props({&pA, &pB, &pC}), Props({&pC, &pZ})};
  for (int round = 0; round < 60; ++round) {
    c4_View v = RandomRows(rng, (int)(rng() % 25));
    qm::Table t = qm::Read(v);
    for (const c4_View& keys : keySets) {
      std::string what = "round " + std::to_string(round) + " keys " + Names(keys);
      c4_View counts = v.GroupCounts(keys, pN);
      ASSERT_EQ(ModelCounts(t, keys), Dump(counts)) << what;
      c4_View groups = v.GroupBy(keys, pG);
      ASSERT_EQ(Names(keys) + (keys.NumProperties() > 0 ? "," : "") + "g", Names(groups)) << what;
      ASSERT_EQ(ModelSubviews(t, keys), Subviews(groups)) << what;
    }
  }
}

TEST(GroupByTest, EdgeCases) {
  c4_View empty = Props({&pA, &pB});
  EXPECT_EQ(0, empty.GroupCounts(Props({&pA}), pN).GetSize());
  EXPECT_EQ(0, empty.GroupBy(Props({&pA}), pG).GetSize());

  c4_View same = View(pA, pB, {{7, "x"}, {7, "y"}, {7, "w"}});
  EXPECT_EQ("7,3", Dump(same.GroupCounts(Props({&pA}), pN)));
  c4_View one = same.GroupBy(Props({&pA}), pG);
  EXPECT_EQ("7,[3]", Dump(one));
  EXPECT_EQ("[w x y]", Subviews(one)) << "the group's rows in sorted order, without the key";

  // The group shows the spelling of its first row in the full order.
  c4_View cased = View(pA, pB, {{1, "X"}, {2, "x"}});
  EXPECT_EQ("X,2", Dump(cased.GroupCounts(Props({&pB}), pN)));
  c4_View cased2 = View(pA, pB, {{2, "X"}, {1, "x"}});
  EXPECT_EQ("x,2", Dump(cased2.GroupCounts(Props({&pB}), pN)));
}

TEST(GroupByTest, ResultTypesOtherThanCountsAndSubviewsAreRefused) {
  EXPECT_TRUE(c4_GroupByViewer::AcceptsResult(pN));
  EXPECT_TRUE(c4_GroupByViewer::AcceptsResult(pG));
  const c4_Property others[] = {c4_StringProp("s"), c4_LongProp("l"), c4_DoubleProp("d"),
                                c4_BytesProp("y")};
  c4_View v = Ints(pA, {1, 2, 2});
  for (const c4_Property& p : others) {
    EXPECT_FALSE(c4_GroupByViewer::AcceptsResult(p)) << p.Type();
    c4_View refused(new c4_GroupByViewer(v, Props({&pA}), p));
    EXPECT_EQ(0, refused.GetSize()) << p.Type();
    EXPECT_EQ(std::string("a,") + p.Name(), Names(refused));
  }
}

TEST(GroupByTest, TheResultPropertyIsNeverAlsoAKey) {
  c4_View v = View(pA, pB, {{1, "x"}, {2, "x"}, {1, "y"}});
  c4_IntProp countAsA("a");
  c4_View counts = v.GroupCounts(Props({&pA, &pB}), countAsA);
  EXPECT_EQ("b,a", Names(counts));
  EXPECT_EQ("x,2 y,1", Dump(counts));
}

TEST(GroupByTest, KeyColumnsShowTheSourcesPropertyType) {
  c4_View v = Ints(pA, {3, 1, 3});
  c4_StringProp textA("a");
  c4_View counts = v.GroupCounts(Props({&textA}), pN);
  EXPECT_EQ('I', counts.PropertyAt(0).Type());
  EXPECT_EQ("1,1 3,2", Dump(counts));
}

// Comparing two subview cells of a grouped view (a sort on the subviews,
// a set operation over the grouped rows) holds both subviews at once: each
// group's subview stays alive as long as the grouped view. Run under the
// sanitizers.
TEST(GroupByTest, SubviewsOfTwoGroupsCanBeHeldTogether) {
  c4_View v = View(pA, pB, {{1, "x"}, {2, "y"}, {1, "z"}, {3, "y"}, {2, "w"}});
  c4_View groups = v.GroupBy(Props({&pA}), pG);
  c4_View first = pG(groups[0]);
  c4_View second = pG(groups[1]);
  EXPECT_EQ("x z", Dump(first));
  EXPECT_EQ("w y", Dump(second));
  EXPECT_EQ(first.Sequence(), c4_View(pG(groups[0])).Sequence())
      << "a group reads as the same subview";
  EXPECT_EQ(3, groups.SortByKeys(Props({&pG})).GetSize());
  EXPECT_EQ(3, groups.Unique().GetSize());
  EXPECT_EQ(3, groups.Minus(groups.Slice(0, 0)).GetSize());
}

// Positions recorded when the grouping was made stay; those the sorted
// view no longer has read as no value, and nothing is read outside the
// source. Run under the sanitizers.
TEST(GroupByTest, ASourceThatChangesLaterIsNeverReadOutsideItsRows) {
  for (int custom = 0; custom < 2; ++custom) {
    c4_View stored = View(pA, pB, {{5, "e"}, {1, "a"}, {4, "d"}, {2, "b"}, {3, "c"}, {1, "f"}});
    // A custom view tells nothing of its changes to the views on it.
    c4_View source = custom ? stored.Slice(0) : stored;
    c4_View counts = source.GroupCounts(Props({&pA}), pN);
    c4_View groups = source.GroupBy(Props({&pA}), pG);
    ASSERT_EQ("1,2 2,1 3,1 4,1 5,1", Dump(counts));

    stored.RemoveAt(1, 4);
    ASSERT_EQ("5,e 1,f", Dump(stored));
    EXPECT_EQ(5, counts.GetSize());
    EXPECT_EQ(5, groups.GetSize());
    // The sorted view of a stored source follows it (group 0 now starts
    // at 1,f and its subview covers both rows left); the one of a custom
    // view keeps its rows, of which those past the source's end read as
    // no value.
    std::string all = Dump(counts) + " / " + Dump(groups) + " / " + Subviews(groups);
    if (custom)
      EXPECT_EQ("1,2 0,1 0,1 0,1 5,1 / 1,[2] 0,[1] 0,[1] 0,[1] 5,[1] / [f ][][][][e]", all);
    else
      EXPECT_EQ("1,2 0,1 0,1 0,1 0,1 / 1,[2] 0,[0] 0,[0] 0,[0] 0,[0] / [f e][][][][]", all);

    stored.Append(Row(pA, 9, pB, "z"));
    stored.Append(Row(pA, 0, pB, "y"));
    pA(stored[0]) = 8;
    all = Dump(counts) + " / " + Dump(groups) + " / " + Subviews(groups);
    stored.SetSize(0);
    all = Dump(counts) + " / " + Dump(groups) + " / " + Subviews(groups);
    EXPECT_EQ("0,2 0,1 0,1 0,1 0,1", Dump(counts));
  }
}

}  // namespace
