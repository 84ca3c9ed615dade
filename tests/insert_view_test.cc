// Inserting all rows of a view into every kind of view: each row goes in as
// a single-row insertion would, so keyed views replace the rows with its
// key and keep the others, and views that take no insertions change
// nothing (no row of theirs is overwritten).

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "tests/derived_rows.h"

using namespace derived_rows;

namespace {

const c4_ViewProp pBlocks("_B");

c4_View Data() { return View(pA, pB, {{1, "a"}, {2, "b"}, {3, "c"}}); }

// The key 2 is already in the data; 5 and 4 are new.
c4_View Source() { return View(pA, pB, {{2, "B"}, {5, "e"}, {4, "d"}}); }

// A blocked view of its own base, holding the rows of Data().
c4_View BlockedData() {
  c4_View base;
  base.AddColumn(pBlocks);
  base.SetSize(2);
  c4_View first = pBlocks(base[0]);
  first.AddColumn(pA);
  first.AddColumn(pB);
  c4_View blocked = base.Blocked();
  c4_View data = Data();
  for (int r = 0; r < data.GetSize(); ++r) blocked.Append(data[r]);
  return blocked;
}

struct Case {
  const char* kind;
  // The view inserted into, made on data (or standing alone).
  std::function<c4_View(const c4_View& data)> make;
  // The view's rows after inserting Source() at row 1, and the data's.
  const char* shown;
  const char* data;
};

const char kAll[] = "1,a 2,B 5,e 4,d 2,b 3,c";
const char kKeyed[] = "1,a 5,e 4,d 2,B 3,c";
const char kSame[] = "1,a 2,b 3,c";

TEST(InsertView, EachRowGoesInAsASingleRowInsertionWould) {
  const Case cases[] = {
      {"stored", [](const c4_View& d) { return d; }, kAll, kAll},
      {"hashed", [](const c4_View& d) { return d.Hash(c4_View(), 1); }, kKeyed, kKeyed},
      {"ordered", [](const c4_View& d) { return d.Ordered(1); }, "1,a 2,B 3,c 4,d 5,e",
       "1,a 2,B 3,c 4,d 5,e"},
      {"indexed unique", [](const c4_View& d) { return d.Indexed(c4_View(), Props({&pA}), true); },
       kKeyed, kKeyed},
      {"indexed", [](const c4_View& d) { return d.Indexed(c4_View(), Props({&pA}), false); }, kAll,
       kAll},
      {"projection of hashed",
       [](const c4_View& d) {
         return d.Hash(c4_View(), 1).Project(Props({&pA, &pB}));
       },
       kKeyed, kKeyed},
      {"slice of hashed", [](const c4_View& d) { return d.Hash(c4_View(), 1).Slice(0, -1, 1); },
       kKeyed, kKeyed},
      {"projection",
       [](const c4_View& d) {
         return d.Project(Props({&pA, &pB}));
       },
       kAll, kAll},
      {"slice", [](const c4_View& d) { return d.Slice(0, -1, 1); }, kAll, kAll},
      {"pair",
       [](const c4_View& d) {
         return d.Pair(Ints(pC, {7, 8, 9}));
       },
       "1,a,7 2,B,0 5,e,0 4,d,0 2,b,8 3,c,9", kAll},
      {"blocked", [](const c4_View&) { return BlockedData(); }, kAll, kSame},
      // Views that take no insertions.
      {"slice with step 2", [](const c4_View& d) { return d.Slice(0, -1, 2); }, "1,a 3,c", kSame},
      {"concatenation",
       [](const c4_View& d) {
         return d.Concat(View(pA, pB, {{9, "z"}}));
       },
       "1,a 2,b 3,c 9,z", kSame},
      {"remap",
       [](const c4_View& d) {
         return d.RemapWith(Ints(pC, {2, 0}));
       },
       "3,c 1,a", kSame},
      {"rename", [](const c4_View& d) { return d.Rename(pB, c4_StringProp("renamed_b")); }, kSame,
       kSame},
      {"sorted", [](const c4_View& d) { return d.Sort(); }, kSame, kSame},
      {"filtered", [](const c4_View& d) { return d.Select(c4_StandaloneRow()); }, kSame, kSame},
      {"read-only", [](const c4_View& d) { return d.ReadOnly(); }, kSame, kSame},
      {"product", [](const c4_View& d) { return d.Product(Ints(pC, {7})); }, "1,a,7 2,b,7 3,c,7",
       kSame},
  };
  for (const Case& c : cases) {
    c4_View data = Data();
    c4_View view = c.make(data);
    view.InsertAt(1, Source());
    EXPECT_EQ(c.shown, Dump(view)) << c.kind;
    EXPECT_EQ(c.data, Dump(data)) << c.kind;
  }
}

// A keyed view given its own rows replaces each with itself; two rows with
// one key in the source leave the later one.
TEST(InsertView, KeyedViewsTakeTheirOwnRowsAndRepeatedKeys) {
  for (int ordered = 0; ordered < 2; ++ordered) {
    c4_View data = Data();
    c4_View view = ordered ? data.Ordered(1) : data.Hash(c4_View(), 1);
    view.InsertAt(0, view);
    EXPECT_EQ(kSame, Dump(data)) << ordered;
    view.InsertAt(3, View(pA, pB, {{7, "g"}, {7, "G"}}));
    EXPECT_EQ("1,a 2,b 3,c 7,G", Dump(data)) << ordered;
  }
}

// A source inserted past rows it replaced still lands inside the view.
TEST(InsertView, ReplacedRowsKeepThePositionInsideTheView) {
  c4_View data = Data();
  c4_View view = data.Hash(c4_View(), 1);
  view.InsertAt(3, View(pA, pB, {{1, "A"}, {2, "B"}, {3, "C"}, {8, "h"}}));
  EXPECT_EQ("1,A 2,B 3,C 8,h", Dump(data));
}

}  // namespace
