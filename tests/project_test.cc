// Projected views: column maps, frozen and open projections, writes and row
// changes passed on whole.

#include "engine/derived/project.h"

#include <gtest/gtest.h>

#include "engine/storage.h"
#include "tests/derived_rows.h"

using namespace derived_rows;

namespace {

const c4_IntProp pD("d");

// Rows (a, b, c).
c4_View Abc() {
  c4_View v = View(pA, pB, {{1, "x"}, {2, "y"}});
  v.AddColumn(pC);
  pC(v[0]) = 10;
  pC(v[1]) = 20;
  return v;
}

c4_ProjectSeq& ProjectOf(const c4_View& v) { return *dynamic_cast<c4_ProjectSeq*>(v.Sequence()); }

TEST(ProjectTest, ShowsTheListedPropertiesTheViewHas) {
  c4_View v = Abc();
  struct Case {
    c4_View props;
    const char* names;
    const char* rows;
  };
  const Case cases[] = {
      {Props({&pC, &pA}), "c,a", "10,1 20,2"},
      {Props({&pD, &pB}), "b", "x y"},  // d is not in the view
      {Props({}), "", " "},
  };
  for (const Case& c : cases) {
    c4_View p = v.Project(c.props);
    EXPECT_EQ(c.names, Names(p));
    EXPECT_EQ(c.rows, Dump(p));
    EXPECT_TRUE(ProjectOf(p).IsFrozen());
  }
  c4_View p = v.Project(Props({&pC, &pA}));
  EXPECT_EQ(-1, p.FindProperty(pB.GetId()));
  EXPECT_EQ(-1, c4_Reference(p[0], pB).GetSize());
  EXPECT_STREQ("", c4_StringRef(pB(p[0])));
}

TEST(ProjectTest, ExceptShowsTheRestAndLaterProperties) {
  c4_View v = Abc();
  c4_View p = v.ProjectExcept(Props({&pB, &pD}));
  EXPECT_EQ("a,c", Names(p));
  EXPECT_EQ(1, ProjectOf(p).OmittedCount());
  EXPECT_FALSE(ProjectOf(p).IsFrozen());
  v.AddColumn(pD);
  pD(v[1]) = 7;
  EXPECT_EQ("a,c,d", Names(p));
  EXPECT_EQ("1,10,0 2,20,7", Dump(p));
  EXPECT_EQ(2, p.AddColumn(pD));
}

TEST(ProjectTest, FrozenProjectionAdoptsOnlyPropertiesItCreates) {
  c4_View v = Abc();
  c4_View p = v.Project(Props({&pA}));
  pD(p[1]) = 4;  // new underneath: shown here from now on
  EXPECT_EQ("a,d", Names(p));
  EXPECT_EQ("a,b,c,d", Names(v));
  EXPECT_EQ("1,0 2,4", Dump(p));
  pC(p[0]) = 11;  // exists underneath: written there, still hidden here
  EXPECT_EQ("a,d", Names(p));
  EXPECT_EQ("1,x,11,0 2,y,20,4", Dump(v));
  v.AddColumn(c4_IntProp("e"));  // added underneath, not through p
  EXPECT_EQ("a,d", Names(p));
}

TEST(ProjectTest, HiddenPropertyGetsNoSecondColumn) {
  c4_View v = Abc();
  c4_View p = v.Project(Props({&pA}));
  EXPECT_EQ(-1, p.AddColumn(pB));
  EXPECT_EQ("a,b,c", Names(v));
  c4_View q = v.ProjectExcept(Props({&pB}));
  EXPECT_EQ(-1, q.AddColumn(pB));
  EXPECT_EQ("a,b,c", Names(v));
}

TEST(ProjectTest, RowChangesGoToTheUnderlyingViewWhole) {
  c4_View v = Abc();
  c4_View p = v.Project(Props({&pB}));
  c4_StandaloneRow r = Row(pA, 3, pB, "z");
  pC(r) = 30;
  p.InsertAt(1, r);
  EXPECT_EQ("1,x,10 3,z,30 2,y,20", Dump(v));
  EXPECT_EQ("x z y", Dump(p));
  p.InsertAt(0, pB["w"], 2);  // the hidden columns get their defaults
  EXPECT_EQ("0,w,0 0,w,0 1,x,10 3,z,30 2,y,20", Dump(v));
  p.RemoveAt(1, 2);
  EXPECT_EQ("0,w,0 3,z,30 2,y,20", Dump(v));
  p.SetSize(1);
  EXPECT_EQ("0,w,0", Dump(v));
  c4_View none = v.Project(Props({}));
  none.SetSize(3);
  EXPECT_EQ("0,w,0 0,,0 0,,0", Dump(v));

  c4_StandaloneRow s = Row(pA, 5, pB, "q");
  pD(s) = 6;
  p.InsertAt(0, s);  // d is new underneath: the frozen projection shows it
  EXPECT_EQ("b,d", Names(p));
  EXPECT_EQ("q,6 w,0 ,0 ,0", Dump(p));
}

TEST(ProjectTest, RowAssignmentWritesShownCellsAndTellsTheBase) {
  c4_View v = Abc();
  c4_View p = v.Project(Props({&pC, &pB}));
  c4_View f = v.Select(pC[10]);
  EXPECT_EQ(1, f.GetSize());
  p[1] = Row(pA, 9, pB, "q");  // no c: c gets its default
  EXPECT_EQ("1,x,10 9,q,0", Dump(v));
  p[0] = p[1];  // p's row has no a: the hidden a stays
  EXPECT_EQ("1,q,0 9,q,0", Dump(v));
  EXPECT_EQ(0, f.GetSize()) << "the filter on the base saw the writes";
}

TEST(ProjectTest, TellsDependentsOnlyOfCellsItShows) {
  c4_View v = Abc();
  c4_View p = v.Project(Props({&pA, &pB}));
  c4_View f = p.Select(pC[0]);  // c is not shown: it reads as 0 everywhere
  EXPECT_EQ(2, f.GetSize());
  pC(v[0]) = 5;
  v[1] = Row(pA, 4, pB, "z");
  EXPECT_EQ("1,x 4,z", Dump(f));
  pA(v[0]) = 8;
  EXPECT_EQ("8,x 4,z", Dump(f));

  // A property that the frozen projection itself adds is told.
  c4_View g = p.Select(pD[0]);
  pD(p[0]) = 1;
  EXPECT_EQ("8,x,1 4,z,0", Dump(p));
  EXPECT_EQ("4,z,0", Dump(g));
}

TEST(ProjectTest, ReorderingProjectionListsKeysFirst) {
  c4_View v = Abc();
  c4_ProjectSeq* seq =
      new c4_ProjectSeq(*v.Sequence(), *Props({&pC, &pD, &pA}).Sequence(), true, nullptr);
  c4_View p(seq);
  EXPECT_EQ("c,a,b", Names(p));
  EXPECT_EQ("10,1,x 20,2,y", Dump(p));
  EXPECT_FALSE(seq->IsFrozen());
  v.AddColumn(pD);
  EXPECT_EQ("c,a,b,d", Names(p));
}

// A stored view (a, b, c) of two rows in an in-memory storage.
c4_View StoredAbc(c4_Storage& storage) {
  c4_View v = storage.ViewByDescription("t[a:I,b:S,c:I]");
  v.Append(Row(pA, 1, pB, "x"));
  v.Append(Row(pA, 2, pB, "y"));
  pC(v[0]) = 10;
  pC(v[1]) = 20;
  return v;
}

TEST(ProjectTest, FollowsTheUnderlyingColumnsWhenTheyMove) {
  c4_Storage storage;
  c4_View v = StoredAbc(storage);
  c4_View frozen = v.Project(Props({&pC, &pA}));
  c4_View except = v.ProjectExcept(Props({&pB}));
  c4_View sorted = v.SortByKeys(Props({&pC}));
  // Restructuring moves the columns of the stored view in place.
  storage.ViewByDescription("t[c:I,b:S,a:I]");
  EXPECT_EQ("c,b,a", Names(v));
  EXPECT_EQ("c,a", Names(frozen));
  EXPECT_EQ("10,1 20,2", Dump(frozen));
  EXPECT_EQ("c,a", Names(except));
  EXPECT_EQ("10,1 20,2", Dump(except));
  EXPECT_EQ("10,x,1 20,y,2", Dump(sorted));
  EXPECT_EQ(1, frozen.FindProperty(pA.GetId()));
}

TEST(ProjectTest, ShowsNothingOnceItsStorageLetsGoOfTheView) {
  c4_View v;
  c4_View frozen;
  c4_View sorted;
  {
    c4_Storage storage;
    v = StoredAbc(storage);
    frozen = v.Project(Props({&pC, &pA}));
    sorted = v.SortByKeys(Props({&pC}));
  }
  // The storage's columns went with it; the rows stay.
  EXPECT_EQ("", Names(v));
  EXPECT_EQ(2, frozen.GetSize());
  EXPECT_EQ("", Names(frozen));
  EXPECT_EQ(-1, frozen.FindProperty(pA.GetId()));
  EXPECT_EQ(-1, c4_Reference(frozen[0], pA).GetSize());
  EXPECT_EQ("", Names(sorted));
  EXPECT_EQ(2, sorted.GetSize());
}

}  // namespace
