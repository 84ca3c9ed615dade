// Set operations: the edge cases of the definitions, duplicate counts, and
// random operands with duplicates against a multiset model that counts each
// distinct row over both operands.

#include "engine/derived/setops.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "tests/derived_rows.h"
#include "tests/query_model.h"

using namespace derived_rows;
namespace qm = query_model;

namespace {

c4_View Texts(const std::vector<const char*>& rows) {
  c4_View v = Props({&pB});
  for (const char* s : rows) v.Append(pB[s]);
  return v;
}

TEST(SetOpsTest, TheDefinitionsOnSmallViews) {
  c4_View ab = Texts({"a", "b"});
  c4_View bc = Texts({"b", "c"});
  EXPECT_EQ("a b", Dump(Texts({"b", "a", "b"}).Unique()));
  EXPECT_EQ("a b c", Dump(ab.Union(bc)));
  EXPECT_EQ("b", Dump(ab.Intersect(bc)));
  EXPECT_EQ("a c", Dump(ab.Different(bc)));
  EXPECT_EQ("a", Dump(ab.Minus(bc)));
  EXPECT_EQ("", Dump(ab.Minus(ab)));
  EXPECT_EQ("a b", Dump(Texts({"b", "a"}).Different(Props({&pB}))));
  EXPECT_EQ("b", Names(ab.Union(bc))) << "the count property does not show";
}

TEST(SetOpsTest, DuplicatesFollowTheCounts) {
  c4_View twice = Texts({"x", "x"});
  c4_View none = Props({&pB});
  EXPECT_EQ("x", Dump(twice.Intersect(none))) << "held twice by this view";
  EXPECT_EQ("", Dump(twice.Different(none)));
  EXPECT_EQ("x", Dump(twice.Minus(none)));
  EXPECT_EQ("x", Dump(twice.Minus(Texts({"x"})))) << "three in all: not in the difference";
  EXPECT_EQ("", Dump(Texts({"x"}).Intersect(Texts({"x", "x"}))));
}

TEST(SetOpsTest, OtherOperandsShowThisViewsPropertiesByName) {
  c4_View mine = View(pA, pB, {{1, "x"}, {0, "y"}});
  c4_View theirs = Props({&pC, &pB});  // no a: it reads as 0
  c4_StandaloneRow row;
  pC(row) = 9;
  pB(row) = "Y";
  theirs.Append(row);
  EXPECT_EQ("1,x", Dump(mine.Minus(theirs)));
  EXPECT_EQ("0,y", Dump(mine.Intersect(theirs)));
  EXPECT_EQ("a,b", Names(mine.Union(theirs)));
}

TEST(SetOpsTest, AViewWithAPropertyNamedLikeTheCountStillCounts) {
  c4_IntProp hash("#N#");
  c4_View v = Props({&hash});
  for (int x : {3, 1, 3}) v.Append(hash[x]);
  EXPECT_EQ("#N#1", std::string(SetCountProperty(v).Name()));
  EXPECT_EQ("1 3", Dump(v.Unique()));
  EXPECT_EQ("#N#", Names(v.Unique()));
  c4_View other = Props({&hash});
  other.Append(hash[2]);
  EXPECT_EQ("1 2", Dump(v.Different(other)));
}

// The grouping is made once; operands that change later are read live at
// the recorded positions and never outside their rows. Run under the
// sanitizers.
TEST(SetOpsTest, OperandsThatChangeLaterAreNeverReadOutsideTheirRows) {
  c4_View mine = Texts({"d", "a", "c", "a", "b"});
  c4_View theirs = Texts({"b", "e", "a"});
  std::vector<c4_View> results = {mine.Unique(), mine.Union(theirs), mine.Intersect(theirs),
                                  mine.Different(theirs), mine.Minus(theirs)};
  // a, held twice by this view and once by the other, is in neither the
  // intersection nor the difference.
  std::vector<std::string> before = {"a b c d", "a b c d e", "b", "c d e", "a c d"};
  for (size_t k = 0; k < results.size(); ++k) EXPECT_EQ(before[k], Dump(results[k]));
  mine.RemoveAt(1, 3);
  theirs.SetSize(0);
  for (size_t k = 0; k < results.size(); ++k)
    EXPECT_EQ((int)(before[k].size() + 1) / 2, results[k].GetSize()) << "the rows stay";
  mine.SetSize(0);
  mine.Append(pB["zz"]);
  for (const c4_View& r : results) Dump(r);
}

// The model: each distinct row of two lists, shown as its first
// occurrence, with its counts in either list, in ascending order.
struct Distinct {
  qm::Row row;
  int first = 0, second = 0;
};

std::vector<Distinct> Count(const std::vector<qm::Row>& first, const std::vector<qm::Row>& second) {
  std::vector<Distinct> all;
  auto add = [&](const qm::Row& row, bool isFirst) {
    for (Distinct& d : all)
      if (qm::CompareRows(d.row, row) == 0) {
        ++(isFirst ? d.first : d.second);
        return;
      }
    all.push_back({row, isFirst ? 1 : 0, isFirst ? 0 : 1});
  };
  for (const qm::Row& r : first) add(r, true);
  for (const qm::Row& r : second) add(r, false);
  std::stable_sort(all.begin(), all.end(), [](const Distinct& x, const Distinct& y) {
    return qm::CompareRows(x.row, y.row) < 0;
  });
  return all;
}

// The distinct rows whose counts keep accepts.
std::vector<qm::Row> Keep(const std::vector<Distinct>& all,
                          const std::function<bool(int, int)>& keep) {
  std::vector<qm::Row> rows;
  for (const Distinct& d : all)
    if (keep(d.first, d.second)) rows.push_back(d.row);
  return rows;
}

// The rows of other with the properties of shape, by name.
std::vector<qm::Row> Reshaped(const qm::Table& shape, const qm::Table& other) {
  std::vector<qm::Row> rows;
  for (const qm::Row& r : other.rows) {
    qm::Row row;
    for (size_t c = 0; c < shape.names.size(); ++c)
      row.push_back(other.Value(r, shape.names[c], shape.types[c]));
    rows.push_back(row);
  }
  return rows;
}

c4_View RandomView(std::mt19937& rng, const std::vector<const c4_Property*>& props) {
  c4_View v;
  for (const c4_Property* p : props) v.AddColumn(*p);
  int n = (int)(rng() % 12);
  for (int i = 0; i < n; ++i) {
    c4_StandaloneRow row;
    for (const c4_Property* p : props) {
      if (p->Type() == 'S')
        c4_StringProp(p->Name())(row) = qm::RandomText(rng).c_str();
      else
        c4_IntProp(p->Name())(row) = (int)(rng() % 3);
    }
    v.Append(row);
  }
  return v;
}

TEST(SetOpsTest, RandomOperandsWithDuplicatesAgreeWithTheMultisetModel) {
  std::mt19937 rng(5);
  const std::vector<std::vector<const c4_Property*>> otherShapes = {
      {&pA, &pB}, {&pB, &pA}, {&pB, &pA, &pC}, {&pA}, {&pC}};
  auto all = [](int, int) { return true; };
  auto once = [](int x, int y) { return x + y == 1; };
  auto twice = [](int x, int y) { return x + y == 2; };
  for (int round = 0; round < 300; ++round) {
    c4_View mine = RandomView(rng, {&pA, &pB});
    c4_View theirs = RandomView(rng, otherShapes[(size_t)round % otherShapes.size()]);
    qm::Table a = qm::Read(mine);
    std::vector<qm::Row> b = Reshaped(a, qm::Read(theirs));
    std::vector<Distinct> counts = Count(a.rows, b);
    std::string what = "round " + std::to_string(round) + ": " + Dump(mine) + " / " + Dump(theirs);

    ASSERT_EQ(qm::Dump(Keep(Count(a.rows, {}), all)), Dump(mine.Unique())) << what;
    ASSERT_EQ(qm::Dump(Keep(counts, all)), Dump(mine.Union(theirs))) << what;
    ASSERT_EQ(qm::Dump(Keep(counts, twice)), Dump(mine.Intersect(theirs))) << what;
    ASSERT_EQ(qm::Dump(Keep(counts, once)), Dump(mine.Different(theirs))) << what;
    // This view intersected with its difference from the other.
    ASSERT_EQ(qm::Dump(Keep(Count(a.rows, Keep(counts, once)), twice)), Dump(mine.Minus(theirs)))
        << what;
  }
}

}  // namespace
