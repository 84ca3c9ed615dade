// Custom viewers: the adapter sequence and its handlers, search narrowing,
// and the slice, product, remap, pair, concatenation and rename viewers.

#include "engine/derived/custom.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/derived/viewers.h"
#include "engine/storage.h"
#include "tests/derived_rows.h"

using namespace derived_rows;

namespace {

// Rows 0..n-1 whose a is ten times the row; it narrows searches to a fixed
// range and counts its reads.
class TensViewer : public c4_CustomViewer {
 public:
  // first and count are not checked against rows: LookupKey hands them back as given, so each test
  // sets the answer it wants, -1 for first when the viewer cannot narrow.
  TensViewer(int rows, int first, int count) : _rows(rows), _first(first), _count(count) {}
  c4_View GetStructure() override { return Props({&pA, &pB}); }
  int RowCount() override { return _rows; }
  int LookupKey(c4_Cursor, int& count) override {
    count = _count;
    return _first;
  }
  // The row is not checked, so one past the end still yields ten times its number. The value sits
  // in a member, not a local, so that out may still refer to it after the return.
  bool GetCellAt(int row, int column, c4_Bytes& out) override {
    ++reads;
    if (column != 0) return false;  // b has no values
    _value = row * 10;
    out = c4_Bytes(&_value, sizeof _value);
    return true;
  }
  int reads = 0;

 private:
  int _rows, _first, _count;
  // One slot for the whole viewer: each read of column 0 overwrites the value of the read before.
  int32_t _value = 0;
};

TEST(CustomTest, AdapterPassesCellsToTheViewer) {
  TensViewer* viewer = new TensViewer(3, -1, 0);
  c4_View v(viewer);
  EXPECT_EQ("a,b", Names(v));
  EXPECT_EQ("0, 10, 20,", Dump(v)) << "a cell without a value reads as the default";
  EXPECT_EQ(0, c4_Reference(v[1], pB).GetSize()) << "no value: size 0";
  EXPECT_EQ(4, c4_Reference(v[1], pA).GetSize());
  v.InsertAt(0, pA[1]);  // refused by the viewer, dropped silently
  v.RemoveAt(0, 1);
  // TensViewer overrides nothing that writes, so the insertion, the removal and this assignment
  // all end in the base class: still three rows, and row 0 still reads 0.
  pA(v[0]) = 5;
  EXPECT_EQ(3, v.GetSize());
  EXPECT_EQ(0, (int)pA(v[0]));
}

TEST(CustomTest, NarrowSearchIntersectsWithTheViewersCandidates) {
  struct Case {
    int first, count;  // the viewer's answer
    int pos, n;        // the range asked about
    bool result;
    int outPos, outN;
  };
  // Candidates and range are both a start and a length. In {3, 4, 5, 9} the candidates are rows 3
  // to 6 and the range is rows 5 to 13; they share 5 and 6, hence position 5, length 2. Where
  // nothing is shared the result is false, the length 0, and the position stays as asked, not
  // moved to the candidates.
  const Case cases[] = {
      {-1, 0, 2, 5, true, 2, 5},  // cannot narrow: unchanged
      {3, 0, 0, 9, false, 0, 0},  // no candidates
      {3, 2, 0, 9, true, 3, 2},   // inside the range
      {3, 4, 5, 9, true, 5, 2},   // overlapping its end
      {3, 2, 6, 9, false, 6, 0},  // past the candidates
      {3, 2, 0, 0, false, 0, 0},  // an empty range
  };
  for (const Case& c : cases) {
    c4_View v(new TensViewer(10, c.first, c.count));
    int pos = c.pos;
    int n = c.n;
    // The key's value does not matter here, since TensViewer ignores it.
    EXPECT_EQ(c.result, v.Sequence()->NarrowSearch(&pA[0], pos, n)) << c.first << "/" << c.pos;
    EXPECT_EQ(c.outPos, pos) << c.first << "/" << c.pos;
    EXPECT_EQ(c.outN, n) << c.first << "/" << c.pos;
  }
}

TEST(CustomTest, AValueLastsUntilTheNextReadOfTheSameView) {
  c4_View v(new TensViewer(3, -1, 0));
  c4_Bytes one;
  ASSERT_TRUE(v.GetCellAt(1, 0, one));
  // The bytes handed out lie in the sequence's own scratch buffer, not in a copy belonging to the
  // caller.
  EXPECT_EQ(v.Sequence()->ScratchBuffer().Contents(), one.Contents());
  EXPECT_EQ(10, *(const int32_t*)one.Contents());
  c4_Bytes two;
  v.GetCellAt(2, 0, two);
  // The second read put 20 where one still points, so a caller that needs two values at once must
  // copy the first before reading the second.
  EXPECT_EQ(20, *(const int32_t*)one.Contents()) << "the first value is gone";
}

// A viewer whose texts are its own copies, made afresh on every read.
class OwnTextViewer : public c4_CustomViewer {
 public:
  c4_View GetStructure() override { return Props({&pB}); }
  int RowCount() override { return 2; }
  bool GetCellAt(int row, int, c4_Bytes& out) override {
    if (row == 1) return false;
    std::string text = "row " + std::to_string(row) + " of its own";
    // The local text dies on return, so the last argument has c4_Bytes take a copy. The size
    // counts the terminating zero, which lets the value be read as a C string.
    out = c4_Bytes(text.c_str(), (int)text.size() + 1, true);
    return true;
  }
};

TEST(CustomTest, AValueTheViewerMadeOutlivesTheBytesItWasReadInto) {
  c4_View v(new OwnTextViewer);
  // The text reference's bytes go when it returns; the text must not.
  const char* text = c4_StringRef(pB(v[0]));
  EXPECT_STREQ("row 0 of its own", text);
  EXPECT_STREQ("", c4_StringRef(pB(v[1])));
}

// A cell of a custom view is what its column's handler gives, byte for
// byte, for every kind of viewer: values, no values, rows past the end.
TEST(CustomTest, CellsAreWhatTheColumnsHandlerGives) {
  // Row r holds a = r % 3 and a subview of r % 3 rows, so keys repeat and some subviews are empty,
  // which the grouping, join and subview viewers below all have to deal with.
  c4_Storage storage;
  c4_View stored = storage.ViewByDescription("t[a:I,b:S,c:I,s[x:I]]");
  for (int r = 0; r < 6; ++r) {
    stored.Append(Row(pA, r % 3, pB, r % 2 ? "odd" : "even"));
    pC(stored[r]) = r * 7;
    c4_View sub = c4_ViewProp("s")(stored[r]);
    sub.SetSize(r % 3);
  }
  // Key 1 occurs twice here, key 2 once and key 0 not at all, so the joins meet stored rows with
  // several matches, one match and none.
  c4_View other = View(pA, c4_StringProp("e"), {{1, "one"}, {2, "two"}, {1, "uno"}});
  c4_IntProp count("n");
  const c4_View views[] = {
      stored.Slice(1, 5, 2),
      stored.Concat(stored),
      stored.Join(Props({&pA}), other),
      stored.Join(Props({&pA}), other, true),
      stored.GroupCounts(Props({&pA}), count),
      stored.GroupBy(Props({&pB}), c4_ViewProp("g")),
      stored.JoinProp(c4_ViewProp("s"), true),
      stored.Product(other),
      stored.Rename(pB, c4_StringProp("t")),
      c4_View(new TensViewer(3, -1, 0)),
      c4_View(new OwnTextViewer),
  };
  for (const c4_View& v : views) {
    c4_Sequence& seq = *v.Sequence();
    for (int col = 0; col < seq.NumHandlers(); ++col) {
      c4_Handler& h = seq.NthHandler(col);
      // The bound is inclusive on purpose: the last pass asks for the row just past the end, where
      // both ways of reading must still agree.
      for (int row = 0; row <= v.GetSize(); ++row) {
        int length = 0;
        const void* p = h.GetValue(row, &length);
        // Copied before GetCell runs, because that second read may reuse the buffer p points into.
        std::string want((const char*)p, (size_t)length);
        c4_Bytes cell;
        // True means that the view has the column, not that the cell has a value: it is also
        // required for cells whose viewer returns false and for the row past the end. Only an
        // unknown property, as checked below, gives false.
        ASSERT_TRUE(seq.GetCell(row, h.PropId(), cell))
            << Names(v) << " column " << col << " row " << row;
        EXPECT_EQ(want, std::string((const char*)cell.Contents(), (size_t)cell.Size()))
            << Names(v) << " column " << col << " row " << row;
      }
    }
    c4_Bytes none;
    EXPECT_FALSE(seq.GetCell(0, c4_IntProp("absent").GetId(), none)) << Names(v);
  }
}

TEST(CustomTest, SliceRows) {
  c4_View s = Ints(pA, {0, 1, 2, 3, 4});
  struct Case {
    int first, limit, step;
    const char* rows;
  };
  // The limit is the row after the last one, not a count, and -1 means up to the end. A negative
  // step visits the range from its far end: {1, 4, -1} covers rows 1 to 3 and shows 3 2 1. A limit
  // past the end, such as 99, is cut to the size.
  const Case cases[] = {
      {0, -1, 2, "0 2 4"}, {0, -1, -2, "4 2 0"}, {1, 4, 1, "1 2 3"},  {1, 4, -1, "3 2 1"},
      {3, 1, 1, ""},       {1, 5, 3, "1 4"},     {2, 99, 1, "2 3 4"}, {7, -1, 1, ""},
      {-3, 2, 1, "0 1"},  // a first row before the start counts from row 0
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.rows, Dump(s.Slice(c.first, c.limit, c.step)))
        << c.first << " " << c.limit << " " << c.step;
}

TEST(CustomTest, SliceStepZeroIsRefused) {
  c4_View s = Ints(pA, {0, 1, 2});
  c4_View z = s.Slice(0, -1, 0);
  EXPECT_EQ(0, z.GetSize());
  EXPECT_EQ("a", Names(z));
  z.Append(pA[9]);
  EXPECT_EQ("0 1 2", Dump(s)) << "the refused slice is not a window on s";
  // Built directly, the viewer does not go through Slice, so it has to cope with step 0 itself.
  c4_SliceViewer direct(s, 0, -1, 0);
  EXPECT_EQ(0, direct.RowCount());
}

TEST(CustomTest, SliceFollowsItsSourceAndWritesThrough) {
  c4_View s = Ints(pA, {0, 1, 2, 3, 4});
  c4_View open = s.Slice(1);
  c4_View bounded = s.Slice(1, 3);
  c4_View stepped = s.Slice(0, -1, 2);
  s.Append(pA[5]);
  EXPECT_EQ("1 2 3 4 5", Dump(open));
  // The source is now 3 4 5. Both slices still start at source row 1; the bounded one keeps its
  // limit of 3, because changes made to the source directly do not move it.
  s.RemoveAt(0, 3);
  EXPECT_EQ("4 5", Dump(open));
  EXPECT_EQ("4 5", Dump(bounded));

  pA(open[0]) = 40;
  EXPECT_EQ("3 40 5", Dump(s));
  // The limit goes from 3 to 5, so the slice covers source rows 1 to 4.
  bounded.InsertAt(1, pA[7], 2);  // into s at 2; the limit grows with it
  EXPECT_EQ("3 40 7 7 5", Dump(s));
  EXPECT_EQ("40 7 7 5", Dump(bounded));
  bounded.RemoveAt(0, 2);  // the limit shrinks with it
  EXPECT_EQ("3 7 5", Dump(s));
  EXPECT_EQ("7 5", Dump(bounded));
  stepped.InsertAt(0, pA[99]);  // only step 1 inserts
  stepped.RemoveAt(0, 1);
  EXPECT_EQ("3 7 5", Dump(s));
  // The row inserted is source row 2, which the insertion at source row 1 itself moves. Its value
  // 5 has to be taken first: read after the shift, source row 2 would give 7.
  open.InsertAt(0, open[1]);  // a row of the slice itself
  EXPECT_EQ("3 5 7 5", Dump(s));
}

// A bounded slice keeps covering the same source rows when the source
// takes no insertions or removals (a sorted view ignores them, so does a
// read-only one): its limit moves by what the source really gained or lost.
TEST(CustomTest, ASliceOfASourceThatRefusesChangesKeepsItsRows) {
  c4_View s = Ints(pA, {4, 2, 3, 0, 1});
  const c4_View sources[] = {s.Sort(), s.ReadOnly()};
  for (const c4_View& source : sources) {
    const std::string before = Dump(source);
    c4_View bounded = source.Slice(1, 3);
    const std::string rows = Dump(bounded);
    // Had the limit grown by the two rows asked for, the slice would now show two more rows of the
    // unchanged source.
    bounded.InsertAt(0, pA[9], 2);
    EXPECT_EQ(rows, Dump(bounded)) << "no rows of the source shown after the slice's";
    bounded.RemoveAt(0, 1);
    EXPECT_EQ(rows, Dump(bounded)) << "no rows of the slice hidden";
    EXPECT_EQ(before, Dump(source));
  }
  EXPECT_EQ("4 2 3 0 1", Dump(s));
}

TEST(CustomTest, ProductPairsEveryRow) {
  c4_View s = View(pA, pB, {{1, "x"}, {2, "y"}});
  c4_View o = View(pC, pB, {{7, "shadowed"}, {8, "also"}, {9, "too"}});
  c4_View p = s.Product(o);
  EXPECT_EQ("a,b,c", Names(p));
  // With three rows in o, product row i pairs row i / 3 of s with row i % 3 of o: row 4 is the
  // second row of each, 2,y,8.
  EXPECT_EQ("1,x,7 1,x,8 1,x,9 2,y,7 2,y,8 2,y,9", Dump(p)) << "b comes from s";
  EXPECT_EQ(0, s.Product(c4_View(pC)).GetSize());
  EXPECT_EQ(0, c4_View(pC).Product(s).GetSize());
  pA(p[0]) = 5;  // not supported
  EXPECT_EQ("1,x 2,y", Dump(s));
}

TEST(CustomTest, RemapFollowsTheMap) {
  c4_View s = Ints(pA, {10, 11, 12});
  c4_View map = Ints(pC, {2, 0, 2});
  c4_View r = s.RemapWith(map);
  EXPECT_EQ("12 10 12", Dump(r));
  pA(r[0]) = 22;
  EXPECT_EQ("10 11 22", Dump(s));
  // The map is consulted on each read, not copied when the view is made, so changing an entry
  // redirects the row at once.
  pC(map[1]) = 1;
  EXPECT_EQ("22 11 22", Dump(r));
  // 3 is the first index past the source. A row with such an entry stays in the view, reads as the
  // default, and drops what is written to it.
  for (int bad : {3, -1, 1 << 30}) {
    pC(map[2]) = bad;
    EXPECT_EQ("22 11 0", Dump(r)) << bad;
    pA(r[2]) = 99;
    EXPECT_EQ("10 11 22", Dump(s)) << bad;
  }
  EXPECT_EQ(0, s.RemapWith(c4_View()).GetSize());
}

TEST(CustomTest, PairWorksOnBothViews) {
  c4_View s = Ints(pA, {1, 2, 3});
  c4_View o = View(pC, pB, {{7, "p"}, {8, "q"}});  // one row short
  c4_View p = s.Pair(o);
  EXPECT_EQ("a,c,b", Names(p));
  EXPECT_EQ("1,7,p 2,8,q 3,0,", Dump(p)) << "the missing row has no values";
  pC(p[2]) = 5;  // nothing to write to
  EXPECT_EQ(2, o.GetSize());
  pC(p[1]) = 80;
  EXPECT_EQ("7,p 80,q", Dump(o));

  c4_View s2 = Ints(pA, {1, 2});
  c4_View o2 = Ints(pC, {7, 8});
  c4_View q = s2.Pair(o2);
  c4_StandaloneRow r = pA[5];
  pC(r) = 50;
  // The row carries properties of both views, and the insertion goes into each at the same
  // position; otherwise the rows after it would be paired wrongly.
  q.InsertAt(1, r);
  EXPECT_EQ("1,7 5,50 2,8", Dump(q));
  q.RemoveAt(0, 2);
  EXPECT_EQ("2,8", Dump(q));
  EXPECT_EQ(1, s2.GetSize());
  EXPECT_EQ(1, o2.GetSize());
}

TEST(CustomTest, ConcatenationShowsTheSecondViewAfterTheFirst) {
  c4_View s = View(pA, pB, {{1, "x"}});
  c4_View o = Ints(pA, {2, 3});
  c4_View c = s.Concat(o);
  // The structure is that of the first view alone; rows of o read as the default for the property
  // they lack.
  EXPECT_EQ("a,b", Names(c));
  EXPECT_EQ("1,x 2, 3,", Dump(c));
  pB(c[1]) = "lost";  // o has no b
  pA(c[2]) = 30;
  EXPECT_EQ("2 30", Dump(o));
  EXPECT_EQ("a", Names(o));
  o.Append(pA[4]);
  EXPECT_EQ(4, c.GetSize());
}

TEST(CustomTest, ConcatenationNeverReadsPlainBytesAsASubview) {
  c4_ViewProp pV("mixed");
  c4_LongProp pL("mixed");
  c4_View s(pV);
  s.SetSize(1);
  c4_View o(pL);
  c4_StandaloneRow r;
  // Both properties share the name but not the type. The number is nonzero, so taking its bytes
  // for a reference to a subview could not pass as an empty one.
  pL(r) = (int64_t)0x12345678;
  o.Append(r);
  c4_View c = s.Concat(o);
  c4_View sub = pV(c[1]);
  EXPECT_EQ(0, sub.GetSize());
  EXPECT_EQ(0, sub.NumProperties());
}

TEST(CustomTest, RenamePresentsAnotherName) {
  c4_View s = View(pA, pB, {{1, "x"}});
  c4_IntProp pZ("z");
  c4_View r = s.Rename(pA, pZ);
  EXPECT_EQ("z,b", Names(r));
  pZ(r[0]) = 4;
  EXPECT_EQ("4,x", Dump(s));
  // A rename that cannot be done leaves the structure as it was, rather than dropping or doubling
  // a column.
  EXPECT_EQ("a,b", Names(s.Rename(pC, pZ))) << "a property the view lacks";
  EXPECT_EQ("a,b", Names(s.Rename(pA, pB))) << "onto another property of the view";
  c4_ViewProp pV("v");
  c4_View asView = s.Rename(pA, pV);  // a subview name over integers
  EXPECT_EQ(0, c4_View(pV(asView[0])).GetSize());
}

TEST(CustomTest, WritingAPropertyTheViewerLacksDoesNothingUnderneath) {
  c4_View s = Ints(pA, {1});
  c4_View r = s.Slice(0);
  pC(r[0]) = 9;
  EXPECT_EQ("a", Names(s));
  EXPECT_EQ("1", Dump(s));
  EXPECT_EQ(0, (int)pC(r[0]));
}

TEST(CustomTest, ViewersKeepTheirSourcesAlive) {
  c4_View r;
  {
    c4_View s = Ints(pA, {1, 2});
    r = s.Slice(0, -1, -1).Concat(s);
  }
  // s is out of scope here; the rows are reachable only through the viewers, each of which must
  // hold on to its source.
  EXPECT_EQ("2 1 1 2", Dump(r));
}

TEST(CustomTest, ViewersFindTheirSourceColumnsByProperty) {
  c4_Storage storage;
  c4_View v = storage.ViewByDescription("t[a:I,b:S,c:I]");
  v.Append(Row(pA, 1, pB, "x"));
  v.Append(Row(pA, 2, pB, "y"));
  pC(v[1]) = 20;
  c4_View slice = v.Slice(1);
  c4_View remap = v.RemapWith(Ints(pA, {1, 0}));
  c4_View renamed = v.Rename(pB, c4_StringProp("t"));
  c4_View pair = v.Pair(Props({&pA}));
  c4_View concat = v.Concat(View(pA, pB, {{3, "z"}}));
  // Restructuring moves the columns of the stored view in place.
  storage.ViewByDescription("t[c:I,b:S,a:I]");
  // The stored order is now c,b,a. A viewer that remembered column positions would show 20,y,2
  // here; the slice also keeps its own column order.
  EXPECT_EQ("2,y,20", Dump(slice));
  EXPECT_EQ("2,y,20 1,x,0", Dump(remap));
  EXPECT_EQ("a,t,c", Names(renamed));
  EXPECT_EQ("1,x,0 2,y,20", Dump(renamed));
  EXPECT_EQ("1,x,0 2,y,20", Dump(pair));
  EXPECT_EQ("1,x,0 2,y,20 3,z,0", Dump(concat));
  c4_StringRef(pB(slice[0])) = "w";
  EXPECT_STREQ("w", c4_StringRef(pB(v[1])));
}

TEST(CustomTest, ViewersShowNoValuesOnceTheStorageLetsGoOfTheSource) {
  c4_View slice;
  {
    c4_Storage storage;
    c4_View v = storage.ViewByDescription("t[a:I,b:S]");
    v.Append(Row(pA, 1, pB, "x"));
    slice = v.Slice(0);
  }
  // Unlike a view in memory, a stored one loses its data with the storage. The slice still reports
  // its row and its columns, but every cell reads as the default.
  EXPECT_EQ(1, slice.GetSize());
  EXPECT_EQ("a,b", Names(slice));
  EXPECT_EQ("0,", Dump(slice));
}

}  // namespace
