// The free-space map: exact entries for the rules that commits rely on, and
// a model check against a plain bitmap.

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "engine/persist.h"

namespace {

const int32_t kMax = c4_Allocator::kMaxPos;

std::vector<int32_t> Entries(const c4_Allocator& a) {
  std::vector<int32_t> v;
  for (int i = 0; i < a.GetSize(); ++i) v.push_back(a.GetAt(i));
  return v;
}

void Fill(c4_Allocator& a, const std::vector<int32_t>& entries) {
  a.SetSize((int)entries.size());
  for (size_t i = 0; i < entries.size(); ++i) a.SetAt((int)i, entries[i]);
}

TEST(Allocator, Reset) {
  c4_Allocator a;
  a.Reset(1);
  EXPECT_EQ(std::vector<int32_t>({0, 0, 1, kMax}), Entries(a));
  EXPECT_EQ(1, a.UsedLimit());
  a.Reset(0);
  EXPECT_EQ(std::vector<int32_t>({0, 0, kMax, kMax}), Entries(a));
  EXPECT_EQ(0, a.FreeSummary());
}

TEST(Allocator, FindSlot) {
  c4_Allocator a;
  Fill(a, {0, 0, 10, 20, 30, 40, 50, kMax});
  EXPECT_EQ(2, a.FindSlot(10));
  EXPECT_EQ(3, a.FindSlot(15));
  EXPECT_EQ(3, a.FindSlot(20));
  EXPECT_EQ(4, a.FindSlot(25));
  EXPECT_EQ(6, a.FindSlot(50));
  EXPECT_EQ(7, a.FindSlot(51));
}

TEST(Allocator, TakeSpaceIsFirstFit) {
  c4_Allocator a;
  Fill(a, {0, 0, 10, 20, 30, 40, 50, kMax});
  EXPECT_EQ(10, a.TakeSpace(4));
  EXPECT_EQ(std::vector<int32_t>({0, 0, 14, 20, 30, 40, 50, kMax}), Entries(a));
  EXPECT_EQ(30, a.TakeSpace(10));  // used up: the pair goes
  EXPECT_EQ(std::vector<int32_t>({0, 0, 14, 20, 50, kMax}), Entries(a));
  EXPECT_EQ(50, a.TakeSpace(7));
  EXPECT_EQ(57, a.UsedLimit());
  EXPECT_EQ(14, a.TakeSpace(6));
  EXPECT_EQ(std::vector<int32_t>({0, 0, 57, kMax}), Entries(a));
}

TEST(Allocator, MarkUsed) {
  struct Case {
    std::vector<int32_t> before;
    int32_t pos, len;
    std::vector<int32_t> after;
  } cases[] = {
      // Inside a range, up to its end: the range ends earlier.
      {{0, 0, 10, 20, 50, kMax}, 15, 5, {0, 0, 10, 15, 50, kMax}},
      // Inside a range: it is split.
      {{0, 0, 10, 20, 50, kMax}, 12, 3, {0, 0, 10, 12, 15, 20, 50, kMax}},
      // At a range's start: it starts later, or goes when used up.
      {{0, 0, 10, 20, 50, kMax}, 10, 4, {0, 0, 14, 20, 50, kMax}},
      {{0, 0, 10, 20, 50, kMax}, 10, 10, {0, 0, 50, kMax}},
      // Used space stays used.
      {{0, 0, 10, 20, 50, kMax}, 25, 10, {0, 0, 10, 20, 50, kMax}},
      {{0, 0, 10, 20, 50, kMax}, 20, 10, {0, 0, 10, 20, 50, kMax}},
      // The final range.
      {{0, 0, 1, kMax}, 1, 7, {0, 0, 8, kMax}},
      {{0, 0, 1, kMax}, 100, 8, {0, 0, 1, 100, 108, kMax}},
      // Areas that straddle range bounds (overlapping locations of a damaged
      // walk) never leave a used byte marked free.
      {{0, 0, 10, 20, 30, 40, 50, kMax}, 15, 20, {0, 0, 10, 15, 35, 40, 50, kMax}},
      {{0, 0, 10, 20, 30, 40, 50, kMax}, 5, 100, {0, 0, 105, kMax}},
      {{0, 0, 10, 20, 50, kMax}, 25, 30, {0, 0, 10, 20, 55, kMax}},
      // Positions below 1 are not managed.
      {{0, 0, 1, kMax}, 0, 5, {0, 0, 5, kMax}},
      {{0, 0, 1, kMax}, -10, 5, {0, 0, 1, kMax}},
  };
  for (const Case& c : cases) {
    c4_Allocator a;
    Fill(a, c.before);
    a.MarkUsed(c.pos, c.len);
    EXPECT_EQ(c.after, Entries(a)) << c.pos << "+" << c.len;
  }
}

TEST(Allocator, MarkFreeMerges) {
  struct Case {
    std::vector<int32_t> before;
    int32_t pos, len;
    std::vector<int32_t> after;
  } cases[] = {
      {{0, 0, 10, 20, 50, kMax}, 30, 5, {0, 0, 10, 20, 30, 35, 50, kMax}},
      {{0, 0, 10, 20, 50, kMax}, 20, 5, {0, 0, 10, 25, 50, kMax}},
      {{0, 0, 10, 20, 50, kMax}, 45, 5, {0, 0, 10, 20, 45, kMax}},
      {{0, 0, 10, 20, 50, kMax}, 20, 30, {0, 0, 10, kMax}},
      {{0, 0, 10, 20, 30, 40, 50, kMax}, 20, 10, {0, 0, 10, 40, 50, kMax}},
  };
  for (const Case& c : cases) {
    c4_Allocator a;
    Fill(a, c.before);
    a.MarkFree(c.pos, c.len);
    EXPECT_EQ(c.after, Entries(a)) << c.pos << "+" << c.len;
  }
}

TEST(Allocator, FreeSummary) {
  c4_Allocator a;
  Fill(a, {0, 0, 10, 20, 30, 45, 50, kMax});
  int32_t bytes = -1;
  EXPECT_EQ(2, a.FreeSummary(&bytes));
  EXPECT_EQ(25, bytes);
  EXPECT_EQ(50, a.UsedLimit());
}

TEST(Allocator, DropSmallRangesKeepsTheLargest) {
  // Limit 1 << 20: the first threshold is 256, then 512, 1024, ...
  std::vector<int32_t> e = {0, 0};
  int32_t pos = 100;
  const int32_t sizes[] = {100, 300, 700, 2000, 200, 5000};
  for (int32_t s : sizes) {
    e.push_back(pos);
    e.push_back(pos + s);
    pos += s + 10;
  }
  e.push_back(1 << 20);
  e.push_back(kMax);
  c4_Allocator a;
  Fill(a, e);
  EXPECT_EQ(300, a.DropSmallRanges(100, 12, 6));  // goal above the size: one round only
  EXPECT_EQ(4, a.FreeSummary());
  c4_Allocator b;
  Fill(b, e);
  EXPECT_EQ(100 + 200 + 300 + 700, b.DropSmallRanges(9, 12, 6));  // stops below 9 entries
  EXPECT_EQ(std::vector<int32_t>({0, 0, e[8], e[9], e[12], e[13], 1 << 20, kMax}), Entries(b));
}

TEST(Allocator, StaysSmall) {
  // Thousands of tiny holes: the map gives up the smallest ranges instead of
  // growing without bound.
  c4_Allocator a;
  a.Reset(1);
  a.MarkUsed(1, 100000);
  for (int32_t p = 10; p < 90000; p += 20) a.MarkFree(p, 1 + (p / 20) % 7);
  EXPECT_LE(a.GetSize(), 7500);
  EXPECT_GE(a.GetSize(), 4);
  EXPECT_EQ(100001, a.UsedLimit());
}

TEST(Allocator, OverflowPastTheSignedRange) {
  c4_Allocator a;
  a.Reset(1);
  EXPECT_EQ(1, a.TakeSpace(kMax - 100));
  EXPECT_GT(a.UsedLimit(), 0);
  EXPECT_EQ(-1, a.TakeSpace(200));
  EXPECT_LT(a.UsedLimit(), 0);
  c4_Allocator b;
  b.Reset(1);
  b.MarkUsed(kMax - 4, 8);
  EXPECT_LT(b.UsedLimit(), 0);
  b.Reset(1);
  EXPECT_EQ(1, b.UsedLimit());
}

// Random operations against a bitmap of free bytes: the map must describe
// exactly the free bytes, keep its shape, and take space first fit.
TEST(Allocator, MatchesBitmapModel) {
  const int kSpan = 3000;
  std::mt19937 rng(12345);
  for (int round = 0; round < 20; ++round) {
    c4_Allocator a;
    a.Reset(1);
    std::vector<bool> freeByte(kSpan + 200, true);
    freeByte[0] = false;
    std::vector<std::pair<int32_t, int32_t>> used;
    for (int step = 0; step < 300; ++step) {
      const int op = rng() % 3;
      if (op == 0) {
        const int32_t len = 1 + rng() % 60;
        const int32_t got = a.TakeSpace(len);
        int32_t expect = -1;
        for (int32_t p = 1; p < (int32_t)freeByte.size() && expect < 0; ++p) {
          int32_t n = 0;
          while (p + n < (int32_t)freeByte.size() && freeByte[p + n] && n < len) ++n;
          if (n == len || p + n == (int32_t)freeByte.size()) expect = p;
        }
        if (expect + len > (int32_t)freeByte.size()) freeByte.resize(expect + len + 1, true);
        ASSERT_EQ(expect, got) << round << "/" << step;
        for (int32_t i = 0; i < len; ++i) freeByte[got + i] = false;
        used.push_back({got, len});
      } else if (op == 1) {
        const int32_t pos = 1 + rng() % kSpan;
        const int32_t len = 1 + rng() % 80;
        a.MarkUsed(pos, len);
        if (pos + len > (int32_t)freeByte.size()) freeByte.resize(pos + len + 1, true);
        for (int32_t i = 0; i < len; ++i) freeByte[pos + i] = false;
      } else if (!used.empty()) {
        // Free a whole area that is used (as commits do with marks).
        const size_t k = rng() % used.size();
        const auto u = used[k];
        used.erase(used.begin() + k);
        bool allUsed = true;
        for (int32_t i = 0; i < u.second; ++i) allUsed = allUsed && !freeByte[u.first + i];
        if (!allUsed) continue;
        a.MarkFree(u.first, u.second);
        for (int32_t i = 0; i < u.second; ++i) freeByte[u.first + i] = true;
      }
      // Shape.
      const std::vector<int32_t> e = Entries(a);
      ASSERT_GE(e.size(), 4u);
      ASSERT_EQ(0, e[0]);
      ASSERT_EQ(0, e[1]);
      ASSERT_EQ(kMax, e.back());
      for (size_t i = 2; i + 1 < e.size(); ++i) ASSERT_LT(e[i], e[i + 1]) << i;
      // Contents.
      for (int32_t p = 1; p < (int32_t)freeByte.size(); ++p) {
        const int slot = a.FindSlot(p);
        const bool isFree = (slot & 1) ? e[slot] > p : (slot < (int)e.size() && e[slot] == p);
        ASSERT_EQ((bool)freeByte[p], isFree) << round << "/" << step << " at " << p;
      }
    }
  }
}

}  // namespace
