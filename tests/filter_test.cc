// Filtered views: bounds, membership, following the underlying view, and
// telling their own dependents.

#include "engine/derived/filter.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/derived/custom.h"
#include "engine/derived/sort.h"
#include "tests/derived_rows.h"

using namespace derived_rows;

namespace {

c4_View People() { return View(pA, pB, {{3, "x"}, {1, "y"}, {4, "x"}, {1, "z"}, {5, "y"}}); }

TEST(FilterTest, BoundsAreInclusiveAndTestOnlyTheirOwnProperties) {
  c4_View v = People();
  struct Case {
    const char* what;
    c4_StandaloneRow low;
    c4_StandaloneRow high;
    const char* expected;
  };
  const Case cases[] = {
      {"no properties: every row", c4_StandaloneRow(), c4_StandaloneRow(), "3,x 1,y 4,x 1,z 5,y"},
      {"equal to both bounds", pA[1], pA[1], "1,y 1,z"},
      {"low and high included", pA[3], pA[4], "3,x 4,x"},
      {"low above high: nothing", pA[4], pA[3], ""},
      {"low bound only", pA[4], c4_StandaloneRow(), "4,x 5,y"},
      {"high bound only", c4_StandaloneRow(), pA[3], "3,x 1,y 1,z"},
      {"texts ignore case", pB["X"], pB["x"], "3,x 4,x"},
      {"two properties", Row(pA, 1, pB, "x"), Row(pA, 4, pB, "y"), "3,x 1,y 4,x"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.expected, Dump(v.SelectBetween(c.low, c.high))) << c.what;
  EXPECT_EQ("1,y 1,z", Dump(v.Select(pA[1])));
}

TEST(FilterTest, BoundOnAMissingPropertyMeetsTheDefault) {
  c4_View v = People();
  EXPECT_EQ(5, v.Select(pC[0]).GetSize()) << "the default 0 is admitted";
  EXPECT_EQ(0, v.Select(pC[7]).GetSize());
  EXPECT_EQ(5, v.SelectBetween(pC[-1], pC[1]).GetSize());
  EXPECT_EQ(0, v.SelectBetween(pC[1], pC[2]).GetSize());
  EXPECT_EQ(-1, v.FindProperty(pC.GetId())) << "reading bounds adds no column";
}

TEST(FilterTest, BoundRowsAreCopied) {
  c4_View v = People();
  c4_StandaloneRow crit = pA[1];
  c4_View f = v.Select(crit);
  pA(crit) = 3;
  EXPECT_EQ("1,y 1,z", Dump(f));
}

TEST(FilterTest, MapsRowsAndPositions) {
  c4_View v = People();
  c4_View f = v.Select(pB["x"]);
  c4_FilterSeq* seq = dynamic_cast<c4_FilterSeq*>(f.Sequence());
  ASSERT_NE(nullptr, seq);
  EXPECT_EQ(0, seq->RowAt(0));
  EXPECT_EQ(2, seq->RowAt(1));
  EXPECT_EQ(-1, seq->RowAt(2));
  EXPECT_EQ(1, seq->PositionOf(2));
  EXPECT_EQ(-1, seq->PositionOf(1));
  EXPECT_EQ(-1, seq->PositionOf(99));
  EXPECT_EQ(2, seq->IndexIn(1, v.Sequence()));
  struct Case {
    int row, position;
  };
  for (Case c : {Case{0, 0}, Case{1, 1}, Case{2, 1}, Case{3, 2}, Case{9, 2}})
    EXPECT_EQ(c.position, seq->MapPosition(c.row)) << c.row;
  EXPECT_TRUE(seq->MatchProperty(pB.GetId(), c4_Bytes("X", 2)));
  EXPECT_FALSE(seq->MatchProperty(pB.GetId(), c4_Bytes("y", 2)));
  EXPECT_TRUE(seq->MatchProperty(pA.GetId(), c4_Bytes())) << "no bound on a";
}

TEST(FilterTest, FollowsInsertionsAndRemovals) {
  c4_View v = People();
  c4_View f = v.Select(pB["x"]);
  v.InsertAt(1, Row(pA, 9, pB, "X"), 2);  // enters between 3,x and 4,x
  v.InsertAt(0, Row(pA, 8, pB, "q"));     // shifts every row, does not enter
  EXPECT_EQ("3,x 9,X 9,X 4,x", Dump(f));
  v.RemoveAt(2, 3);  // 9,X 9,X 1,y
  EXPECT_EQ("3,x 4,x", Dump(f));
  v.RemoveAt(0, v.GetSize());
  EXPECT_EQ(0, f.GetSize());
}

TEST(FilterTest, FollowsCellAndRowChanges) {
  c4_View v = View(pA, pB, {{1, "x"}, {2, "x"}, {3, "y"}});
  c4_View f = v.SelectBetween(Row(pA, 1, pB, "x"), Row(pA, 2, pB, "x"));
  EXPECT_EQ("1,x 2,x", Dump(f));

  pC(v[0]) = 5;  // unbounded: rows stay
  EXPECT_EQ("1,x,5 2,x,0", Dump(f));
  pA(v[0]) = 7;  // out of range: leaves
  EXPECT_EQ("2,x,0", Dump(f));
  pA(v[2]) = 1;  // in range, but b is still out: stays out
  EXPECT_EQ("2,x,0", Dump(f));
  pB(v[2]) = "x";  // now both are in: enters in underlying order
  EXPECT_EQ("2,x,0 1,x,0", Dump(f));
  pA(v[0]) = 2;
  EXPECT_EQ("2,x,5 2,x,0 1,x,0", Dump(f));

  v[1] = Row(pA, 9, pB, "x");  // assignment out of range
  EXPECT_EQ("2,x,5 1,x,0", Dump(f));
  v[1] = Row(pA, 1, pB, "X");  // and back in
  EXPECT_EQ("2,x,5 1,X,0 1,x,0", Dump(f));
  v[1] = Row(pA, 2, pB, "x");  // stays, with its new values
  EXPECT_EQ("2,x,5 2,x,0 1,x,0", Dump(f));
}

TEST(FilterTest, BoundOnAPropertyTheBaseGainsLater) {
  c4_View v = Ints(pA, {1, 2});
  c4_View f = v.Select(pC[5]);
  c4_View g = v.Select(pC[0]);
  EXPECT_EQ(0, f.GetSize());
  c4_StandaloneRow r = pA[3];
  pC(r) = 5;
  v[1] = r;  // adds c to v while the assignment is under way
  EXPECT_EQ("3,5", Dump(f));
  EXPECT_EQ("1,0", Dump(g));
  v.InsertAt(0, r);
  EXPECT_EQ("3,5 3,5", Dump(f));
  EXPECT_EQ("1,0", Dump(g));
}

TEST(FilterTest, WritesThroughTheViewChangeNothing) {
  c4_View v = People();
  c4_View f = v.Select(pB["x"]);
  f.InsertAt(0, Row(pA, 0, pB, "x"));
  f.RemoveAt(0, 1);
  pA(f[1]) = 42;
  f.SetAt(0, Row(pA, 2, pB, "x"));
  f[1] = v[1];
  f.SetSize(0);
  EXPECT_EQ("3,x 4,x", Dump(f));
  EXPECT_EQ("3,x 1,y 4,x 1,z 5,y", Dump(v));
}

TEST(FilterTest, ColumnAddedThroughTheViewCoversEveryUnderlyingRow) {
  c4_View v = People();
  c4_View f = v.Select(pB["x"]);
  EXPECT_EQ(2, f.AddColumn(pC));
  EXPECT_EQ(2, v.FindProperty(pC.GetId()));
  pC(v[4]) = 6;  // would write past a short column
  EXPECT_EQ("3,x,0 1,y,0 4,x,0 1,z,0 5,y,6", Dump(v));
  EXPECT_EQ("3,x,0 4,x,0", Dump(f));
}

TEST(FilterTest, DependentsOfAFilterFollowItsChanges) {
  c4_View v = View(pA, pB, {{1, "x"}, {5, "y"}, {2, "x"}, {7, "x"}});
  c4_View f = v.Select(pB["x"]);
  c4_View g = f.SelectBetween(pA[0], pA[4]);
  c4_View s = f.Sort();
  EXPECT_EQ("1,x 2,x", Dump(g));

  // A single-property change brings row 1 into f; g sees its new value.
  pB(v[1]) = "x";
  EXPECT_EQ("5,x", Dump(f.Select(pA[5])));
  EXPECT_EQ("1,x 2,x", Dump(g));
  pA(v[1]) = 3;
  EXPECT_EQ("1,x 3,x 2,x", Dump(g));
  EXPECT_EQ("1,x 2,x 3,x 7,x", Dump(s));

  v.InsertAt(0, Row(pA, 0, pB, "x"));
  v.RemoveAt(3, 1);  // 2,x
  EXPECT_EQ("0,x 1,x 3,x", Dump(g));
  EXPECT_EQ("0,x 1,x 3,x 7,x", Dump(s));
  v[2] = Row(pA, 4, pB, "y");  // 3,x leaves f
  EXPECT_EQ("0,x 1,x", Dump(g));
  EXPECT_EQ("0,x 1,x 7,x", Dump(s));
}

// A dependent that records what it is told, reading the announced row.
class Recorder : public c4_DerivedSeq {
 public:
  explicit Recorder(c4_Sequence& base) : c4_DerivedSeq(base) {}
  c4_Notifier* BeforeChange(c4_Notifier& change) override {
    std::string what = std::to_string(change._kind) + "@" + std::to_string(change._index);
    if (change._kind == c4_Notifier::NotifyInsertRows || change._kind == c4_Notifier::NotifySetRow)
      what += ":" + std::to_string((int)pA(**change._cursor)) + (const char*)pB(**change._cursor);
    log += (log.empty() ? "" : " ") + what;
    return nullptr;
  }
  std::string log;
};

TEST(FilterTest, AnnouncesItsOwnChangesWithTheRowsNewValues) {
  c4_View v = View(pA, pB, {{1, "x"}, {2, "y"}, {3, "x"}});
  c4_View f = v.Select(pB["x"]);
  Recorder* rec = new Recorder(*f.Sequence());
  c4_View keep(rec);
  pB(v[1]) = "x";              // enters at 1, with its value after the change
  pA(v[1]) = 7;                // a change of a shown row: told as is, at 1
  v.InsertAt(0, pB["q"]);      // does not enter: nothing to tell
  v.RemoveAt(0, 2);            // 1,x leaves: one removal at 0
  v[0] = Row(pA, 5, pB, "x");  // stays: an assignment at 0
  EXPECT_EQ("2@1:2x 5@1 3@0 1@0:5x", rec->log);
}

TEST(FilterTest, FollowsMovedRows) {
  c4_View v = Ints(pA, {10, 11, 12, 13, 14});
  c4_View f = v.SelectBetween(pA[11], pA[13]);
  c4_View g = f.Select(pA[13]);
  struct Case {
    int from, to;
    const char* base;
    const char* filtered;
  };
  const Case cases[] = {
      {3, 0, "13 10 11 12 14", "13 11 12"},
      {0, 5, "10 11 12 14 13", "11 12 13"},
      {1, 4, "10 12 14 11 13", "12 11 13"},
      {2, 3, "10 12 14 11 13", "12 11 13"},  // a move onto itself
  };
  for (const Case& c : cases) {
    v.Sequence()->MoveRow(c.from, c.to);
    EXPECT_EQ(c.base, Dump(v));
    EXPECT_EQ(c.filtered, Dump(f));
    EXPECT_EQ(Dump(v.SelectBetween(pA[11], pA[13])), Dump(f));
    EXPECT_EQ("13", Dump(g));
  }
}

TEST(FilterTest, SubviewBoundAgainstPlainColumnIsSafe) {
  // The same name as a long integer in the view and a subview in the bound
  // row: the bytes must never be taken for a subview.
  c4_LongProp pL("mixed");
  c4_ViewProp pV("mixed");
  c4_View v;
  v.AddColumn(pL);
  c4_StandaloneRow r;
  pL(r) = (int64_t)0x1234567890;
  v.Append(r);
  c4_StandaloneRow bound;
  pV(bound) = c4_View();
  EXPECT_EQ(1, v.Select(bound).GetSize());
}

// A custom view whose row count can drop without telling anyone, and
// which records reads of rows it does not have.
class ShrinkingViewer : public c4_CustomViewer {
 public:
  explicit ShrinkingViewer(int* rows, int* strayReads) : _rows(rows), _stray(strayReads) {}
  c4_View GetStructure() override { return c4_View(pA); }
  int RowCount() override { return *_rows; }
  bool GetCellAt(int row, int, c4_Bytes& out) override {
    if (row < 0 || row >= *_rows) ++*_stray;
    _value = row;
    out = c4_Bytes(&_value, sizeof _value);
    return true;
  }

 private:
  int* _rows;
  int* _stray;
  int32_t _value = 0;
};

TEST(FilterTest, RowsThatVanishedUnannouncedAreNotRead) {
  int rows = 6;
  int stray = 0;
  c4_View custom(new ShrinkingViewer(&rows, &stray));
  c4_View f = custom.SelectBetween(pA[2], pA[9]);
  c4_View s = custom.Sort();
  EXPECT_EQ("2 3 4 5", Dump(f));
  rows = 3;  // rows 3..5 are gone; neither view was told
  EXPECT_EQ("2 0 0 0", Dump(f));
  EXPECT_EQ("0 1 2 0 0 0", Dump(s));
  EXPECT_EQ(0, stray);
}

TEST(FilterTest, DestroyingTheBaseHandleKeepsTheFilterWorking) {
  c4_View f;
  {
    c4_View v = People();
    f = v.Select(pA[1]);
  }
  EXPECT_EQ("1,y 1,z", Dump(f));
}

}  // namespace
