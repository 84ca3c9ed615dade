// Typed cell reads against the generic ones: for every kind of view and
// every column type, c4_Sequence::ReadTyped must give exactly what the
// reading rule (c4_TypedCell::FromBytes) makes of the bytes GetCell hands
// out.

#include "engine/typedcell.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/handler.h"
#include "engine/view.h"

namespace {

const c4_IntProp pI("i");
const c4_LongProp pL("l");
const c4_FloatProp pF("f");
const c4_DoubleProp pD("d");
const c4_StringProp pS("s");
const c4_BytesProp pB("b");
const c4_IntProp pK("k");
const c4_StringProp pName("name");
const c4_ViewProp pSub("sub");
const c4_IntProp pCount("count");
const c4_StringProp pRenamed("renamed");
// The name of column i, as text: concatenated views present it as I.
const c4_StringProp pIText("i");

std::string Text(const void* p, size_t n) { return std::string((const char*)p, n); }

// A cell's value as text, every field that a reader may look at.
std::string Show(const c4_TypedCell& c) {
  uint64_t bits = 0;
  memcpy(&bits, &c.real, sizeof bits);
  std::string text = std::string(1, c.type) + " " + std::to_string(c.integer) + " " +
                     std::to_string(bits) + " " + std::to_string(c.size);
  if (c.size > 0) text += " [" + Text(c.bytes, (size_t)c.size) + "]";
  return text;
}

// What the generic read gives: GetCell's bytes (none when it has no
// value) read by the column's type.
std::string Generic(c4_Sequence& seq, int row, int col) {
  c4_Bytes bytes;
  if (!seq.GetCell(row, seq.PropIdAt(col), bytes)) bytes = c4_Bytes();
  c4_TypedCell cell;
  cell.FromBytes(seq.NthHandler(col).Property().Type(), bytes.Contents(), bytes.Size());
  return Show(cell);
}

std::string Typed(c4_Sequence& seq, int row, int col) {
  c4_TypedCell cell;
  seq.ReadTyped(row, col, cell);
  return Show(cell);
}

void Add(c4_View& v, int i, int64_t l, float f, double d, const char* s, const std::string& b,
         int k) {
  c4_StandaloneRow r;
  pI(r) = i;
  pL(r) = l;
  pF(r) = f;
  pD(r) = d;
  pS(r) = s;
  pB(r) = c4_Bytes(b.data(), (int)b.size());
  pK(r) = k;
  v.Append(r);
}

// Rows of every type with negative, wide, empty and long values; k is the
// join key (some keys have no match on the other side).
c4_View Base() {
  c4_View v;
  std::string longText(300, 'x');
  Add(v, -1, -5000000000LL, -1.5f, -2.25, "", std::string(), 1);
  Add(v, 7, 9000000000LL, 0.5f, 1e300, "short", std::string("a\0b", 3), 2);
  Add(v, INT32_MIN, INT64_MIN, NAN, -0.0, longText.c_str(), std::string(500, '\0'), 3);
  Add(v, 0, 0, 0.0f, 0.0, "Mixed Case", "bytes", 2);
  Add(v, INT32_MAX, INT64_MAX, INFINITY, NAN, "z", std::string(1, '\xff'), 9);
  Add(v, 3, -1, 3.25f, 6.5, "short", "", 1);
  return v;
}

c4_View Others() {
  c4_View o;
  o.AddColumn(pK);
  o.AddColumn(pName);
  const int keys[] = {2, 1, 3, 2, 4};
  const char* names[] = {"two", "one", "", "deux", "four"};
  for (int n = 0; n < 5; ++n) {
    c4_StandaloneRow r;
    pK(r) = keys[n];
    pName(r) = names[n];
    o.Append(r);
  }
  return o;
}

// A view whose i column holds texts: concatenated after the base, its rows
// present i as the base's I column reads those bytes.
c4_View TextsAsI() {
  c4_View t;
  t.AddColumn(pIText);
  for (const char* s : {"", "abc", "abcdefgh", "1"}) t.Append(pIText[s]);
  return t;
}

c4_View Keys(std::initializer_list<const c4_Property*> props) {
  c4_View keys;
  for (const c4_Property* p : props) keys.AddColumn(*p);
  return keys;
}

struct Kind {
  const char* name;
  std::function<c4_View(const c4_View&)> make;
};

std::vector<Kind> Kinds() {
  return {
      {"stored", [](const c4_View& v) { return v; }},
      {"sorted", [](const c4_View& v) { return v.Sort(); }},
      {"sorted on s, descending", [](const c4_View& v) { return v.SortByKeysReversing(pS, pS); }},
      {"selected", [](const c4_View& v) { return v.Select(pS["short"]); }},
      {"projected",
       [](const c4_View& v) {
         return v.Project(Keys({&pB, &pS, &pI, &pD}));
       }},
      {"sliced backwards", [](const c4_View& v) { return v.Slice(0, -1, -2); }},
      {"product", [](const c4_View& v) { return v.Product(Others()); }},
      {"pair", [](const c4_View& v) { return v.Pair(Others()); }},
      {"concat", [](const c4_View& v) { return v.Concat(v.Select(pI[7])); }},
      {"concat with texts read as I", [](const c4_View& v) { return v.Concat(TextsAsI()); }},
      {"remap",
       [](const c4_View& v) {
         c4_View map;
         for (int r : {4, 0, 40, 2, -1}) map.Append(pK[r]);
         return v.RemapWith(map);
       }},
      {"renamed", [](const c4_View& v) { return v.Rename(pS, pRenamed); }},
      {"read-only", [](const c4_View& v) { return v.ReadOnly(); }},
      {"ordered",
       [](const c4_View& v) {
         return v.Project(Keys({&pK, &pS, &pL})).Ordered();
       }},
      {"hashed",
       [](const c4_View& v) {
         c4_View map;
         return v.Project(Keys({&pI, &pS, &pB})).Hash(map);
       }},
      {"grouped", [](const c4_View& v) { return v.GroupBy(Keys({&pK}), pSub); }},
      {"group counts", [](const c4_View& v) { return v.GroupCounts(Keys({&pS}), pCount); }},
      {"flattened groups",
       [](const c4_View& v) { return v.GroupBy(Keys({&pK}), pSub).JoinProp(pSub, true); }},
      {"joined", [](const c4_View& v) { return v.Join(Keys({&pK}), Others()); }},
      {"outer join", [](const c4_View& v) { return v.Join(Keys({&pK}), Others(), true); }},
      {"sorted outer join",
       [](const c4_View& v) { return v.Join(Keys({&pK}), Others(), true).SortByKeys(pName); }},
      {"unique",
       [](const c4_View& v) {
         return v.Project(Keys({&pS, &pK})).Unique();
       }},
      {"union", [](const c4_View& v) { return v.Union(v.Slice(1, 4)); }},
      {"minus", [](const c4_View& v) { return v.Minus(v.Slice(2)); }},
  };
}

TEST(TypedCellTest, TypedReadsAreTheGenericReadsOfEveryViewKind) {
  c4_View base = Base();
  for (const Kind& kind : Kinds()) {
    c4_View v = kind.make(base);
    c4_Sequence& seq = *v.Sequence();
    ASSERT_GT(v.GetSize(), 0) << kind.name;
    int typedColumns = 0;
    for (int col = 0; col < seq.NumHandlers(); ++col) {
      if (seq.NthHandler(col).Property().Type() == 'V') continue;
      ++typedColumns;
      for (int row = 0; row < v.GetSize(); ++row)
        ASSERT_EQ(Generic(seq, row, col), Typed(seq, row, col))
            << kind.name << ": row " << row << ", column " << seq.NthHandler(col).Property().Name();
    }
    EXPECT_GT(typedColumns, 0) << kind.name;
  }
}

// Rows of the outer join without a match read the right side's columns as
// no value at all; rows of views whose source has shrunk read nothing
// behind the gone rows.
TEST(TypedCellTest, CellsWithoutValuesReadAsTheirTypesNothing) {
  c4_View base = Base();
  c4_View joined = base.Join(Keys({&pK}), Others(), true);
  c4_Sequence& seq = *joined.Sequence();
  int name = joined.FindProperty(pName.GetId());
  ASSERT_GE(name, 0);
  int unmatched = 0;
  for (int row = 0; row < joined.GetSize(); ++row) {
    if (pK(joined[row]) != 9) continue;
    ++unmatched;
    c4_TypedCell cell;
    seq.ReadTyped(row, name, cell);
    EXPECT_EQ("S 0 0 0", Show(cell));
  }
  EXPECT_EQ(1, unmatched);

  c4_View sorted = base.Sort();
  c4_View sliced = base.Slice(0, -1, 1);
  c4_View grouped = base.GroupBy(Keys({&pK}), pSub);
  c4_View source = base;
  source.SetSize(2);
  for (c4_View* v : {&sorted, &sliced, &grouped, &joined}) {
    c4_Sequence& s = *v->Sequence();
    for (int col = 0; col < s.NumHandlers(); ++col) {
      if (s.NthHandler(col).Property().Type() == 'V') continue;
      for (int row = 0; row < v->GetSize(); ++row)
        ASSERT_EQ(Generic(s, row, col), Typed(s, row, col)) << "row " << row << ", column " << col;
    }
  }
}

TEST(TypedCellTest, BytesReadByTypeLetter) {
  const uint8_t minus2[4] = {0xfe, 0xff, 0xff, 0xff};
  const uint8_t two[2] = {2, 0};
  const uint8_t wide[8] = {1, 0, 0, 0, 0, 0, 0, 0x80};
  float quarter = 0.25f;
  double third = 1.0 / 3.0;
  struct Case {
    char type;
    const void* bytes;
    int size;
    std::string shown;
  } cases[] = {
      {'I', minus2, 4, "I -2 0 0"},
      {'I', two, 2, "I 2 0 0"},  // short: zero-padded
      {'I', wide, 8, "I 1 0 0"},
      {'I', nullptr, 0, "I 0 0 0"},
      {'L', wide, 8, "L -9223372036854775807 0 0"},
      {'L', minus2, 4, "L 4294967294 0 0"},
      {'F', &quarter, 4, "F 0 4598175219545276416 0"},
      {'D', &third, 8, "D 0 4599676419421066581 0"},
      {'D', two, 2, "D 0 2 0"},
      {'S', "ab\0cd", 6, "S 0 0 2 [ab]"},
      {'S', "abc", 3, "S 0 0 3 [abc]"},  // no NUL: every byte
      {'S', "", 1, "S 0 0 0"},
      {'B', "a\0b", 3, std::string("B 0 0 3 [a\0b]", 13)},
      {'V', minus2, 4, "V 0 0 0"},
  };
  for (const Case& c : cases) {
    c4_TypedCell cell;
    cell.FromBytes(c.type, c.bytes, c.size);
    EXPECT_EQ(c.shown, Show(cell)) << c.type << " of " << c.size << " bytes";
  }
}

}  // namespace
