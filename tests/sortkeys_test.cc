// The initial sort of sorted views from typed values: on random rows of
// every type (negative and wide integers, NaN and -0 among floats, texts
// in mixed case sharing long prefixes, bytes with zeros, subviews), with
// descending columns, the order and the decisive width must be those of
// the same merge sort comparing through the handlers.

#include "engine/derived/sortkeys.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "engine/derived/sort.h"
#include "engine/handler.h"
#include "tests/derived_rows.h"

using namespace derived_rows;

namespace {

const c4_IntProp pI("i");
const c4_LongProp pL("l");
const c4_FloatProp pF("f");
const c4_DoubleProp pD("d");
const c4_StringProp pS("s");
const c4_BytesProp pY("y");
const c4_ViewProp pV("v");

// The merge sort of sorted views, comparing values through the handlers.
struct Reference {
  c4_Sequence& seq;
  std::vector<bool> down;
  int width = -1;

  int CompareOne(int k, int a, int b) {
    c4_Handler& h = seq.NthHandler(k);
    c4_Bytes va, vb;
    h.GetValueBytes(seq.IndexIn(b, seq.HandlerOwner(k)), vb, true);
    c4_Bytes copy(vb.Contents(), vb.Size(), true);
    return h.Compare(seq.IndexIn(a, seq.HandlerOwner(k)), copy);
  }
  bool RowLess(int a, int b) {
    if (a == b) return false;
    int k = 0;
    for (; k < seq.NumHandlers(); ++k) {
      int f = CompareOne(k, a, b);
      if (f != 0) {
        if (width < k) width = k;
        return down[(size_t)k] ? f > 0 : f < 0;
      }
    }
    width = k;
    return a < b;
  }
  bool TestSwap(int32_t& a, int32_t& b) {
    if (!RowLess(b, a)) return false;
    std::swap(a, b);
    return true;
  }
  void Merge(int32_t* run, int n, int32_t* scratch) {
    if (n == 2) {
      TestSwap(run[0], run[1]);
    } else if (n == 3) {
      TestSwap(run[0], run[1]);
      if (TestSwap(run[1], run[2])) TestSwap(run[0], run[1]);
    } else if (n == 4) {
      TestSwap(run[0], run[1]);
      TestSwap(run[2], run[3]);
      TestSwap(run[0], run[2]);
      TestSwap(run[1], run[3]);
      TestSwap(run[1], run[2]);
    } else if (n > 4) {
      int h = n / 2;
      Merge(scratch, h, run);
      Merge(scratch + h, n - h, run + h);
      int32_t *l = scratch, *le = scratch + h, *r = le, *re = scratch + n, *out = run;
      while (l < le && r < re) *out++ = RowLess(*l, *r) ? *l++ : *r++;
      while (l < le) *out++ = *l++;
      while (r < re) *out++ = *r++;
    }
  }
};

std::string RandomText(std::mt19937& rng) {
  static const char* const texts[] = {
      "", "a", "A", "abcdefgh", "ABCDEFGH", "abcdefghi", "abcdefghI", "abcdefgh\xe9", "b", "zz"};
  return texts[rng() % 10];
}

c4_Bytes RandomBytes(std::mt19937& rng, std::string& keep) {
  static const char* const bytes[] = {"",         "a",          "a\0",  "a\0b",
                                      "abcdefgh", "abcdefgh\0", "\xff", "A"};
  static const int sizes[] = {0, 1, 2, 3, 8, 9, 1, 1};
  int k = (int)(rng() % 8);
  keep.assign(bytes[k], (size_t)sizes[k]);
  return c4_Bytes(keep.data(), (int)keep.size());
}

// The sorted view of v (down's columns descending) against the reference.
void CheckAgainstReference(const c4_View& v, const c4_View& down, const std::string& what) {
  int n = v.GetSize();
  c4_View sorted = v.SortByKeysReversing(Props({}), down);
  c4_SortSeq& seq = *dynamic_cast<c4_SortSeq*>(sorted.Sequence());
  Reference ref{*v.Sequence(), {}};
  for (int c = 0; c < v.NumProperties(); ++c)
    ref.down.push_back(down.FindProperty(v.PropertyAt(c).GetId()) >= 0);
  std::vector<int32_t> rows((size_t)n), scratch((size_t)n);
  std::iota(rows.begin(), rows.end(), 0);
  scratch = rows;
  if (n >= 2) ref.Merge(rows.data(), n, scratch.data());
  std::vector<int32_t> got;
  for (int i = 0; i < n; ++i) got.push_back(seq.RowAt(i));
  ASSERT_EQ(rows, got) << what << ": " << Names(v);
  ASSERT_EQ(ref.width, seq.DecisiveWidth()) << what << ": " << Names(v);
}

TEST(SortKeysTest, ValuesThatCompareEqualButDifferInTheirBytes) {
  c4_View floats = Props({&pF, &pI});
  c4_View texts = Props({&pS, &pI});
  c4_View bytes = Props({&pY, &pI});
  const float f[] = {0.0f, -0.0f, 0.0f, NAN, 1.0f, NAN};
  const char* t[] = {"abcdefghX", "ABCDEFGHx", "abcdefgh", "", "A", "a"};
  const char* y[] = {"a\0", "a", "a\0b", "", "\0", "a"};
  const int ys[] = {2, 1, 3, 0, 1, 1};
  const int order[] = {1, 3, 2, 6, 4, 5};
  for (int r = 0; r < 6; ++r) {
    floats.Append(pI[order[r]]);
    pF(floats[r]) = f[r];
    texts.Append(pS[t[r]]);
    pI(texts[r]) = order[r];
    bytes.Append(pI[order[r]]);
    pY(bytes[r]) = c4_Bytes(y[r], ys[r]);
  }
  for (const c4_View* v : {&floats, &texts, &bytes}) {
    CheckAgainstReference(*v, Props({}), "ascending");
    CheckAgainstReference(*v, Props({v == &floats ? (const c4_Property*)&pF : &pI}), "descending");
  }
  // -0 and 0 tie on the float: the integers decide.
  c4_View zeros = floats.Slice(0, 3).DeepCopy();
  c4_View view = zeros.Sort();
  c4_SortSeq& sorted = *dynamic_cast<c4_SortSeq*>(view.Sequence());
  EXPECT_EQ(0, sorted.RowAt(0));
  EXPECT_EQ(2, sorted.RowAt(1));
  EXPECT_EQ(1, sorted.RowAt(2));
}

TEST(SortKeysTest, TypedSortingMatchesTheHandlerComparison) {
  std::mt19937 rng(21);
  const c4_Property* all[] = {&pI, &pL, &pF, &pD, &pS, &pY, &pV};
  const float floats[] = {0.0f, -0.0f, 1.5f, -2.0f, NAN, INFINITY};
  for (int round = 0; round < 120; ++round) {
    // Two to four of the columns in a random order.
    std::vector<const c4_Property*> props(all, all + 7);
    std::shuffle(props.begin(), props.end(), rng);
    props.resize((size_t)(2 + rng() % 3));
    c4_View v;
    for (const c4_Property* p : props) v.AddColumn(*p);
    int n = (int)(rng() % 40);
    v.SetSize(n);
    std::string keep;
    for (int r = 0; r < n; ++r)
      for (const c4_Property* p : props) {
        if (p == &pI) pI(v[r]) = (int)(rng() % 5) - 2;
        if (p == &pL) pL(v[r]) = (int64_t)(rng() % 3) << 40;
        if (p == &pF) pF(v[r]) = floats[rng() % 6];
        if (p == &pD) pD(v[r]) = rng() % 7 == 0 ? NAN : (double)(rng() % 3) - 1;
        if (p == &pS) pS(v[r]) = RandomText(rng).c_str();
        if (p == &pY) pY(v[r]) = RandomBytes(rng, keep);
        if (p == &pV) pV(v[r]) = Ints(pA, std::vector<int>(rng() % 3, 1));
      }
    ASSERT_EQ((int)props.size(), v.NumProperties());
    c4_View down;
    for (const c4_Property* p : props)
      if (rng() % 2) down.AddColumn(*p);

    CheckAgainstReference(v, down, "round " + std::to_string(round));
  }
}

// A first column of whole numbers whose range is no longer than the rows
// is counted into one stretch per value before the merge sort: the order
// and the width must still be the merge sort's, for one value, all values
// distinct, negative and 64-bit values, descending first columns, ties to
// be decided further right, and ranges just too long (sorted as before).
TEST(SortKeysTest, FirstColumnsOfFewWholeNumbersSortAsTheMergeSortDoes) {
  struct Case {
    const c4_Property* first;
    int rows;
    int64_t low;
    int64_t range;  // values low .. low + range - 1
    bool distinct;  // each value once (range == rows)
  };
  const int64_t wide = (int64_t)1 << 40;
  const Case cases[] = {
      {&pI, 50, 7, 1, false},         {&pI, 64, 0, 64, true},
      {&pI, 60, -30, 60, true},       {&pI, 200, -3, 7, false},
      {&pI, 61, -30, 62, false},      {&pI, 2, 5, 2, true},
      {&pI, 5, 0, 2, false},          {&pL, 300, wide - 9, 20, false},
      {&pL, 40, INT64_MIN, 40, true}, {&pL, 40, INT64_MAX - 39, 40, true},
      {&pI, 500, 0, 500, false},
  };
  std::mt19937 rng(77);
  const c4_Property* rest[] = {&pS, &pI, &pD, &pY};
  for (const Case& c : cases)
    for (int round = 0; round < 6; ++round) {
      c4_View v;
      v.AddColumn(*c.first);
      std::vector<const c4_Property*> props{c.first};
      for (const c4_Property* p : rest)
        if (p != c.first && rng() % 2) {
          v.AddColumn(*p);
          props.push_back(p);
        }
      v.SetSize(c.rows);
      std::vector<int64_t> values((size_t)c.rows);
      for (int r = 0; r < c.rows; ++r)
        values[(size_t)r] = c.low + (int64_t)(rng() % (uint64_t)c.range);
      if (c.distinct) {
        for (int r = 0; r < c.rows; ++r) values[(size_t)r] = c.low + r;
        std::shuffle(values.begin(), values.end(), rng);
      }
      // The whole range appears once, so that a range one too long for the
      // rows is exactly that.
      values[0] = c.low;
      values[(size_t)c.rows - 1] = c.low + (c.range - 1);
      std::string keep;
      for (int r = 0; r < c.rows; ++r) {
        if (c.first == &pI) pI(v[r]) = (int32_t)values[(size_t)r];
        if (c.first == &pL) pL(v[r]) = values[(size_t)r];
        for (size_t k = 1; k < props.size(); ++k) {
          if (props[k] == &pS) pS(v[r]) = RandomText(rng).c_str();
          if (props[k] == &pI) pI(v[r]) = (int)(rng() % 3);
          if (props[k] == &pD) pD(v[r]) = (double)(rng() % 3) - 1;
          if (props[k] == &pY) pY(v[r]) = RandomBytes(rng, keep);
        }
      }
      c4_View down;
      for (const c4_Property* p : props)
        if (rng() % 2) down.AddColumn(*p);
      CheckAgainstReference(v, down,
                            std::to_string(c.rows) + " rows, " + std::to_string(c.range) +
                                " values from " + std::to_string(c.low) + ", round " +
                                std::to_string(round));
    }
}

}  // namespace
