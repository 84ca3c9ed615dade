// Derived views against models: random insertions, removals, row
// assignments and cell changes on a base view carrying filters, sorts,
// projections, chains of them and custom viewers. After every change each
// derived view must equal both the same view made afresh from the base and
// the result computed from a plain std::vector model of the base.

#include <gtest/gtest.h>
#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "engine/view.h"
#include "tests/derived_rows.h"

using derived_rows::Props;

namespace {

// These are the base's columns. derived_rows declares properties with the same C++ names, its pC
// being an integer, so only Props is brought in by name and pA, pB and pC here mean these three,
// with c a double.
const c4_IntProp pA("a");
const c4_StringProp pB("b");
const c4_DoubleProp pC("c");
const c4_IntProp pK("k");  // the other views' own property
// The new name that the rename case gives to column b.
const c4_StringProp pBB("bb");

// ---------------------------------------------------------------------------
// The model: a table of typed values with named columns.

struct Val {
  // The type letter tells which one of i, d and s counts; CompareVals and Text look at no other.
  // The unused ones keep their zero or empty start values, which is what lets Default set nothing
  // but the letter.
  char type = 'I';
  int64_t i = 0;
  double d = 0;
  std::string s;
};

Val Int(int64_t x) {
  Val v;
  v.i = x;
  return v;
}
Val Dbl(double x) {
  Val v;
  v.type = 'D';
  v.d = x;
  return v;
}
Val Str(const std::string& x) {
  Val v;
  v.type = 'S';
  v.s = x;
  return v;
}
Val Default(char type) {
  Val v;
  v.type = type;
  return v;
}

// Both values must have the same type, since only x's letter is looked at. The result is exactly
// -1, 0 or 1. Texts compare without regard to case, so "A" and "a" are equal here although Text
// prints them differently.
int CompareVals(const Val& x, const Val& y) {
  switch (x.type) {
    case 'D':
      return x.d == y.d ? 0 : x.d < y.d ? -1 : 1;
    case 'S': {
      int f = strcasecmp(x.s.c_str(), y.s.c_str());
      return f == 0 ? 0 : f < 0 ? -1 : 1;
    }
    default:
      return x.i == y.i ? 0 : x.i < y.i ? -1 : 1;
  }
}

// Doubles as %g would print them; the values used here are mostly whole.
std::string FormatDouble(double d) {
  // A whole value goes through long long and so prints without exponent or fraction: 1.0 gives
  // "1", while 0.5 is cut to 0, differs, and falls through to %g as "0.5". The cast needs a value
  // within the range of long long; the tests stay between -1 and 1.5.
  if (d == (double)(long long)d) return std::to_string((long long)d);
  char buf[32];
  snprintf(buf, sizeof buf, "%g", d);
  return buf;
}

// Must give the same text as CellText for the same value, because the tests compare nothing but
// text.
std::string Text(const Val& v) {
  switch (v.type) {
    case 'D':
      return FormatDouble(v.d);
    case 'S':
      return v.s;
    default:
      return std::to_string((long long)v.i);
  }
}

// One cell of a view in the same form.
std::string CellText(const c4_View& v, int row, int col) {
  const c4_Property& p = v.PropertyAt(col);
  switch (p.Type()) {
    case 'I':
      return std::to_string((int)c4_IntRef(p(v[row])));
    case 'D':
      return FormatDouble(c4_DoubleRef(p(v[row])));
    default:
      return (const char*)c4_StringRef(p(v[row]));
  }
}

struct Col {
  std::string name;
  char type;
};

struct Table {
  std::vector<Col> cols;
  std::vector<std::vector<Val>> rows;

  // Names match without regard to case and the first match wins. Callers test for the -1, as a
  // missing column is a normal case for projections, bounds and copied rows.
  int Find(const std::string& name) const {
    for (size_t c = 0; c < cols.size(); ++c)
      if (strcasecmp(cols[c].name.c_str(), name.c_str()) == 0) return (int)c;
    return -1;
  }
};

// Columns names of t that it has, in the order given; with reorder, the
// others follow in t's order.
Table Project(const Table& t, const std::vector<std::string>& names, bool reorder) {
  // Holds source column indexes in output order. For columns a, b, c and names {c, a} it becomes
  // {2, 0}, and with reorder {2, 0, 1}. The check for an index already present keeps a repeated
  // name from producing a column twice; an unknown name adds nothing.
  std::vector<int> map;
  for (const std::string& n : names) {
    int c = t.Find(n);
    if (c >= 0 && std::find(map.begin(), map.end(), c) == map.end()) map.push_back(c);
  }
  if (reorder)
    for (int c = 0; c < (int)t.cols.size(); ++c)
      if (std::find(map.begin(), map.end(), c) == map.end()) map.push_back(c);
  Table out;
  for (int c : map) out.cols.push_back(t.cols[(size_t)c]);
  for (const auto& row : t.rows) {
    std::vector<Val> r;
    for (int c : map) r.push_back(row[(size_t)c]);
    out.rows.push_back(r);
  }
  return out;
}

// Turns the exclusion into a list of names to keep, in t's order, and lets Project do the rest.
// The names must match exactly here, including case.
Table Except(const Table& t, const std::vector<std::string>& names) {
  std::vector<std::string> kept;
  for (const Col& c : t.cols)
    if (std::find(names.begin(), names.end(), c.name) == names.end()) kept.push_back(c.name);
  return Project(t, kept, false);
}

struct Bound {
  // A limit on one column. The same name and value in both lists of Filter means equality.
  std::string name;
  Val value;
};

// The value of a row for a bound: the table's, or the bound type's default.
Val ValueFor(const Table& t, const std::vector<Val>& row, const Bound& b) {
  int c = t.Find(b.name);
  // A bound on a column the table lacks thus compares with zero or an empty text, giving the same
  // answer for every row.
  return c < 0 ? Default(b.value.type) : row[(size_t)c];
}

// Each bound is inclusive and tested on its own column, not as a combined key. With low (1, "a")
// and high (3, "b"), the row (2, "c") is out: its 2 lies between 1 and 3, but "c" is above "b". An
// empty list sets no limit on that side, and surviving rows keep their order.
Table Filter(const Table& t, const std::vector<Bound>& low, const std::vector<Bound>& high) {
  Table out;
  out.cols = t.cols;
  for (const auto& row : t.rows) {
    bool in = true;
    for (const Bound& b : low) in = in && CompareVals(b.value, ValueFor(t, row, b)) <= 0;
    for (const Bound& b : high) in = in && CompareVals(b.value, ValueFor(t, row, b)) >= 0;
    if (in) out.rows.push_back(row);
  }
  return out;
}

// Stable sort on all columns in order, the named ones descending.
Table SortAll(const Table& t, const std::vector<std::string>& down) {
  // One flag per column position, so the comparison below needs no lookups by name. Names in down
  // that t lacks have no effect.
  std::vector<bool> desc;
  for (const Col& c : t.cols)
    desc.push_back(std::find(down.begin(), down.end(), c.name) != down.end());
  Table out = t;
  std::stable_sort(out.rows.begin(), out.rows.end(),
                   [&](const std::vector<Val>& x, const std::vector<Val>& y) {
                     // The first column that differs decides, and a descending column just flips
                     // the sign test. Rows equal throughout must return false both ways, as
                     // std::stable_sort requires of its ordering.
                     for (size_t c = 0; c < x.size(); ++c) {
                       int f = CompareVals(x[c], y[c]);
                       if (f != 0) return desc[c] ? f > 0 : f < 0;
                     }
                     return false;
                   });
  return out;
}

// Moving the keys to the front makes them the most significant columns, and the remaining ones
// break ties in their old order. The result therefore has a new column order too: key b on a, b, c
// gives b, a, c. A column in down need not be a key.
Table SortByKeys(const Table& t, const std::vector<std::string>& keys,
                 const std::vector<std::string>& down) {
  return SortAll(Project(t, keys, true), down);
}

// A table as text: column names, then rows of cells (types are left out:
// a view is read as text).
std::string Shape(const Table& t) {
  std::string out;
  for (const Col& c : t.cols) out += c.name + " ";
  out += "|";
  for (const auto& row : t.rows) {
    out += " ";
    for (size_t c = 0; c < row.size(); ++c) out += (c ? "," : "") + Text(row[c]);
  }
  return out;
}

// A view in the same text form.
std::string Shape(const c4_View& v) {
  std::string out;
  for (int c = 0; c < v.NumProperties(); ++c) out += std::string(v.PropertyAt(c).Name()) + " ";
  out += "|";
  for (int r = 0; r < v.GetSize(); ++r) {
    out += " ";
    for (int c = 0; c < v.NumProperties(); ++c) out += (c ? "," : "") + CellText(v, r, c);
  }
  return out;
}

// ---------------------------------------------------------------------------
// The views under test, each with its engine form and its model form.

struct Case {
  // The name appears in failure messages. RunModel calls make once at the start for the view it
  // keeps, then again after each change for a fresh one to compare with; model is likewise run
  // anew on each step.
  const char* name;
  std::function<c4_View(const c4_View&)> make;  // from the base
  std::function<Table(const Table&)> model;     // from the base's model
};

// A row holding a single property, so that a bound made from it concerns that property alone.
template <typename P, typename T>
c4_StandaloneRow One(const P& prop, T value) {
  c4_StandaloneRow r;
  prop(r) = value;
  return r;
}

c4_StandaloneRow Two(int a, const char* b) {
  c4_StandaloneRow r;
  pA(r) = a;
  pB(r) = b;
  return r;
}

// Fixed views that the custom viewers combine with the base.
c4_View Others() {
  c4_View o;
  o.AddColumn(pK);
  o.AddColumn(pB);  // shadowed by the base's b in products and pairs
  for (int k : {7, 8, 9}) {
    c4_StandaloneRow r;
    pK(r) = k;
    pB(r) = "o";
    o.Append(r);
  }
  return o;
}

// Must hold the same rows and column order as Others; the product and pair models take k from
// position 0.
Table OthersModel() {
  Table t;
  t.cols = {{"k", 'I'}, {"b", 'S'}};
  for (int k : {7, 8, 9}) t.rows.push_back({Int(k), Str("o")});
  return t;
}

c4_View RemapMap() {
  c4_View m;
  m.AddColumn(pK);
  // Covers a repeated index, an order unlike the base's, and two kinds of bad index. -2 is always
  // outside, while 30 is outside until the base has 31 rows, which Step does allow. The list must
  // equal kRemap.
  for (int k : {3, 0, 30, 1, -2, 3}) m.Append(pK[k]);
  return m;
}

const std::vector<int> kRemap = {3, 0, 30, 1, -2, 3};

// A row of t's columns from source columns by name (defaults where missing).
std::vector<Val> RowAs(const Table& t, const Table& src, const std::vector<Val>* row) {
  std::vector<Val> out;
  for (const Col& c : t.cols) {
    int s = src.Find(c.name);
    // For the concat case, a row of Others (k 7, b "o") becomes a 0, b "o", c 0: b is matched by
    // name, k has no place, and the rest are defaults. A null row gives defaults throughout.
    out.push_back(row != nullptr && s >= 0 ? (*row)[(size_t)s] : Default(c.type));
  }
  return out;
}

Table Slice(const Table& t, int first, int limit, int step) {
  Table out;
  out.cols = t.cols;
  int n = (int)t.rows.size();
  // The limit is exclusive, and a negative or too large one means the end of the table.
  int end = limit < 0 || limit > n ? n : limit;
  std::vector<int> rows;
  // Expects first to be at least 0 and step to be nonzero, or the loop would not advance. The sign
  // of step does not affect which rows are picked, only their order: first 0, limit 6, step -1 on
  // ten rows picks 0 to 5 and then yields 5 to 0. A first at or past the end yields no rows.
  for (int r = first; r < end; r += std::abs(step)) rows.push_back(r);
  if (step < 0) std::reverse(rows.begin(), rows.end());
  for (int r : rows) out.rows.push_back(t.rows[(size_t)r]);
  return out;
}

// To add a case, add an entry here; RunModel takes up the whole list. Chained engine calls read
// left to right, whereas the model nests them, with the first operation innermost.
std::vector<Case> Cases() {
  return {
      // Filters.
      {"select a=2", [](const c4_View& v) { return v.Select(pA[2]); },
       [](const Table& t) {
         // Equality is expressed as the same value for the lower and the upper bound.
         return Filter(t, {{"a", Int(2)}}, {{"a", Int(2)}});
       }},
      {"between (1,a)..(3,b)",
       [](const c4_View& v) { return v.SelectBetween(Two(1, "a"), Two(3, "b")); },
       [](const Table& t) {
         return Filter(t, {{"a", Int(1)}, {"b", Str("a")}}, {{"a", Int(3)}, {"b", Str("b")}});
       }},
      {"c at most 0.5",
       [](const c4_View& v) { return v.SelectBetween(c4_StandaloneRow(), One(pC, 0.5)); },
       [](const Table& t) {
         // The empty lower row of the engine call corresponds to an empty list here, so a c of -1
         // passes as well.
         return Filter(t, {}, {{"c", Dbl(0.5)}});
       }},
      // Sorts.
      {"sort", [](const c4_View& v) { return v.Sort(); },
       [](const Table& t) { return SortAll(t, {}); }},
      {"sort by b", [](const c4_View& v) { return v.SortByKeys(pB); },
       [](const Table& t) { return SortByKeys(t, {"b"}, {}); }},
      {"sort by b,a with a down",
       [](const c4_View& v) {
         return v.SortByKeysReversing(Props({&pB, &pA}), pA);
       },
       [](const Table& t) {
         return SortByKeys(t, {"b", "a"}, {"a"});
       }},
      {"sort by c down, b down as tie-breaker",
       [](const c4_View& v) {
         return v.SortByKeysReversing(pC, Props({&pC, &pB}));
       },
       [](const Table& t) {
         // Only c is a key, so the columns become c, a, b. Rows are ordered by c descending, then
         // a ascending, and b descending matters only where both c and a tie.
         return SortByKeys(t, {"c"}, {"c", "b"});
       }},
      // Projections.
      {"project c,a",
       [](const c4_View& v) {
         return v.Project(Props({&pC, &pA}));
       },
       [](const Table& t) {
         return Project(t, {"c", "a"}, false);
       }},
      {"project except b", [](const c4_View& v) { return v.ProjectExcept(pB); },
       [](const Table& t) { return Except(t, {"b"}); }},
      // Chains.
      {"filter on sort on projection",
       [](const c4_View& v) {
         return v.Project(Props({&pB, &pA}))
             .SortByKeysReversing(pA, pA)
             .SelectBetween(pA[1], pA[4]);
       },
       [](const Table& t) {
         // The projection gives b, a; sorting by a then moves it to the front, so the expected
         // columns are a, b.
         return Filter(SortByKeys(Project(t, {"b", "a"}, false), {"a"}, {"a"}), {{"a", Int(1)}},
                       {{"a", Int(4)}});
       }},
      {"sort on filter", [](const c4_View& v) { return v.SelectBetween(pB["a"], pB["b"]).Sort(); },
       [](const Table& t) {
         return SortAll(Filter(t, {{"b", Str("a")}}, {{"b", Str("b")}}), {});
       }},
      {"filter on sort", [](const c4_View& v) { return v.SortByKeys(pC).Select(pA[2]); },
       [](const Table& t) {
         return Filter(SortByKeys(t, {"c"}, {}), {{"a", Int(2)}}, {{"a", Int(2)}});
       }},
      {"projection of filter",
       [](const c4_View& v) {
         return v.SelectBetween(pA[1], pA[3]).Project(Props({&pB, &pC}));
       },
       [](const Table& t) {
         return Project(Filter(t, {{"a", Int(1)}}, {{"a", Int(3)}}), {"b", "c"}, false);
       }},
      {"filter on filter",
       [](const c4_View& v) { return v.SelectBetween(pA[0], pA[3]).Select(pB["a"]); },
       [](const Table& t) {
         return Filter(Filter(t, {{"a", Int(0)}}, {{"a", Int(3)}}), {{"b", Str("a")}},
                       {{"b", Str("a")}});
       }},
      {"sort on sort",
       [](const c4_View& v) { return v.SortByKeysReversing(pC, pC).SortByKeys(pB); },
       [](const Table& t) { return SortByKeys(SortByKeys(t, {"c"}, {"c"}), {"b"}, {}); }},
      {"hidden bound admits the default",
       [](const c4_View& v) { return v.ProjectExcept(pC).Sort().Select(One(pC, 0.0)); },
       [](const Table& t) {
         // Column c is gone by the time the filter runs, so ValueFor supplies 0 for it. The bound
         // is also 0, and every row passes.
         return Filter(SortAll(Except(t, {"c"}), {}), {{"c", Dbl(0)}}, {{"c", Dbl(0)}});
       }},
      {"filter on projection on filter",
       [](const c4_View& v) {
         return v.Select(pB["b"]).Project(Props({&pA, &pC})).SelectBetween(pA[2], pA[5]);
       },
       [](const Table& t) {
         return Filter(Project(Filter(t, {{"b", Str("b")}}, {{"b", Str("b")}}), {"a", "c"}, false),
                       {{"a", Int(2)}}, {{"a", Int(5)}});
       }},
      // Custom viewers, on the base and on derived views.
      {"slice 1.. step 2", [](const c4_View& v) { return v.Slice(1, -1, 2); },
       [](const Table& t) { return Slice(t, 1, -1, 2); }},
      {"slice ..6 reversed", [](const c4_View& v) { return v.Slice(0, 6, -1); },
       [](const Table& t) { return Slice(t, 0, 6, -1); }},
      {"slice of a sort", [](const c4_View& v) { return v.Sort().Slice(0, -1, 3); },
       [](const Table& t) { return Slice(SortAll(t, {}), 0, -1, 3); }},
      {"product", [](const c4_View& v) { return v.Product(Others()); },
       [](const Table& t) {
         Table o = OthersModel();
         Table out;
         out.cols = t.cols;
         out.cols.push_back({"k", 'I'});
         // The base row varies slowest: two base rows give six rows with k 7, 8, 9, 7, 8, 9. Only
         // q[0] is added because b already comes from the base.
         for (const auto& r : t.rows)
           for (const auto& q : o.rows) {
             std::vector<Val> row = r;
             row.push_back(q[0]);
             out.rows.push_back(row);
           }
         return out;
       }},
      {"pair", [](const c4_View& v) { return v.Pair(Others()); },
       [](const Table& t) {
         Table o = OthersModel();
         Table out;
         out.cols = t.cols;
         out.cols.push_back({"k", 'I'});
         for (size_t i = 0; i < t.rows.size(); ++i) {
           std::vector<Val> row = t.rows[i];
           // Rows are matched by position. From the fourth base row on there is no partner and k
           // is 0; with fewer than three base rows the extra partners are dropped, as the loop
           // follows the base.
           row.push_back(i < o.rows.size() ? o.rows[i][0] : Int(0));
           out.rows.push_back(row);
         }
         return out;
       }},
      {"concat with a filter of itself", [](const c4_View& v) { return v.Concat(v.Select(pA[2])); },
       [](const Table& t) {
         Table out = t;
         // Filtered from t, so the appended rows are copies of rows that also stand in the first
         // part. One change to the base can therefore alter the result in two places.
         Table f = Filter(t, {{"a", Int(2)}}, {{"a", Int(2)}});
         out.rows.insert(out.rows.end(), f.rows.begin(), f.rows.end());
         return out;
       }},
      {"concat with other rows", [](const c4_View& v) { return v.Concat(Others()); },
       [](const Table& t) {
         Table out = t;
         Table o = OthersModel();
         for (const auto& r : o.rows) out.rows.push_back(RowAs(t, o, &r));
         return out;
       }},
      {"remap", [](const c4_View& v) { return v.RemapWith(RemapMap()); },
       [](const Table& t) {
         Table out;
         out.cols = t.cols;
         // A bad index yields a row of defaults instead of being skipped, so the result has six
         // rows even when the base is empty.
         for (int r : kRemap)
           out.rows.push_back(r >= 0 && r < (int)t.rows.size() ? t.rows[(size_t)r]
                                                               : RowAs(t, t, nullptr));
         return out;
       }},
      {"read-only", [](const c4_View& v) { return v.ReadOnly(); },
       [](const Table& t) { return t; }},
      {"read-only of a filter", [](const c4_View& v) { return v.Select(pA[2]).ReadOnly(); },
       [](const Table& t) {
         return Filter(t, {{"a", Int(2)}}, {{"a", Int(2)}});
       }},
      {"rename b of a filter", [](const c4_View& v) { return v.Select(pA[3]).Rename(pB, pBB); },
       [](const Table& t) {
         Table r = Filter(t, {{"a", Int(3)}}, {{"a", Int(3)}});
         // A filter keeps all columns, so b is found and the index is valid. Only the heading
         // changes, not the cells.
         r.cols[(size_t)r.Find("b")].name = "bb";
         return r;
       }},
  };
}

// ---------------------------------------------------------------------------
// Random changes, applied to the base view and its model alike.

const char* const kTexts[] = {"", "a", "b", "ab", "ba", "c"};
// Few distinct values make equal cells common, which exercises ties in sorts and rows moving in
// and out of filters. The Pick calls that index this array and kTexts use their lengths, 5 and 6,
// as literals.
const double kDoubles[] = {0, 0.5, 1, 1.5, -1};

struct Harness {
  explicit Harness(unsigned seed) : rng(seed) {
    // The same columns in the same order as the base below; Step addresses cells by these
    // positions.
    model.cols = {{"a", 'I'}, {"b", 'S'}, {"c", 'D'}};
    base.AddColumn(pA);
    base.AddColumn(pB);
    base.AddColumn(pC);
  }

  // Gives 0 to n - 1, and n must be positive. Each call advances the generator, so adding or
  // reordering calls changes the whole sequence that a seed stands for.
  int Pick(int n) { return (int)(rng() % (unsigned)n); }

  // A random row; sometimes without c, which then takes its default.
  std::vector<Val> RandomRow(c4_StandaloneRow& row) {
    // The braces guarantee left-to-right evaluation, so the draw for a precedes the one for b.
    std::vector<Val> m = {Int(Pick(6)), Str(kTexts[Pick(6)]), Dbl(0)};
    pA(row) = (int)m[0].i;
    pB(row) = m[1].s.c_str();
    // One time in four c is never set on the row, and the 0 already in m stands for the default
    // that the base will show.
    if (Pick(4) != 0) {
      m[2] = Dbl(kDoubles[Pick(5)]);
      pC(row) = m[2].d;
    }
    return m;
  }

  // One change; returns what it did.
  std::string Step() {
    int n = base.GetSize();
    // Numbers 0 to 2 insert new rows, 3 copies a row, 4 and 5 remove, 6 and 7 assign rows, 8 to 10
    // change a cell. An empty base must insert, since the other changes need an existing row to
    // pick.
    int what = n == 0 ? 0 : Pick(11);
    // Above 30 rows an insertion turns into a removal. As one step adds at most three rows, the
    // base never exceeds 33.
    if (n > 30 && what <= 3) what = 4;  // keep the base small
    char buf[96];
    if (what <= 2) {  // insert copies of a new row
      c4_StandaloneRow row;
      std::vector<Val> m = RandomRow(row);
      // n itself is a valid position and means appending.
      int pos = Pick(n + 1);
      int count = 1 + Pick(3);
      base.InsertAt(pos, row, count);
      model.rows.insert(model.rows.begin() + pos, (size_t)count, m);
      snprintf(buf, sizeof buf, "insert %d x%d", pos, count);
    } else if (what == 3) {  // insert a copy of one of the base's own rows
      int src = Pick(n);
      int pos = Pick(n + 1);
      // Copied before anything moves: src is an index from before the insertion, and inserting at
      // or before it shifts that row.
      std::vector<Val> m = model.rows[(size_t)src];
      base.InsertAt(pos, base[src]);
      model.rows.insert(model.rows.begin() + pos, m);
      snprintf(buf, sizeof buf, "insert row %d at %d", src, pos);
    } else if (what <= 5) {  // remove
      int pos = Pick(n);
      // Limited to what is left after pos, so the range stays inside: with n 10 and pos 9 the
      // count can only be 1.
      int count = 1 + Pick(std::min(3, n - pos));
      base.RemoveAt(pos, count);
      model.rows.erase(model.rows.begin() + pos, model.rows.begin() + pos + count);
      snprintf(buf, sizeof buf, "remove %d x%d", pos, count);
    } else if (what <= 7) {  // whole-row assignment
      int i = Pick(n);
      if (Pick(3) == 0) {
        int src = Pick(n);
        // src may equal i, in which case the assignment must leave the row as it was.
        base[i] = base[src];
        model.rows[(size_t)i] = model.rows[(size_t)src];
        snprintf(buf, sizeof buf, "row %d = row %d", i, src);
      } else {
        c4_StandaloneRow row;
        // Fills row and returns its model in one call. If c was left out, the old c must not
        // survive the assignment: the model has 0 there.
        model.rows[(size_t)i] = RandomRow(row);
        base[i] = row;
        snprintf(buf, sizeof buf, "row %d = new", i);
      }
    } else {  // one cell
      int i = Pick(n);
      int col = Pick(3);
      bool reset = Pick(8) == 0;  // an empty value stores the default
      // A reference into the model, so the assignments below update it first and the base is then
      // given the value read back from it.
      Val& m = model.rows[(size_t)i][(size_t)col];
      if (col == 0) {
        m = Int(reset ? 0 : Pick(6));
        if (reset)
          pA(base[i]).SetData(c4_Bytes());
        else
          pA(base[i]) = (int)m.i;
      } else if (col == 1) {
        m = Str(reset ? "" : kTexts[Pick(6)]);
        if (reset)
          pB(base[i]).SetData(c4_Bytes());
        else
          pB(base[i]) = m.s.c_str();
      } else {
        m = Dbl(reset ? 0 : kDoubles[Pick(5)]);
        if (reset)
          pC(base[i]).SetData(c4_Bytes());
        else
          pC(base[i]) = m.d;
      }
      snprintf(buf, sizeof buf, "cell %d.%d%s", i, col, reset ? " reset" : "");
    }
    return buf;
  }

  std::mt19937 rng;
  c4_View base;
  Table model;
};

// The views are made once, while the base is still empty, and must follow every later change.
// Comparing with a fresh view reveals updates that went astray; comparing with the model also
// reveals a result that live and fresh views both get wrong.
void RunModel(unsigned seed, int steps) {
  Harness h(seed);
  std::vector<Case> cases = Cases();
  std::vector<c4_View> views;
  for (const Case& c : cases) views.push_back(c.make(h.base));

  for (int step = 0; step < steps; ++step) {
    std::string did = h.Step();
    // Checked before any derived view, because the model comparisons below mean nothing if the
    // base and its model already disagree. A failed ASSERT leaves this function, so a run stops at
    // the first difference and reports the seed, step and change that led to it.
    ASSERT_EQ(Shape(h.model), Shape(h.base)) << "seed " << seed << " step " << step << ": " << did;
    for (size_t k = 0; k < cases.size(); ++k) {
      std::string live = Shape(views[k]);
      ASSERT_EQ(Shape(cases[k].make(h.base)), live)
          << cases[k].name << " against a fresh view, seed " << seed << " step " << step << ": "
          << did;
      ASSERT_EQ(Shape(cases[k].model(h.model)), live)
          << cases[k].name << " against the model, seed " << seed << " step " << step << ": "
          << did;
    }
  }
}

// The seeds are fixed, so a failure can be repeated with the same sequence of changes.
TEST(DerivedModelTest, RandomChangesSeed1) { RunModel(1, 600); }
TEST(DerivedModelTest, RandomChangesSeed2) { RunModel(2, 600); }
TEST(DerivedModelTest, RandomChangesSeed3) { RunModel(3, 600); }

}  // namespace
