// Flattened views: random subviews (some empty) against a row-by-row model,
// with and without the outer flag; the structure taken from the first row,
// names the source repeats, subview properties the source lacks; sources
// and subviews that change after the view was made.

#include "engine/derived/joinprop.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "engine/storage.h"
#include "tests/derived_rows.h"
#include "tests/query_model.h"

using namespace derived_rows;
namespace qm = query_model;

namespace {

const c4_ViewProp pSub("sub");
const c4_IntProp pX("x");
const c4_StringProp pY("y");

// Rows (a, sub, c), sub holding rows of subProps.
c4_View Nested(const std::vector<std::pair<int, c4_View>>& rows) {
  c4_View v = Props({&pA, &pSub, &pC});
  for (size_t i = 0; i < rows.size(); ++i) {
    v.Append(pA[rows[i].first]);
    pSub(v[(int)i]) = rows[i].second;
    pC(v[(int)i]) = (int)i;
  }
  return v;
}

c4_View XY(const std::vector<std::pair<int, const char*>>& rows) {
  c4_View v = Props({&pX, &pY});
  for (const auto& r : rows) {
    c4_StandaloneRow row;
    pX(row) = r.first;
    pY(row) = r.second;
    v.Append(row);
  }
  return v;
}

// Row by row: each source row's subview rows, with the first row's
// subview properties that the source lacks.
std::string Model(const c4_View& source, bool outer) {
  qm::Table s = qm::Read(source.ProjectExcept(Props({&pSub})));
  std::vector<std::string> names;
  std::vector<char> types;
  if (source.GetSize() > 0) {
    c4_View first = pSub(source[0]);
    for (int c = 0; c < first.NumProperties(); ++c)
      if (source.FindProperty(first.PropertyAt(c).GetId()) < 0) {
        names.push_back(first.PropertyAt(c).Name());
        types.push_back(first.PropertyAt(c).Type());
      }
  }
  std::vector<qm::Row> rows;
  for (int j = 0; j < source.GetSize(); ++j) {
    qm::Table sub = qm::Read(c4_View(pSub(source[j])));
    auto emit = [&](const qm::Row* inner) {
      qm::Row row = {s.rows[(size_t)j][0]};  // a
      for (size_t k = 0; k < names.size(); ++k)
        row.push_back(inner ? sub.Value(*inner, names[k], types[k]) : qm::DefaultCell(types[k]));
      row.push_back(s.rows[(size_t)j][1]);  // c
      rows.push_back(row);
    };
    for (const qm::Row& inner : sub.rows) emit(&inner);
    if (sub.rows.empty() && outer) emit(nullptr);
  }
  return qm::Dump(rows);
}

TEST(JoinPropTest, RandomSubviewsAgreeWithARowByRowModel) {
  std::mt19937 rng(9);
  for (int round = 0; round < 100; ++round) {
    std::vector<std::pair<int, c4_View>> rows;
    int n = (int)(rng() % 6);
    for (int j = 0; j < n; ++j) {
      // Later subviews may lack y, or hold properties of their own.
      int shape = j == 0 ? 0 : (int)(rng() % 3);
      c4_View sub = shape == 0 ? Props({&pX, &pY}) : shape == 1 ? Props({&pX}) : Props({&pY, &pB});
      int k = (int)(rng() % 4);
      for (int i = 0; i < k; ++i) {
        c4_StandaloneRow row;
        pX(row) = (int)(rng() % 9);
        pY(row) = qm::RandomText(rng).c_str();
        pB(row) = "b";
        sub.Append(row);
      }
      rows.push_back({(int)(rng() % 5), sub});
    }
    c4_View source = Nested(rows);
    for (int outer = 0; outer < 2; ++outer) {
      c4_View flat = source.JoinProp(pSub, outer != 0);
      ASSERT_EQ(Model(source, outer != 0), Dump(flat))
          << "round " << round << (outer ? " outer" : "");
    }
  }
}

TEST(JoinPropTest, Structure) {
  c4_View source = Nested({{1, XY({{5, "p"}, {6, "q"}})}, {2, XY({})}, {3, XY({{7, "r"}})}});
  EXPECT_EQ("a,x,y,c", Names(source.JoinProp(pSub)));
  EXPECT_EQ("1,5,p,0 1,6,q,0 3,7,r,2", Dump(source.JoinProp(pSub)));
  EXPECT_EQ("1,5,p,0 1,6,q,0 2,0,,1 3,7,r,2", Dump(source.JoinProp(pSub, true)));

  // A subview property the source also has shows the source's value.
  c4_View clash = Props({&pC, &pY});
  c4_StandaloneRow row;
  pC(row) = 99;
  pY(row) = "s";
  clash.Append(row);
  c4_View withClash = Nested({{4, clash}});
  EXPECT_EQ("a,y,c", Names(withClash.JoinProp(pSub)));
  EXPECT_EQ("4,s,0", Dump(withClash.JoinProp(pSub)));

  // Without rows the subview property is left out.
  EXPECT_EQ("a,c", Names(Props({&pA, &pSub, &pC}).JoinProp(pSub)));
}

TEST(JoinPropTest, ASubviewPropertyTheSourceLacksIsEmptyEverywhere) {
  c4_View source = View(pA, pB, {{1, "x"}, {2, "y"}});
  const c4_ViewProp missing("nosuch");
  const c4_ViewProp notASubview("b");
  for (const c4_ViewProp* p : {&missing, &notASubview}) {
    EXPECT_EQ("a,b", Names(source.JoinProp(*p))) << p->Name();
    EXPECT_EQ("", Dump(source.JoinProp(*p))) << p->Name();
    EXPECT_EQ("1,x 2,y", Dump(source.JoinProp(*p, true))) << p->Name();
  }
}

TEST(JoinPropTest, FlatteningAGroupingGivesItsRowsBack) {
  c4_View v = View(pA, pB, {{2, "x"}, {1, "y"}, {2, "w"}, {1, "z"}});
  c4_View groups = v.GroupBy(Props({&pA}), pSub);
  EXPECT_EQ("a,b", Names(groups.JoinProp(pSub)));
  EXPECT_EQ("1,y 1,z 2,w 2,x", Dump(groups.JoinProp(pSub)));
}

// Recorded positions stay; those the source or a subview no longer has
// read as no value. Run under the sanitizers.
TEST(JoinPropTest, SourcesAndSubviewsThatChangeLaterAreNeverReadOutside) {
  c4_View source =
      Nested({{1, XY({{5, "p"}, {6, "q"}})}, {2, XY({})}, {3, XY({{7, "r"}, {8, "s"}})}});
  c4_View flat = source.JoinProp(pSub, true);
  c4_View custom = source.Slice(0).JoinProp(pSub, true);
  ASSERT_EQ("1,5,p,0 1,6,q,0 2,0,,1 3,7,r,2 3,8,s,2", Dump(flat));
  ASSERT_EQ(Dump(flat), Dump(custom));
  c4_View(pSub(source[0])).RemoveAt(0, 2);
  source.RemoveAt(1, 1);
  // Flattened row 2 stood for the empty subview of source row 1, which is
  // now the row of a = 3; rows 3 and 4 came from a row that is gone.
  EXPECT_EQ("1,0,,0 1,0,,0 3,0,,2 0,0,,0 0,0,,0", Dump(flat));
  EXPECT_EQ(Dump(flat), Dump(custom));
  source.SetSize(0);
  EXPECT_EQ("0,0,,0 0,0,,0 0,0,,0 0,0,,0 0,0,,0", Dump(flat));
  EXPECT_EQ(Dump(flat), Dump(custom));
}

TEST(JoinPropTest, FindsTheSourceColumnsByPropertyAfterTheyMoved) {
  c4_Storage storage;
  c4_View v = storage.ViewByDescription("n[a:I,sub[x:I],c:I]");
  v.Append(pA[1]);
  pC(v[0]) = 10;
  c4_View sub = pSub(v[0]);
  sub.Append(pX[5]);
  c4_View flat = v.JoinProp(pSub);
  storage.ViewByDescription("n[c:I,sub[x:I],a:I]");
  EXPECT_EQ("a,x,c", Names(flat));
  EXPECT_EQ("1,5,10", Dump(flat));
}

}  // namespace
