// Views over real stored sequences end to end: every type, nested and
// recursive subviews, restructuring and moving rows, checked in memory and
// after a trip through a datafile.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/handler.h"
#include "engine/storage.h"
#include "engine/strategy.h"
#include "engine/view.h"

namespace {

// Fills views through typed properties, one row at a time, and compares the cells with values
// recomputed from the row numbers, so there are no tables of expected results. The storage tests
// declare a layout, take the view by name and change it in place. RoundTrip then saves the storage
// to a MemStream and loads a second storage from it, while the last test commits to a file on disk
// instead. The properties at namespace level are shared, and tests declare local ones for further
// names.
class MemStream : public c4_Stream {
 public:
  // The length is capped at what is left, so a read at the end returns 0. Only reads move pos and
  // writes append, so a stream just written is read from its beginning without a rewind.
  int ReadBlock(void* buffer, int length) override {
    int n = (int)std::min<size_t>((size_t)length, data.size() - pos);
    memcpy(buffer, data.data() + pos, (size_t)n);
    pos += (size_t)n;
    return n;
  }
  bool WriteBlock(const void* buffer, int length) override {
    data.append((const char*)buffer, (size_t)length);
    return true;
  }
  std::string data;
  size_t pos = 0;
};

// A copy of storage's contents, as another storage reads them back from a
// datafile in memory.
void RoundTrip(c4_Storage& from, c4_Storage& to) {
  // The ASSERT macros work only in a function that returns void, which is why the loaded contents
  // come back through a parameter.
  MemStream stream;
  ASSERT_TRUE(from.SaveToStream(&stream));
  ASSERT_TRUE(to.LoadFromStream(&stream));
}

c4_IntProp pI("st_i");
c4_LongProp pL("st_l");
c4_FloatProp pF("st_f");
c4_DoubleProp pD("st_d");
c4_StringProp pS("st_s");
c4_BytesProp pB("st_b");
c4_ViewProp pV("st_v");

TEST(Stored, EveryTypeThroughAFreeView) {
  c4_View v;
  // Row 7 gets 20000 bytes where the other rows get 0 to 4, so one column holds values of very
  // unequal size.
  std::string big(20000, 'q');
  for (int i = 0; i < 50; ++i) {
    c4_StandaloneRow row;
    pI(row) = i * 1000 - 7;
    // Row 0 gives -1 and row 1 gives 2^40 - 1, so both negative values and values beyond 32 bits
    // occur.
    pL(row) = ((int64_t)i << 40) - 1;
    pF(row) = i * 0.5;
    pD(row) = -i / 3.0;
    // Every third row has an empty string. The others repeat one letter i times: row 1 is "b", and
    // row 28 is 28 times 'c', as 28 % 26 is 2.
    pS(row) = i % 3 == 0 ? "" : std::string((size_t)i, 'a' + i % 26).c_str();
    std::string b = i == 7 ? big : std::string((size_t)i % 5, (char)i);
    pB(row) = c4_Bytes(b.data(), (int)b.size());
    c4_View sub;
    // The subview holds the numbers 0 to i % 4 - 1, so every fourth row has an empty one.
    for (int k = 0; k < i % 4; ++k) sub.Append(pI[k]);
    pV(row) = sub;
    v.Append(row);
  }
  // Rows 10 to 14 go, which leaves 45 and moves the old row 15 to position 10.
  v.RemoveAt(10, 5);
  pS(v[0]) = "first";
  pI(v[1]) = 123456789;

  c4_View copy = v.DeepCopy();
  EXPECT_TRUE(copy == v);
  ASSERT_EQ(copy.GetSize(), 45);
  for (int r = 0; r < copy.GetSize(); ++r) {
    // Undoes the shift of the removal: position 9 still has i = 9, position 10 has i = 15 and
    // position 44 has i = 49.
    int i = r < 10 ? r : r + 5;
    EXPECT_EQ((int32_t)pI(copy[r]), r == 1 ? 123456789 : i * 1000 - 7);
    EXPECT_EQ((int64_t)pL(copy[r]), ((int64_t)i << 40) - 1);
    EXPECT_EQ((double)pF(copy[r]), (double)(float)(i * 0.5));
    EXPECT_EQ((double)pD(copy[r]), -i / 3.0);
    std::string s = r == 0 ? "first" : i % 3 == 0 ? "" : std::string((size_t)i, 'a' + i % 26);
    EXPECT_EQ(std::string((const char*)pS(copy[r])), s);
    c4_Bytes b = pB(copy[r]);
    EXPECT_EQ(b.Size(), i == 7 ? 20000 : i % 5);
    EXPECT_EQ(((c4_View)pV(copy[r])).GetSize(), i % 4);
  }
  // The copy is deep: its subviews are sequences of their own.
  EXPECT_NE(((c4_View)pV(copy[3])).Sequence(), ((c4_View)pV(v[3])).Sequence());
  // Row 3 has three subrows, the first holding 0. The change in the copy must leave that 0 in the
  // original, and then the two views no longer compare equal.
  pI(((c4_View)pV(copy[3]))[0]) = 99;
  EXPECT_EQ((int32_t)pI(((c4_View)pV(v[3]))[0]), 0);
  EXPECT_FALSE(copy == v);
}

TEST(Stored, SubviewsThreeLevelsDeep) {
  c4_ViewProp pA("st_a"), pBv("st_bv"), pC("st_c");
  c4_Storage s;
  s.SetLayout("st_a[st_s:S,st_bv[st_i:I,st_c[st_d:D,st_s:S]]]");
  c4_View a = s.View("st_a");
  for (int i = 0; i < 3; ++i) {
    c4_View b;
    for (int j = 0; j < 3; ++j) {
      c4_View c;
      for (int k = 0; k < 3; ++k) {
        c4_StandaloneRow row = pS[("c" + std::to_string(i * 100 + j * 10 + k)).c_str()];
        // Each innermost row has a number of its own, so a misplaced row shows: i = 2, j = 1, k =
        // 0 gives 210 and "c210".
        pD(row) = i * 100 + j * 10 + k;
        c.Append(row);
      }
      c4_StandaloneRow row = pI[j];
      pC(row) = c;
      b.Append(row);
    }
    c4_StandaloneRow row = pS[("a" + std::to_string(i)).c_str()];
    pBv(row) = b;
    a.Append(row);
  }
  // Takes the storage as a parameter so that the same checks run on the original and on the
  // reloaded one.
  auto check = [&](c4_Storage& st) {
    c4_View va = st.View("st_a");
    ASSERT_EQ(va.GetSize(), 3);
    for (int i = 0; i < 3; ++i) {
      c4_View vb = pBv(va[i]);
      ASSERT_EQ(vb.GetSize(), 3);
      for (int j = 0; j < 3; ++j) {
        c4_View vc = pC(vb[j]);
        ASSERT_EQ(vc.GetSize(), 3);
        // The rows were built with the string first, yet the stored subview has to keep the order
        // that the layout declares.
        EXPECT_STREQ(vc.Description(), "st_d:D,st_s:S");
        for (int k = 0; k < 3; ++k) {
          EXPECT_EQ((double)pD(vc[k]), i * 100 + j * 10 + k);
          EXPECT_EQ(std::string((const char*)pS(vc[k])),
                    "c" + std::to_string(i * 100 + j * 10 + k));
        }
      }
    }
  };
  check(s);
  c4_Storage t;
  RoundTrip(s, t);
  EXPECT_STREQ(t.Description(), "st_a[st_s:S,st_bv[st_i:I,st_c[st_d:D,st_s:S]]]");
  check(t);
}

TEST(Stored, RecursiveStructure) {
  c4_ViewProp pPeople("people"), pKids("kids");
  c4_StringProp pName("name");
  c4_Storage s;
  // The [^] stands for the enclosing structure, so each kids subview has the same columns as
  // people, to any depth.
  s.SetLayout("people[name:S,kids[^]]");
  // One line of descent, five generations.
  c4_View people = s.View("people");
  people.Append(pName["g0"]);
  c4_View level = people;
  for (int g = 1; g < 5; ++g) {
    c4_View kids = pKids(level[0]);
    EXPECT_STREQ(kids.Description(), "name:S,kids[^]");
    kids.Append(pName[("g" + std::to_string(g)).c_str()]);
    // The second row has no kids; the line of descent goes on through row 0 only. Each generation
    // below the first therefore has two rows.
    kids.Append(pName[("h" + std::to_string(g)).c_str()]);
    level = kids;
  }
  c4_Storage t;
  RoundTrip(s, t);
  c4_View at = t.View("people");
  for (int g = 0; g < 5; ++g) {
    ASSERT_EQ(at.GetSize(), g == 0 ? 1 : 2) << g;
    EXPECT_EQ(std::string((const char*)pName(at[0])), "g" + std::to_string(g));
    at = pKids(at[0]);
  }
  // The loop ends on the kids of g4, which were never filled and must read as an empty view.
  EXPECT_EQ(at.GetSize(), 0);
}

TEST(Stored, ReshapeKeepsDataAndDropsUndeclaredColumnsFromTheDatafile) {
  c4_ViewProp pT("st_t");
  c4_Storage s;
  s.SetLayout("st_t[st_i:I,st_s:S]");
  c4_View t = s.View("st_t");
  for (int i = 0; i < 4; ++i) t.Append(pI[i] + pS[std::to_string(i).c_str()]);
  t.AddColumn(pD);  // never declared
  pD(t[2]) = 2.5;
  // Swaps the two old columns and puts a new one between them. Its cells have no data and are
  // expected to read as 0.
  s.SetLayout("st_t[st_s:S,st_l:L,st_i:I]");
  t = s.View("st_t");
  EXPECT_STREQ(t.Description(), "st_s:S,st_l:L,st_i:I");
  EXPECT_EQ((double)pD(t[2]), 2.5);  // still there in memory

  c4_Storage u;
  RoundTrip(s, u);
  c4_View ut = u.View("st_t");
  ASSERT_EQ(ut.GetSize(), 4);
  EXPECT_EQ(ut.NumProperties(), 3);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ((int32_t)pI(ut[i]), i);
    EXPECT_EQ((int64_t)pL(ut[i]), 0);
    EXPECT_EQ(std::string((const char*)pS(ut[i])), std::to_string(i));
  }
}

TEST(Stored, MovingRowsWithSubviewsBetweenStoredViews) {
  c4_ViewProp pP("st_p"), pQ("st_q");
  c4_Storage s;
  s.SetLayout("st_p[st_i:I,st_v[st_s:S]],st_q[st_i:I,st_v[st_s:S]]");
  c4_View p = s.View("st_p");
  c4_View q = s.View("st_q");
  for (int i = 0; i < 4; ++i) {
    c4_View sub;
    sub.Append(pS[("p" + std::to_string(i)).c_str()]);
    c4_StandaloneRow row = pI[i];
    pV(row) = sub;
    p.Append(row);
  }
  q.Append(pI[100]);
  // Takes rows 1 and 2 to the front of q, so p keeps 0 and 3 while q becomes 1, 2, 100.
  p.MoveRowsTo(1, 2, q, 0);
  ASSERT_EQ(p.GetSize(), 2);
  ASSERT_EQ(q.GetSize(), 3);
  EXPECT_EQ((int32_t)pI(q[0]), 1);
  EXPECT_EQ((int32_t)pI(q[1]), 2);
  EXPECT_EQ((int32_t)pI(q[2]), 100);
  c4_View moved = pV(q[1]);
  // A moved subview must hang under its new parent sequence, not under the one it came from.
  EXPECT_EQ(((c4_HandlerSeq*)moved.Sequence())->Parent(), q.Sequence());

  c4_Storage t;
  RoundTrip(s, t);
  c4_View tq = t.View("st_q");
  ASSERT_EQ(tq.GetSize(), 3);
  EXPECT_EQ(std::string((const char*)pS(((c4_View)pV(tq[1]))[0])), "p2");
  c4_View tp = t.View("st_p");
  EXPECT_EQ(std::string((const char*)pS(((c4_View)pV(tp[1]))[0])), "p3");
}

TEST(Stored, MovingRowsToAnotherStorageCopiesTheirSubviews) {
  c4_ViewProp pP("st_p");
  c4_Storage target;
  target.SetLayout("st_p[st_i:I,st_v[st_s:S]]");
  c4_View dest = target.View("st_p");
  {
    c4_Storage source;
    source.SetLayout("st_p[st_i:I,st_v[st_s:S]]");
    c4_View src = source.View("st_p");
    c4_View sub;
    sub.Append(pS["kept"]);
    c4_StandaloneRow row = pI[5];
    pV(row) = sub;
    src.Append(row);
    src.MoveRowsTo(0, 1, dest, 0);
    EXPECT_EQ(src.GetSize(), 0);
  }
  // The source storage is gone; the moved subview belongs to the target.
  ASSERT_EQ(dest.GetSize(), 1);
  c4_View moved = pV(dest[0]);
  EXPECT_EQ(moved.Persist(), dest.Persist());
  EXPECT_EQ(std::string((const char*)pS(moved[0])), "kept");
}

TEST(Stored, CommittedToAFileAndOpenedAgain) {
  const char* name = "stored_test.dat";
  // A file left by an earlier run would otherwise be opened with its old contents.
  std::remove(name);
  c4_ViewProp pT("st_t"), pKids("kids");
  {
    c4_Storage s(name, 1);
    s.SetLayout("st_t[st_s:S,kids[st_i:I]]");
    c4_View t = s.View("st_t");
    for (int i = 0; i < 5; ++i) {
      c4_View kids;
      // Row i gets i subrows with multiples of i: row 3 holds 0, 3, 6 and row 0 none.
      for (int k = 0; k < i; ++k) kids.Append(pI[k * i]);
      c4_StandaloneRow row = pS[std::string((size_t)i + 1, 'z').c_str()];
      pKids(row) = kids;
      t.Append(row);
    }
    ASSERT_TRUE(s.Commit());
  }
  // The writing storage ended with its block, so these checks see only what the commit put into
  // the file.
  c4_Storage r(name, 0);
  EXPECT_STREQ(r.Description(), "st_t[st_s:S,kids[st_i:I]]");
  c4_View t = r.View("st_t");
  ASSERT_EQ(t.GetSize(), 5);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(std::string((const char*)pS(t[i])), std::string((size_t)i + 1, 'z'));
    c4_View kids = pKids(t[i]);
    ASSERT_EQ(kids.GetSize(), i);
    for (int k = 0; k < i; ++k) EXPECT_EQ((int32_t)pI(kids[k]), k * i);
  }
  std::remove(name);
}

}  // namespace
