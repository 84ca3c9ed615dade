// Properties and their registry, typed references, standalone rows, the
// comparison rules of every type, and partial access to bytes cells.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "tests/seq_support.h"

namespace {

c4_Bytes Raw(const std::vector<uint8_t>& v) { return c4_Bytes(v.data(), (int)v.size()); }

TEST(Property, NamesMatchIgnoringCaseAndKeepTheirFirstSpelling) {
  c4_IntProp lower("reg_price");
  c4_StringProp upper("Reg_Price");
  EXPECT_EQ(lower.GetId(), upper.GetId());
  EXPECT_STREQ(upper.Name(), "reg_price");
  EXPECT_EQ(upper.Type(), 'S');
  EXPECT_EQ(lower.Type(), 'I');
  c4_Property other('I', "reg_prices");
  EXPECT_NE(other.GetId(), lower.GetId());
}

TEST(Property, FreedIdsAreReusedLowestFirst) {
  int freed;
  {
    c4_Property gone('I', "reg_gone");
    freed = gone.GetId();
  }
  // New names take the free slots in ascending order; the freed id must be
  // among them, before any id above it.
  std::vector<std::unique_ptr<c4_Property>> fillers;
  int got = -1;
  for (int i = 0; got != freed; ++i) {
    fillers.emplace_back(new c4_Property('I', ("reg_filler" + std::to_string(i)).c_str()));
    got = fillers.back()->GetId();
    ASSERT_LE(got, freed);
  }
  // The reused slot holds the new name.
  EXPECT_STREQ(fillers.back()->Name(), ("reg_filler" + std::to_string(fillers.size() - 1)).c_str());
  // The old name is registered afresh, under another id.
  c4_Property again('I', "reg_gone");
  EXPECT_NE(again.GetId(), freed);
  EXPECT_STREQ(again.Name(), "reg_gone");
}

TEST(Property, CopiesKeepTheNameRegistered) {
  int id;
  std::unique_ptr<c4_Property> copy;
  {
    c4_Property original('S', "reg_kept");
    id = original.GetId();
    copy.reset(new c4_Property(original));
    c4_Property assigned('I', "reg_other");
    assigned = original;
    EXPECT_EQ(assigned.GetId(), id);
    assigned = assigned;
    EXPECT_EQ(assigned.GetId(), id);
  }
  // The copy still holds the slot: a new name cannot take it.
  c4_Property fresh('I', "reg_fresh");
  EXPECT_NE(fresh.GetId(), id);
  EXPECT_STREQ(copy->Name(), "reg_kept");
}

TEST(Reference, AbsentPropertiesReadAsDefaultsWithoutChangingTheView) {
  c4_View v;
  v.SetSize(1);
  c4_IntProp pi("ref_i");
  c4_LongProp pl("ref_l");
  c4_DoubleProp pd("ref_d");
  c4_StringProp ps("ref_s");
  c4_BytesProp pb("ref_b");
  c4_ViewProp pv("ref_v");
  EXPECT_EQ((int32_t)pi(v[0]), 0);
  EXPECT_EQ((int64_t)pl(v[0]), 0);
  EXPECT_EQ((double)pd(v[0]), 0.0);
  EXPECT_STREQ((const char*)ps(v[0]), "");
  EXPECT_EQ(((c4_Bytes)pb(v[0])).Size(), 0);
  EXPECT_EQ(((c4_View)pv(v[0])).GetSize(), 0);
  EXPECT_EQ(pi(v[0]).GetSize(), -1);
  EXPECT_EQ(v.NumProperties(), 0);
}

TEST(Reference, TypedValuesRoundTrip) {
  c4_IntProp pi("ref_i");
  c4_LongProp pl("ref_l");
  c4_FloatProp pf("ref_f");
  c4_DoubleProp pd("ref_d");
  c4_StringProp ps("ref_s");
  c4_BytesProp pb("ref_b");
  c4_StandaloneRow row;
  pi(row) = -123456;
  pl(row) = (int64_t)1 << 40;
  pf(row) = 0.5;
  pd(row) = -2.25;
  ps(row) = "hello";
  const uint8_t raw[] = {0, 1, 2, 0xff};
  pb(row) = c4_Bytes(raw, sizeof raw);
  EXPECT_EQ((int32_t)pi(row), -123456);
  EXPECT_EQ((int64_t)pl(row), (int64_t)1 << 40);
  EXPECT_EQ((double)pf(row), 0.5);
  EXPECT_EQ((double)pd(row), -2.25);
  EXPECT_STREQ((const char*)ps(row), "hello");
  c4_Bytes b = pb(row);
  ASSERT_EQ(b.Size(), 4);
  EXPECT_EQ(memcmp(b.Contents(), raw, 4), 0);
  // Assigning one reference to another copies the value.
  c4_IntProp pj("ref_j");
  pj(row) = pi(row);
  EXPECT_EQ((int32_t)pj(row), -123456);
}

TEST(Reference, EmptyValuesStoreTheDefault) {
  c4_IntProp pi("ref_i");
  c4_StringProp ps("ref_s");
  c4_StandaloneRow row;
  pi(row) = 7;
  ps(row) = "x";
  pi(row).SetData(c4_Bytes());
  ps(row).SetData(c4_Bytes());
  EXPECT_EQ((int32_t)pi(row), 0);
  c4_Bytes s;
  ASSERT_TRUE(ps(row).GetData(s));
  ASSERT_EQ(s.Size(), 1);
  EXPECT_EQ(s.Contents()[0], 0);
}

TEST(Reference, ValuesNeverCrossBetweenSubviewAndOtherColumns) {
  // One name, two types: the column keeps the type it was created with.
  c4_IntProp asInt("ref_mixed");
  c4_ViewProp asView("ref_mixed");
  c4_StringProp asText("ref_mixed");
  c4_BytesProp asBytes("ref_mixed");
  c4_StandaloneRow row;
  asBytes(row) = c4_Bytes("abc", 3);  // no terminating NUL
  EXPECT_STREQ((const char*)asText(row), "abc");
  EXPECT_EQ(((c4_View)asView(row)).GetSize(), 0);
  c4_View sub;
  sub.SetSize(3);
  asView(row) = sub;  // refused: the column holds bytes
  EXPECT_EQ(((c4_Bytes)asBytes(row)).Size(), 3);

  c4_StandaloneRow other;
  asView(other) = sub;
  EXPECT_EQ(((c4_View)asView(other)).GetSize(), 3);
  asInt(other) = 5;  // refused: the column holds a subview
  EXPECT_EQ(((c4_View)asView(other)).GetSize(), 3);
}

TEST(StandaloneRow, ConcatAddsTheOtherRowsProperties) {
  c4_IntProp pa("row_a");
  c4_StringProp pb("row_b");
  c4_StandaloneRow r = pa[5];
  c4_StandaloneRow s = pb["five"];
  c4_StandaloneRow t = r + s;
  EXPECT_EQ(t.Container().NumProperties(), 2);
  EXPECT_EQ((int32_t)pa(t), 5);
  EXPECT_STREQ((const char*)pb(t), "five");
  // The operands are copies: changing t leaves r alone.
  pa(t) = 6;
  EXPECT_EQ((int32_t)pa(r), 5);
  // Concatenating a row with itself changes nothing.
  t.Concat(t);
  EXPECT_EQ(t.Container().NumProperties(), 2);
  EXPECT_EQ((int32_t)pa(t), 6);
}

TEST(StandaloneRow, OutlivesTheViewItWasCopiedFrom) {
  c4_StringProp pn("row_name");
  std::unique_ptr<c4_StandaloneRow> kept;
  {
    c4_View v;
    v.Append(pn["first"]);
    kept.reset(new c4_StandaloneRow(v[0]));
  }
  EXPECT_STREQ((const char*)pn(*kept), "first");
}

TEST(Compare, TypeRules) {
  struct Case {
    char type;
    std::vector<uint8_t> a, b;
    int expected;
  };
  auto text = [](const char* s) { return std::vector<uint8_t>(s, s + strlen(s) + 1); };
  auto i32 = [](int32_t v) {
    std::vector<uint8_t> b(4);
    memcpy(b.data(), &v, 4);
    return b;
  };
  auto i64 = [](int64_t v) {
    std::vector<uint8_t> b(8);
    memcpy(b.data(), &v, 8);
    return b;
  };
  auto f32 = [](float v) {
    std::vector<uint8_t> b(4);
    memcpy(b.data(), &v, 4);
    return b;
  };
  auto f64 = [](double v) {
    std::vector<uint8_t> b(8);
    memcpy(b.data(), &v, 8);
    return b;
  };
  const float nanf = std::numeric_limits<float>::quiet_NaN();
  const double nand = std::numeric_limits<double>::quiet_NaN();
  Case cases[] = {
      {'S', text("abc"), text("ABC"), 0},
      {'S', text("abc"), text("abd"), -1},
      {'S', text("ab"), text("abc"), -1},
      {'S', text("b"), text("abc"), 1},
      {'S', text("a[z"), text("A{z"), -1},  // only letters fold
      {'S', {'x', 'y'}, text("xy"), 0},     // the end of the bytes ends a text
      {'B', {1, 2}, {1, 2, 0}, -1},
      {'B', {1, 3}, {1, 2, 0xff}, 1},
      {'B', {0x80}, {0x7f}, 1},  // unsigned
      {'B', {}, {}, 0},
      {'I', i32(-1), i32(1), -1},
      {'I', i32(7), i32(7), 0},
      {'L', i64((int64_t)1 << 40), i64(1), 1},
      {'L', i64(-((int64_t)1 << 40)), i64(1), -1},
      {'F', f32(1.5f), f32(2.5f), -1},
      {'F', f32(nanf), f32(1), 1},
      {'F', f32(1), f32(nanf), 1},
      {'D', f64(nand), f64(nand), 1},
      {'D', f64(-0.0), f64(0.0), 0},
      {'D', f64(3), f64(2), 1},
      {'X', i32(1), i32(2), 0},  // letters without a rule compare equal
  };
  for (const Case& c : cases)
    EXPECT_EQ(c4_Handler::CompareValues(c.type, Raw(c.a), Raw(c.b)), c.expected)
        << c.type << " case " << (&c - cases);
}

TEST(Compare, OnlyTheLeftRowsPropertiesCount) {
  c4_IntProp px("cmp_x");
  c4_IntProp py("cmp_y");
  c4_StandaloneRow a = px[1] + py[0];
  c4_StandaloneRow b = px[1];
  EXPECT_TRUE(a == b);  // a's y holds the default, which b lacks
  py(a) = 2;
  EXPECT_FALSE(a == b);
  EXPECT_TRUE(a > b);
  EXPECT_TRUE(b == a);  // b looks only at x
  EXPECT_FALSE(b < a);
  EXPECT_TRUE(b >= a && b <= a);
}

TEST(Compare, SubviewAgainstPlainColumnOfTheSameNameUsesTheDefault) {
  // One view holds a subview under the name, the other a 64-bit number whose
  // bytes must never be taken for a sequence pointer.
  c4_ViewProp asView("cmp_mixed");
  c4_LongProp asLong("cmp_mixed");
  c4_StandaloneRow a;
  c4_View sub;
  sub.SetSize(2);
  asView(a) = sub;
  c4_StandaloneRow b;
  asLong(b) = 0x0123456789abcdefLL;
  EXPECT_TRUE(a > b);  // two rows against the empty default
  EXPECT_TRUE(b == b);
  c4_StandaloneRow c;
  asLong(c) = 0;
  EXPECT_TRUE(c == a);  // a's subview is no number: it reads as 0
}

TEST(Compare, ViewsRowByRowThenByLength) {
  c4_IntProp pv("cmp_v");
  auto make = [&](std::vector<int> values) {
    c4_View v;
    for (int x : values) v.Append(pv[x]);
    return v;
  };
  EXPECT_EQ(make({1, 2}).Compare(make({1, 2, 3})), -1);
  EXPECT_EQ(make({1, 3}).Compare(make({1, 2, 3})), 1);
  EXPECT_EQ(make({1, 2}).Compare(make({1, 2})), 0);
  c4_View same = make({5});
  EXPECT_TRUE(same == same);

  // Subview cells compare as views.
  c4_ViewProp ps("cmp_sub");
  c4_StandaloneRow r1, r2;
  ps(r1) = make({1, 2});
  ps(r2) = make({1, 2, 3});
  EXPECT_TRUE(r1 < r2);
  EXPECT_TRUE(r2 > r1);
}

// The expected result of Modify, as the bytes of the whole value.
std::string ModifyModel(std::string value, const std::string& buf, int offset, int diff) {
  long long n = (long long)buf.size();
  long long size = (long long)value.size();
  long long overshoot = offset + n - size;
  if (diff < overshoot) diff = (int)overshoot;
  if (diff < 0) {
    value.erase((size_t)(offset + n), (size_t)-diff);
  } else if (diff > 0) {
    size_t at = overshoot > 0 ? (size_t)size
                : n < diff    ? (size_t)offset
                              : (size_t)(offset + n - diff);
    value.insert(at, (size_t)diff, '\0');
  }
  value.replace((size_t)offset, buf.size(), buf);
  return value;
}

TEST(BytesRef, ModifyReplacesGrowsAndShrinks) {
  struct Case {
    const char* buf;
    int offset, diff;
  } cases[] = {
      {"XY", 2, 0},   // overwrite in place
      {"XYZ", 8, 0},  // passes the end: grows exactly to offset + n
      {"", 12, 0},    // beyond the end: zero-filled up to the offset
      {"XY", 3, 2},   // insert inside the written range
      {"X", 3, 4},    // insert more than is written
      {"XY", 1, -3},  // shrink after the written bytes
      {"", 0, -10},   // remove everything
      {"XYZ", 9, 5},  // grow past the end by more than needed
  };
  c4_BytesProp pb("mod_b");
  for (const Case& c : cases) {
    std::string start = "0123456789";
    c4_StandaloneRow row;
    pb(row) = c4_Bytes(start.data(), (int)start.size());
    std::string buf = c.buf;
    ASSERT_TRUE(pb(row).Modify(c4_Bytes(buf.data(), (int)buf.size()), c.offset, c.diff));
    c4_Bytes got = pb(row);
    std::string have((const char*)got.Contents(), (size_t)got.Size());
    EXPECT_EQ(have, ModifyModel(start, buf, c.offset, c.diff))
        << "buf " << c.buf << " offset " << c.offset << " diff " << c.diff;
  }
  c4_StandaloneRow bare;
  EXPECT_FALSE(pb(bare).Modify(c4_Bytes("x", 1), 0));
}

TEST(BytesRef, AccessReturnsTheRequestedPart) {
  c4_BytesProp pb("acc_b");
  c4_StandaloneRow row;
  std::string value(10000, 0);
  for (size_t i = 0; i < value.size(); ++i) value[i] = (char)(i * 7);
  pb(row) = c4_Bytes(value.data(), (int)value.size());
  struct Case {
    int offset, length;
    size_t want_from, want_len;
  } cases[] = {
      {0, 0, 0, 10000},     {100, 50, 100, 50}, {9990, 100, 9990, 10},
      {4090, 20, 4090, 20}, {10000, 5, 0, 0},   {20000, 0, 0, 0},
  };
  for (const Case& c : cases) {
    c4_Bytes part = pb(row).Access(c.offset, c.length);
    ASSERT_EQ((size_t)part.Size(), c.want_len) << c.offset << " " << c.length;
    if (c.want_len > 0) {
      EXPECT_EQ(memcmp(part.Contents(), value.data() + c.want_from, c.want_len), 0);
    }
  }
  // Without copying, the pieces put together give the value.
  std::string joined;
  int offset = 0;
  for (;;) {
    c4_Bytes piece = pb(row).Access(offset, 0, true);
    if (piece.Size() == 0) break;
    joined.append((const char*)piece.Contents(), (size_t)piece.Size());
    offset += piece.Size();
  }
  EXPECT_EQ(joined, value);
  c4_StandaloneRow bare;
  EXPECT_EQ(pb(bare).Access(0).Size(), 0);
}

}  // namespace
