// Which changes made through a view reach the rows that hold the data
// (c4_View::Takes, TakesCell): for every kind of view, the answer is checked
// against what a change through the view actually does to the data, cell by
// cell and for insertions and removals.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "tests/derived_rows.h"

using namespace derived_rows;

namespace {

const c4_ViewProp pBlocks("_B");
const c4_ViewProp pSub("takes_sub");
const c4_IntProp pExtra("takes_extra");
const int kCells = c4_Sequence::kTakesCells;
const int kRows = c4_Sequence::kTakesRows;
const int kAll = kCells | kRows;

// Every value of a view, subviews written out in full.
std::string Deep(const c4_View& v) {
  std::string out;
  for (int r = 0; r < v.GetSize(); ++r) {
    out += r > 0 ? " " : "";
    for (int c = 0; c < v.NumProperties(); ++c) {
      const c4_Property& p = v.PropertyAt(c);
      out += c > 0 ? "," : "";
      out += p.Type() == 'V' ? "[" + Deep(c4_ViewRef(p(v[r]))) + "]" : Cell(v, r, c);
    }
  }
  return out;
}

// The data a view is made on: views made afresh for every probe.
struct Fixture {
  c4_View data = View(pA, pB, {{1, "a"}, {2, "b"}, {3, "c"}});
  // Rows for pairs and products.
  c4_View other = Ints(pC, {7, 8, 9});
  // Rows for concatenations: only a, so that b has no cell in its rows.
  c4_View more = Ints(pA, {4, 5});
  // A base of blocks holding the data's rows.
  c4_View base;
  c4_View map;

  Fixture() {
    base.AddColumn(pBlocks);
    base.SetSize(2);
    c4_View first = pBlocks(base[0]);
    first.AddColumn(pA);
    first.AddColumn(pB);
    c4_View blocked = base.Blocked();
    for (int r = 0; r < data.GetSize(); ++r) blocked.Append(data[r]);
  }

  std::string State() const {
    return Deep(data) + " | " + Deep(other) + " | " + Deep(more) + " | " + Deep(base);
  }
};

struct Case {
  const char* kind;
  std::function<c4_View(Fixture& s)> make;
  int takes;
  // A change refused here would reach only part of the data (one side of
  // a pair, the data but not the map of a keyed view): refused changes may
  // change the data when they are made regardless.
  bool partial = false;
};

c4_View Keys(const c4_Property& p) { return Props({&p}); }

const Case kCases[] = {
    {"stored", [](Fixture& s) { return s.data; }, kAll},
    {"projection", [](Fixture& s) { return s.data.Project(Keys(pB)); }, kAll},
    {"slice", [](Fixture& s) { return s.data.Slice(1, -1, 1); }, kAll},
    {"slice with step 2", [](Fixture& s) { return s.data.Slice(0, -1, 2); }, kCells},
    {"slice with step -1", [](Fixture& s) { return s.data.Slice(0, -1, -1); }, kCells},
    {"remap",
     [](Fixture& s) {
       return s.data.RemapWith(Ints(pC, {2, 0, 7}));
     },
     kCells},
    {"pair", [](Fixture& s) { return s.data.Pair(s.other); }, kAll},
    {"pair with a sorted view", [](Fixture& s) { return s.data.Pair(s.other.Sort()); }, kCells,
     true},
    {"concatenation", [](Fixture& s) { return s.data.Concat(s.more); }, kCells},
    {"rename", [](Fixture& s) { return s.data.Rename(pB, c4_StringProp("takes_b")); }, kCells},
    {"hashed", [](Fixture& s) { return s.data.Hash(s.map, 1); }, kAll},
    {"ordered", [](Fixture& s) { return s.data.Ordered(1); }, kAll},
    {"indexed", [](Fixture& s) { return s.data.Indexed(s.map, Keys(pB), false); }, kAll},
    {"hashed slice with step 2", [](Fixture& s) { return s.data.Slice(0, -1, 2).Hash(s.map, 1); },
     0, true},
    {"hashed with a sorted map", [](Fixture& s) { return s.data.Hash(s.map.Sort(), 1); }, 0, true},
    {"blocked", [](Fixture& s) { return s.base.Blocked(); }, kAll},
    {"slice of blocked", [](Fixture& s) { return s.base.Blocked().Slice(0, -1, 1); }, kAll},
    {"sorted", [](Fixture& s) { return s.data.Sort(); }, 0},
    {"sorted by keys", [](Fixture& s) { return s.data.SortByKeys(Keys(pB)); }, 0},
    {"filtered", [](Fixture& s) { return s.data.Select(pA[2]); }, 0},
    {"slice of sorted", [](Fixture& s) { return s.data.Sort().Slice(0, -1, 1); }, 0},
    {"read-only", [](Fixture& s) { return s.data.ReadOnly(); }, 0},
    {"product", [](Fixture& s) { return s.data.Product(s.other); }, 0},
    {"grouped", [](Fixture& s) { return s.data.GroupBy(Keys(pA), pSub); }, 0},
    {"counted", [](Fixture& s) { return s.data.GroupCounts(Keys(pA), c4_IntProp("takes_n")); }, 0},
    {"joined", [](Fixture& s) { return s.data.Join(Keys(pA), s.more, false); }, 0},
    {"unique", [](Fixture& s) { return s.data.Unique(); }, 0},
    {"union", [](Fixture& s) { return s.data.Union(s.data); }, 0},
    {"minus", [](Fixture& s) { return s.data.Minus(s.more); }, 0},
    {"subview of grouped",
     [](Fixture& s) { return c4_View(pSub(s.data.GroupBy(Keys(pA), pSub)[0])); }, 0},
};

// A value for a cell of prop that no cell holds yet.
void Write(const c4_View& v, int row, const c4_Property& prop) {
  if (prop.Type() == 'S')
    c4_StringProp(prop.Name())(v[row]) = "zz";
  else
    c4_IntProp(prop.Name())(v[row]) = 77;
}

TEST(Takes, TheAnswerIsWhatAChangeThroughTheViewDoes) {
  for (const Case& c : kCases) {
    Fixture probe;
    c4_View view = c.make(probe);
    EXPECT_EQ(c.takes, view.Takes()) << c.kind;

    // Every presented cell, and one property the view does not present.
    const int rows = view.GetSize();
    const int columns = view.NumProperties();
    for (int r = 0; r < rows; ++r)
      for (int col = 0; col <= columns; ++col) {
        Fixture s;
        c4_View v = c.make(s);
        c4_Property prop = col < columns ? v.PropertyAt(col) : c4_Property(pExtra);
        if (prop.Type() == 'V') continue;
        bool takes = v.TakesCell(r, prop);
        const std::string before = s.State();
        Write(v, r, prop);
        const bool changed = s.State() != before;
        if (takes || !c.partial) {
          EXPECT_EQ(takes, changed) << c.kind << ": row " << r << " " << prop.Name();
        }
        if (takes) {
          EXPECT_TRUE(view.Takes() & kCells) << c.kind;
        }
      }

    for (int removal = 0; removal < 2; ++removal) {
      Fixture s;
      c4_View v = c.make(s);
      if (removal && v.GetSize() == 0) continue;
      const std::string before = s.State();
      if (removal)
        v.RemoveAt(0, 1);
      else
        v.InsertAt(0, Row(pA, 6, pB, "f"));
      const bool takes = (c.takes & kRows) != 0;
      if (takes || !c.partial) {
        EXPECT_EQ(takes, s.State() != before) << c.kind << (removal ? ": removal" : ": insertion");
      }
    }
  }
}

}  // namespace
