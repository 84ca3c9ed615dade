// Format handlers end to end: values of every type through views, row
// copies, nested and recursive subviews, the memo rules, the stored forms
// of empty values, and hand-made damaged datafiles.

#include "engine/format.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/cellreader.h"
#include "engine/persist.h"
#include "engine/storage.h"
#include "engine/view.h"
#include "tests/image_strategy.h"

namespace {

typedef std::vector<uint8_t> Bytes;

c4_IntProp pI("i");
c4_LongProp pL("l");
c4_FloatProp pF("f");
c4_DoubleProp pD("d");
c4_StringProp pS("s");
c4_BytesProp pB("b");
c4_ViewProp pV("v");
c4_StringProp pName("name");
c4_ViewProp pKids("kids");

std::string BytesOf(const c4_BytesRef& ref) {
  c4_Bytes b = ref;
  return std::string((const char*)b.Contents(), (size_t)b.Size());
}

c4_Bytes AsBytes(const std::string& s) { return c4_Bytes(s.data(), (int)s.size()); }

// The handler of a property in a view's own stored sequence.
template <typename T>
T& HandlerOf(const c4_View& view, const c4_Property& prop) {
  c4_Sequence* seq = view.Sequence();
  int col = seq->FindProperty(prop.GetId());
  if (col < 0) throw std::runtime_error(std::string("no column ") + prop.Name());
  return dynamic_cast<T&>(seq->NthHandler(col));
}

// --- one row of every type ---------------------------------------------------

struct Row {
  int32_t i = 0;
  int64_t l = 0;
  float f = 0;
  double d = 0;
  std::string s;
  std::string b;
  bool operator==(const Row& o) const {
    return i == o.i && l == o.l && f == o.f && d == o.d && s == o.s && b == o.b;
  }
};

Row Read(const c4_View& v, int r) {
  Row row;
  row.i = pI(v[r]);
  row.l = pL(v[r]);
  row.f = (float)pF(v[r]);
  row.d = pD(v[r]);
  row.s = (const char*)pS(v[r]);
  row.b = BytesOf(pB(v[r]));
  return row;
}

void Write(const c4_View& v, int r, const Row& row) {
  pI(v[r]) = row.i;
  pL(v[r]) = row.l;
  pF(v[r]) = row.f;
  pD(v[r]) = row.d;
  pS(v[r]) = row.s.c_str();
  pB(v[r]) = AsBytes(row.b);
}

Row RandomRow(std::mt19937& rng) {
  static const int bytesLengths[] = {0, 0, 1, 7, 16, 17, 150, 4096, 5000, 10001, 12000};
  Row row;
  int bits = (int)(rng() % 32);
  row.i = (int32_t)(rng() >> (31 - bits)) * ((rng() & 1) ? -1 : 1);
  row.l = rng() % 3 == 0 ? 0 : ((int64_t)rng() << 32 | rng());
  row.f = rng() % 3 == 0 ? 0.0f : (float)(rng() % 1000) / 8;
  row.d = rng() % 3 == 0 ? 0.0 : (double)rng() / 7;
  int sl = (int)(rng() % 4 == 0 ? 0 : rng() % 40);
  for (int k = 0; k < sl; ++k) row.s += (char)('a' + rng() % 26);
  int bl = bytesLengths[rng() % (sizeof bytesLengths / sizeof *bytesLengths)];
  for (int k = 0; k < bl; ++k) row.b += (char)(rng() & 0xFF);
  return row;
}

void ExpectRows(const c4_View& v, const std::vector<Row>& model, const char* what) {
  ASSERT_EQ((int)model.size(), v.GetSize()) << what;
  for (size_t r = 0; r < model.size(); ++r)
    ASSERT_TRUE(model[r] == Read(v, (int)r)) << what << " row " << r;
}

TEST(FormatTest, EveryTypeThroughAView) {
  c4_View v;
  v.SetSize(3);
  Row a;
  a.i = -70000;
  a.l = (int64_t)1 << 40;
  a.f = 1.5f;
  a.d = -2.25;
  a.s = "text";
  a.b = std::string("\0\1\2", 3);
  Write(v, 1, a);
  EXPECT_TRUE(a == Read(v, 1));
  EXPECT_TRUE(Row() == Read(v, 0)) << "new rows hold defaults";
  v.InsertAt(0, v[2]);  // a copy of a row of the same view
  v.InsertAt(3, v[2], 2);
  ASSERT_EQ(6, v.GetSize());
  EXPECT_TRUE(a == Read(v, 2));
  EXPECT_TRUE(a == Read(v, 3));
  EXPECT_TRUE(a == Read(v, 4));
  v.RemoveAt(2, 2);
  EXPECT_TRUE(a == Read(v, 2));
  EXPECT_TRUE(Row() == Read(v, 3));
  EXPECT_EQ(4, v.GetSize());
}

TEST(FormatTest, RowAssignmentBetweenViewsWithOtherProperties) {
  c4_IntProp pA("a");
  c4_DoubleProp pC("c");
  c4_View from, to;
  from.SetSize(1);
  pA(from[0]) = 7;
  pS(from[0]) = "shared";
  to.SetSize(2);
  pS(to[0]) = "old";
  pC(to[0]) = 2.5;
  to[0] = from[0];
  EXPECT_EQ(7, (int32_t)pA(to[0])) << "a missing property is added";
  EXPECT_STREQ("shared", (const char*)pS(to[0]));
  EXPECT_EQ(0.0, (double)pC(to[0])) << "a property the source lacks gets its default";
  EXPECT_EQ(0, (int32_t)pA(to[1]));
  EXPECT_EQ(3, to.NumProperties());
}

// Random inserts, removals, cell writes and row copies on a stored view of
// every type; every so often the storage is committed and reopened, which
// runs the memo rules in both directions and reloads every layout.
TEST(FormatTest, StoredRowsMatchAModelAcrossCommits) {
  std::mt19937 rng(5);
  ImageStrategy strategy;
  std::vector<Row> model;
  auto* st = new c4_Storage(strategy, false, 1);
  st->SetLayout("t[i:I,l:L,f:F,d:D,s:S,b:B]");
  for (int step = 0; step < 600; ++step) {
    c4_View v = st->View("t");
    int rows = (int)model.size();
    int op = (int)(rng() % 10);
    if (op < 4 || rows == 0) {
      int at = (int)(rng() % (rows + 1));
      Row row = RandomRow(rng);
      v.InsertAt(at, c4_StandaloneRow());
      Write(v, at, row);
      model.insert(model.begin() + at, row);
    } else if (op < 6) {
      int at = (int)(rng() % rows);
      int n = std::min(1 + (int)(rng() % 3), rows - at);
      v.RemoveAt(at, n);
      model.erase(model.begin() + at, model.begin() + at + n);
    } else if (op < 8) {
      int at = (int)(rng() % rows);
      Row row = RandomRow(rng);
      // Change a single cell, so that the other cells stay as stored.
      switch (rng() % 3) {
        case 0:
          pB(v[at]) = AsBytes(row.b);
          model[at].b = row.b;
          break;
        case 1:
          pS(v[at]) = row.s.c_str();
          model[at].s = row.s;
          break;
        default:
          pI(v[at]) = row.i;
          model[at].i = row.i;
      }
    } else {
      int from = (int)(rng() % rows), to = (int)(rng() % rows);
      v[to] = v[from];
      model[to] = model[from];
    }
    ASSERT_NO_FATAL_FAILURE(ExpectRows(v, model, "in memory"));
    if (step % 50 == 49) {
      ASSERT_TRUE(st->Commit());
      ASSERT_NO_FATAL_FAILURE(ExpectRows(st->View("t"), model, "after commit"));
      delete st;
      st = new c4_Storage(strategy, false, 1);
      ASSERT_FALSE(st->IsDamaged());
      ASSERT_NO_FATAL_FAILURE(ExpectRows(st->View("t"), model, "reopened"));
    }
  }
  delete st;
}

// --- subviews ----------------------------------------------------------------

TEST(FormatTest, SubviewsThreeLevelsDeep) {
  c4_IntProp pX("x");
  ImageStrategy strategy;
  {
    c4_Storage st(strategy, false, 1);
    st.SetLayout("top[name:S,v[name:S,v[x:I]]]");
    c4_View top = st.View("top");
    top.SetSize(2);
    for (int a = 0; a < 2; ++a) {
      pName(top[a]) = a ? "second" : "first";
      c4_View mid = pV(top[a]);
      mid.SetSize(a + 2);
      for (int b = 0; b < a + 2; ++b) {
        pName(mid[b]) = ("mid" + std::to_string(b)).c_str();
        c4_View low = pV(mid[b]);
        low.SetSize(b + 1);
        for (int c = 0; c <= b; ++c) pX(low[c]) = 100 * a + 10 * b + c;
      }
    }
    // A deep copy of a row: changing the copy leaves the original alone.
    top.Append(top[1]);
    c4_View copied = pV(top[2]);
    c4_View low = pV(copied[2]);
    pX(low[0]) = -1;
    EXPECT_EQ(120, (int32_t)pX(c4_View(pV(c4_View(pV(top[1]))[2]))[0]));
    ASSERT_TRUE(st.Commit());
  }
  c4_Storage st(strategy, false, 0);
  c4_View top = st.View("top");
  ASSERT_EQ(3, top.GetSize());
  for (int a = 0; a < 2; ++a) {
    c4_View mid = pV(top[a]);
    ASSERT_EQ(a + 2, mid.GetSize());
    for (int b = 0; b < a + 2; ++b) {
      c4_View low = pV(mid[b]);
      ASSERT_EQ(b + 1, low.GetSize());
      for (int c = 0; c <= b; ++c) EXPECT_EQ(100 * a + 10 * b + c, (int32_t)pX(low[c]));
    }
  }
  EXPECT_EQ(-1, (int32_t)pX(c4_View(pV(c4_View(pV(top[2]))[2]))[0]));
  EXPECT_FALSE(st.IsDamaged());
}

TEST(FormatTest, RecursiveStructures) {
  ImageStrategy strategy;
  {
    c4_Storage st(strategy, false, 1);
    st.SetLayout("people[name:S,kids[^]]");
    c4_View people = st.View("people");
    people.SetSize(1);
    pName(people[0]) = "grandparent";
    c4_View kids = pKids(people[0]);
    kids.SetSize(2);
    pName(kids[0]) = "parent";
    pName(kids[1]) = "aunt";
    c4_View grandkids = pKids(kids[0]);
    grandkids.SetSize(1);
    pName(grandkids[0]) = "child";
    ASSERT_TRUE(st.Commit());
  }
  c4_Storage st(strategy, false, 0);
  c4_View people = st.View("people");
  ASSERT_EQ(1, people.GetSize());
  c4_View kids = pKids(people[0]);
  ASSERT_EQ(2, kids.GetSize());
  EXPECT_STREQ("aunt", (const char*)pName(kids[1]));
  c4_View grandkids = pKids(kids[0]);
  ASSERT_EQ(1, grandkids.GetSize());
  EXPECT_STREQ("child", (const char*)pName(grandkids[0]));
  EXPECT_EQ(0, c4_View(pKids(grandkids[0])).GetSize());
  EXPECT_STREQ("name:S,kids[^]", kids.Description());
}

TEST(FormatTest, InsertedSubviewRowsStartEmpty) {
  c4_View v(pV);
  v.SetSize(1);
  c4_View sub = pV(v[0]);
  sub.SetSize(3);
  c4_FormatV& h = HandlerOf<c4_FormatV>(v, pV);
  int n = 0;
  const void* p = h.GetValue(0, &n);
  h.InsertValues(1, c4_Bytes(p, n), 2);  // the value is ignored
  v.Sequence()->SetRowCount(3);
  EXPECT_EQ(3, h.ValueSize(0));
  EXPECT_EQ(0, h.ValueSize(1));
  EXPECT_EQ(0, h.ValueSize(2));
  EXPECT_FALSE(h.SubviewExists(1));
}

// The source of a subview assignment may live inside the subview it
// replaces; in a storage, letting go of the old subview first would cut the
// source's stored columns before they were copied.
TEST(FormatTest, ReplacingASubviewByItsOwnChildCopiesFirst) {
  c4_IntProp pX("x");
  ImageStrategy strategy;
  c4_Storage st(strategy, false, 1);
  st.SetLayout("t[x:I,v[^]]");
  c4_View t = st.View("t");
  t.SetSize(1);
  {
    c4_View outer = pV(t[0]);
    outer.SetSize(1);
    pX(outer[0]) = 1;
    c4_View inner = pV(outer[0]);
    inner.SetSize(2);
    pX(inner[1]) = 42;
  }
  ASSERT_TRUE(st.Commit());
  {
    c4_View inner = pV(c4_View(pV(t[0]))[0]);
    pV(t[0]) = inner;
  }
  c4_View now = pV(t[0]);
  ASSERT_EQ(2, now.GetSize());
  EXPECT_EQ(42, (int32_t)pX(now[1]));
  ASSERT_TRUE(st.Commit());
  c4_Storage again(strategy, false, 0);
  c4_View reread = pV(c4_View(again.View("t"))[0]);
  ASSERT_EQ(2, reread.GetSize());
  EXPECT_EQ(42, (int32_t)pX(reread[1]));
}

// --- memo rules and stored forms -------------------------------------------

TEST(FormatTest, MemoThresholds) {
  struct Case {
    int rows, length;
    bool memo;
  };
  const Case cases[] = {
      {10, 150, false},   {10000, 150, true},   {10000, 100, false}, {10000, 101, true},
      {10, 10000, false}, {0, 10001, true},     {10, 10001, true},   {9999, 100, false},
      {0, 101, false},    {1000000, 101, true}, {4999, 200, false},  {5000, 200, true},
  };
  for (const Case& c : cases) {
    c4_View own(pB);
    c4_FormatB& b = HandlerOf<c4_FormatB>(own, pB);
    b.InsertValues(0, c4_Bytes(), c.rows);
    EXPECT_EQ(c.memo, b.ShouldBeMemo(c.length)) << c.rows << "/" << c.length;
  }
}

// Whether a row's item has a column of its own: without creating one, an
// inline item is served from the data column, the same for every inline row.
bool IsMemo(const c4_View& v, int row, int inlineRow) {
  c4_FormatB& h = HandlerOf<c4_FormatB>(v, pB);
  return h.MemoColumn(row, false) != h.MemoColumn(inlineRow, false);
}

TEST(FormatTest, CommitMovesItemsBetweenInlineAndMemo) {
  ImageStrategy strategy;
  c4_Storage st(strategy, false, 1);
  st.SetLayout("few[b:B],many[b:B]");
  c4_View few = st.View("few");
  few.SetSize(10);
  pB(few[3]) = AsBytes(std::string(150, 'x'));
  pB(few[5]) = AsBytes(std::string(10001, 'y'));
  c4_View many = st.View("many");
  many.SetSize(10000);
  pB(many[7]) = AsBytes(std::string(150, 'z'));
  ASSERT_TRUE(st.Commit());
  EXPECT_FALSE(IsMemo(few, 3, 0)) << "150 bytes in 10 rows stay inline";
  EXPECT_TRUE(IsMemo(few, 5, 0)) << "10001 bytes are always a memo";
  EXPECT_TRUE(IsMemo(many, 7, 0)) << "1000000 / 10001 is 99";
  EXPECT_EQ(std::string(10001, 'y'), BytesOf(pB(few[5])));

  pB(few[5]) = AsBytes(std::string(50, 'w'));  // shrinks inside its memo
  EXPECT_TRUE(IsMemo(few, 5, 0));
  ASSERT_TRUE(st.Commit());
  EXPECT_FALSE(IsMemo(few, 5, 0)) << "a shrunk memo goes back inline";
  EXPECT_EQ(std::string(50, 'w'), BytesOf(pB(few[5])));

  c4_Storage again(strategy, false, 0);
  c4_View m = again.View("many");
  EXPECT_EQ(std::string(150, 'z'), BytesOf(pB(m[7])));
  EXPECT_TRUE(IsMemo(m, 7, 0));
  EXPECT_EQ(std::string(50, 'w'), BytesOf(pB(c4_View(again.View("few"))[5])));
}

TEST(FormatTest, EmptyTextsAndBytesStoreNoBytes) {
  ImageStrategy strategy;
  {
    c4_Storage st(strategy, false, 1);
    st.SetLayout("t[s:S,b:B]");
    c4_View t = st.View("t");
    t.SetSize(3);
    pS(t[1]) = "x";
    pS(t[1]) = "";
    c4_FormatS& s = HandlerOf<c4_FormatS>(t, pS);
    int n = -1;
    const char* p = (const char*)s.GetValue(1, &n);
    EXPECT_EQ(1, n);
    EXPECT_EQ(0, p[0]);
    EXPECT_EQ(0, s.ValueSize(1));
    ASSERT_TRUE(st.Commit());
    EXPECT_EQ(0, s.MemoColumn(1, false)->ColSize()) << "no text bytes at all";
    EXPECT_EQ(0, HandlerOf<c4_FormatB>(t, pB).MemoColumn(0, false)->ColSize());
  }
  c4_Storage st(strategy, false, 0);
  c4_View t = st.View("t");
  ASSERT_EQ(3, t.GetSize());
  for (int r = 0; r < 3; ++r) {
    EXPECT_STREQ("", (const char*)pS(t[r]));
    EXPECT_EQ(0, c4_Bytes(pB(t[r])).Size());
  }
}

TEST(FormatTest, TextValuesWithoutTheirNulAreTerminated) {
  c4_View v(pS);
  v.SetSize(2);
  c4_FormatS& s = HandlerOf<c4_FormatS>(v, pS);
  s.SetValue(0, c4_Bytes("abc", 3));  // no NUL given
  s.SetValue(1, c4_Bytes("", 1));     // only the NUL: empty
  int n = 0;
  const char* p = (const char*)s.GetValue(0, &n);
  EXPECT_EQ(4, n);
  EXPECT_STREQ("abc", p);
  EXPECT_EQ(3, s.ValueSize(0));
  EXPECT_EQ(0, s.ValueSize(1));
}

TEST(FormatTest, EmptySubviewsAreWrittenAsTwoZeros) {
  ImageStrategy strategy;
  c4_Storage st(strategy, false, 1);
  st.SetLayout("v[v[x:I]]");
  c4_View v = st.View("v");
  v.SetSize(2);
  c4_View(pV(v[1])).SetSize(0);  // touched, but still empty
  ASSERT_TRUE(st.Commit());
  // The nested column is the first one laid out, right after the header.
  ASSERT_GE(strategy.data.size(), 12u);
  EXPECT_EQ(Bytes({0x80, 0x80, 0x80, 0x80}),
            Bytes(strategy.data.begin() + 8, strategy.data.begin() + 12));
}

TEST(FormatTest, FloatZeroTakesNoBytes) {
  c4_View v(pF);
  v.SetSize(5);
  c4_FormatF& f = HandlerOf<c4_FormatF>(v, pF);
  pF(v[2]) = 0.0;
  EXPECT_EQ(0, f.Column().Width());
  EXPECT_EQ(0, f.Column().ColSize());
  pF(v[2]) = 1.0;
  EXPECT_EQ(32, f.Column().Width());
  EXPECT_EQ(1.0, (double)pF(v[2]));
  EXPECT_EQ(0.0, (double)pF(v[1]));
}

TEST(FormatTest, LongsAndDoublesStartAtFullWidth) {
  c4_View v;
  v.SetSize(3);
  pL(v[0]) = 1;
  pD(v[0]) = 0.0;
  EXPECT_EQ(64, HandlerOf<c4_FormatL>(v, pL).Column().Width());
  EXPECT_EQ(64, HandlerOf<c4_FormatD>(v, pD).Column().Width());
  EXPECT_EQ(24, HandlerOf<c4_FormatD>(v, pD).Column().ColSize());
}

TEST(FormatTest, UnknownTypeLettersStoreIntegers) {
  c4_View v;
  c4_HandlerSeq* seq = dynamic_cast<c4_HandlerSeq*>(v.Sequence());
  ASSERT_NE(nullptr, seq);
  c4_Handler* h = CreateFormatHandler(c4_Property('Q', "q"), *seq);
  EXPECT_EQ('I', h->Property().Type());
  h->InsertValues(0, c4_Bytes(), 2);
  int32_t x = 123456;
  h->SetValue(1, c4_Bytes(&x, 4));
  int n = 0;
  int32_t got;
  std::memcpy(&got, h->GetValue(1, &n), 4);
  EXPECT_EQ(4, n);
  EXPECT_EQ(x, got);
  delete h;
}

// --- older datafiles ---------------------------------------------------------

// An older-style datafile: a header whose fourth byte is 0x80 and whose last
// four bytes give (little-endian) the position of one sequential walk.
class LegacyDatafile {
 public:
  LegacyDatafile() : _image({'J', 'L', 0x1A, 0x80, 0, 0, 0, 0}) {}

  // Adds column bytes and the walk numbers of their location.
  void Column(const Bytes& bytes) {
    int32_t at = Place(bytes);
    Number((int32_t)bytes.size());
    if (!bytes.empty()) Number(at);
  }
  // Adds bytes that the walk does not locate.
  int32_t Place(const Bytes& bytes) {
    int32_t at = (int32_t)_image.size();
    _image.insert(_image.end(), bytes.begin(), bytes.end());
    return at;
  }
  void Number(int32_t v) {
    uint8_t buf[8];
    uint8_t* p = buf;
    c4_Column::EncodeNumber(p, v);
    _walk.insert(_walk.end(), buf, p);
  }
  Bytes Finish(const std::string& description) {
    Bytes image = _image;
    uint32_t at = (uint32_t)image.size();
    for (int k = 0; k < 4; ++k) image[4 + k] = (uint8_t)(at >> (8 * k));
    Bytes head;
    uint8_t buf[16];
    uint8_t* p = buf;
    c4_Column::EncodeNumber(p, 0);
    c4_Column::EncodeNumber(p, (int32_t)description.size());
    image.insert(image.end(), buf, p);
    image.insert(image.end(), description.begin(), description.end());
    image.insert(image.end(), _walk.begin(), _walk.end());
    image.resize(image.size() + 16, 0);  // room for the reader's look-ahead
    return image;
  }

 private:
  Bytes _image;
  Bytes _walk;
};

TEST(FormatTest, OlderDatafilesOfEveryByteLayout) {
  c4_BytesProp pC("c"), pM("m");
  c4_IntProp pX("x");
  LegacyDatafile f;
  f.Number(3);                           // rows of t
  f.Column({'a', 'b', 0, 0, 'c', 'd'});  // s: NUL-ended texts
  f.Column({'x', 'y', 'z', '1', '2'});   // b: data, then sizes
  f.Column({3, 0, 2});
  f.Column({3, 2, 1});  // c: sizes, then data
  f.Column({'a', 'b', 'c', 'd', 'e', 'f'});
  Bytes memo = {'m', 'e', 'm', 'o'};
  f.Column({0, 4, 0});                                              // m: sizes per row
  int32_t memoAt = 8 + 6 + 5 + 3 + 3 + 6 + 3 + 6;                   // after the positions column
  f.Column({0, 0, (uint8_t)memoAt, (uint8_t)(memoAt >> 8), 0, 0});  // 16-bit positions
  EXPECT_EQ(memoAt, f.Place(memo));
  f.Number(0);       // v: row 0 has no subview
  f.Number(2);       //    row 1 has two rows
  f.Column({7, 9});  //      x
  f.Number(0);       //    row 2 none
  Bytes image = f.Finish("t[s:S,b:B,c:B,m:M,v[x:I]]");
  ImageStrategy strategy(image);
  c4_Storage st(strategy, false, 0);
  EXPECT_FALSE(st.IsDamaged());
  c4_View t = st.View("t");
  ASSERT_EQ(3, t.GetSize());
  const char* texts[] = {"ab", "", "cd"};
  const char* b[] = {"xyz", "", "12"};
  const char* c[] = {"abc", "de", "f"};
  const char* m[] = {"", "memo", ""};
  for (int r = 0; r < 3; ++r) {
    EXPECT_STREQ(texts[r], (const char*)pS(t[r])) << r;
    EXPECT_EQ(b[r], BytesOf(pB(t[r]))) << r;
    EXPECT_EQ(c[r], BytesOf(pC(t[r]))) << r;
    EXPECT_EQ(m[r], BytesOf(pM(t[r]))) << r;
  }
  c4_View sub = pV(t[1]);
  ASSERT_EQ(2, sub.GetSize());
  EXPECT_EQ(9, (int32_t)pX(sub[1]));
  EXPECT_EQ(0, c4_View(pV(t[0])).GetSize());
}

TEST(FormatTest, OlderDatafilesThatDoNotAddUp) {
  struct Case {
    const char* what;
    std::string description;
    std::function<void(LegacyDatafile&)> walk;
    std::string first;  // what row 0 of the first property reads afterwards
  };
  const std::vector<Case> cases = {
      {"more texts than rows", "t[s:S]",
       [](LegacyDatafile& f) {
         f.Number(1);
         f.Column({'a', 0, 'b', 0});
       },
       "a"},
      {"sizes that fit neither order", "t[b:B]",
       [](LegacyDatafile& f) {
         f.Number(2);
         f.Column({'a', 'b', 'c'});
         f.Column({5, 5});
       },
       ""},
      {"negative subview rows", "t[v[x:I]]",
       [](LegacyDatafile& f) {
         f.Number(1);
         f.Number(-2);
       },
       ""},
      {"walk ends early", "t[b:B,s:S]", [](LegacyDatafile& f) { f.Number(4); }, ""},
  };
  for (const Case& c : cases) {
    LegacyDatafile f;
    c.walk(f);
    ImageStrategy strategy(f.Finish(c.description));
    c4_Storage st(strategy, false, 0);
    c4_View t = st.View("t");
    std::string first;
    if (t.GetSize() > 0 && t.NumProperties() > 0) {
      c4_Bytes cell;
      t.GetCellAt(0, 0, cell);
      if (t.PropertyAt(0).Type() != 'V')
        first.assign((const char*)cell.Contents(), cell.Size() > 0 && t.PropertyAt(0).Type() == 'S'
                                                       ? (size_t)cell.Size() - 1
                                                       : (size_t)cell.Size());
    }
    EXPECT_TRUE(st.IsDamaged()) << c.what;
    EXPECT_EQ(c.first, first) << c.what;
  }
}

// Every row of a subview column takes a number of its own from the walk, so
// a walk that runs out cannot leave a view with more such rows than the
// datafile has bytes: a few bytes would otherwise make a million subviews
// for every reader (or copy) to build.
TEST(FormatTest, OlderWalksBackEverySubviewRow) {
  for (const char* description : {"t[k[^]]", "t[x:I,k[y:I]]"}) {
    LegacyDatafile f;
    f.Number(1000000);  // rows of t, each with a subview cell
    f.Number(2);        // row 0's subview
    Bytes image = f.Finish(description);
    ImageStrategy strategy(image);
    c4_Storage st(strategy, false, 0);
    c4_View t = st.View("t");
    EXPECT_LE(t.GetSize(), (int)image.size()) << description;
    EXPECT_TRUE(st.IsDamaged()) << description;
  }
}

// --- damaged datafiles -----------------------------------------------------

// Builds a datafile by hand: columns from position 8 on, then the root walk,
// the skip mark and the commit mark.
class Datafile {
 public:
  Datafile() : _image(8, 0) {}

  int32_t Add(const Bytes& column) {
    int32_t at = (int32_t)_image.size();
    _image.insert(_image.end(), column.begin(), column.end());
    return at;
  }

  // The walk numbers of one location.
  static Bytes Loc(int32_t size, int32_t position) {
    Bytes out = Num(size);
    if (size > 0) {
      Bytes p = Num(position);
      out.insert(out.end(), p.begin(), p.end());
    }
    return out;
  }
  Bytes LocOf(const Bytes& column) { return Loc((int32_t)column.size(), Add(column)); }

  static Bytes Num(int32_t v) {
    uint8_t buf[8];
    uint8_t* p = buf;
    c4_Column::EncodeNumber(p, v);
    return Bytes(buf, p);
  }

  // A root with the one top-level view `description`, whose sub-walk is
  // `view`.
  Bytes Finish(const std::string& description, const Bytes& view) {
    Bytes root = Num(0);
    Append(root, Num((int32_t)description.size()));
    root.insert(root.end(), description.begin(), description.end());
    Append(root, Num(1));
    Append(root, LocOf(view));
    int32_t rootPos = Add(root);
    int32_t end = (int32_t)_image.size() + 16;
    const uint8_t header[8] = {'J', 'L', 0x1A, 0, Be(end, 24), Be(end, 16), Be(end, 8), Be(end, 0)};
    std::memcpy(_image.data(), header, 8);
    int32_t skipAt = end - 16;
    Bytes marks = {0x80,
                   0,
                   0,
                   0,
                   Be(skipAt, 24),
                   Be(skipAt, 16),
                   Be(skipAt, 8),
                   Be(skipAt, 0),
                   0x80,
                   Be((int32_t)root.size(), 16),
                   Be((int32_t)root.size(), 8),
                   Be((int32_t)root.size(), 0),
                   Be(rootPos, 24),
                   Be(rootPos, 16),
                   Be(rootPos, 8),
                   Be(rootPos, 0)};
    Append(_image, marks);
    return _image;
  }

  static void Append(Bytes& to, const Bytes& more) {
    to.insert(to.end(), more.begin(), more.end());
  }

 private:
  static uint8_t Be(int32_t v, int shift) { return (uint8_t)((uint32_t)v >> shift); }
  Bytes _image;
};

// The sub-walk of a view: prefix 0, the row count, then field entries.
Bytes ViewWalk(int32_t rows, const Bytes& entries) {
  Bytes w = Datafile::Num(0);
  Datafile::Append(w, Datafile::Num(rows));
  Datafile::Append(w, entries);
  return w;
}

TEST(FormatDamageTest, AWellFormedHandMadeDatafileLoads) {
  Datafile f;
  Bytes entries = f.LocOf({5, 6, 7});                         // i:I, three 8-bit rows
  Datafile::Append(entries, f.LocOf({'a', 0, 'b', 'c', 0}));  // s:S data
  Datafile::Append(entries, f.LocOf({2, 0, 3}));              // sizes: 8-bit 2, 0, 3
  Datafile::Append(entries, Datafile::Num(0));                // no memos
  ImageStrategy strategy(f.Finish("t[i:I,s:S]", ViewWalk(3, entries)));
  c4_Storage st(strategy, false, 0);
  EXPECT_FALSE(st.IsDamaged());
  c4_View t = st.View("t");
  ASSERT_EQ(3, t.GetSize());
  EXPECT_EQ(6, (int32_t)pI(t[1]));
  EXPECT_STREQ("a", (const char*)pS(t[0]));
  EXPECT_STREQ("", (const char*)pS(t[1]));
  EXPECT_STREQ("bc", (const char*)pS(t[2]));
}

// Each case loads without reading outside the image (ASan checks that), is
// reported as damaged, and leaves the view empty or its cells safe to read.
TEST(FormatDamageTest, DamagedWalksAreReportedAndLeftEmpty) {
  struct Case {
    const char* what;
    std::string description;
    std::function<Bytes(Datafile&)> view;
  };
  const std::vector<Case> cases = {
      {"truncated walk", "t[i:I]",
       [](Datafile&) {
         return Bytes({0x80, 0x83, 0x03});
       }},  // size, no end
      {"width that fits no entry", "t[i:I]",
       [](Datafile& f) {
         return ViewWalk(3, f.LocOf({1, 2, 3, 4, 5, 6, 7}));
       }},
      {"sizes that do not add up", "t[b:B]",
       [](Datafile& f) {
         Bytes e = f.LocOf({'x', 'y', 'z'});
         Datafile::Append(e, f.LocOf({1, 1}));  // 2 rows of 8 bits: 2 bytes
         Datafile::Append(e, Datafile::Num(0));
         return ViewWalk(2, e);
       }},
      {"negative sizes", "t[b:B]",
       [](Datafile& f) {
         Bytes e = f.LocOf({'x', 'y', 'z'});
         Datafile::Append(e, f.LocOf({0xFF, 4}));  // -1 and 4
         Datafile::Append(e, Datafile::Num(0));
         return ViewWalk(2, e);
       }},
      {"memo row past the row count", "t[b:B]",
       [](Datafile& f) {
         Bytes memo = Datafile::Num(5);
         Datafile::Append(memo, f.LocOf({'m', 'e', 'm', 'o'}));
         Bytes e = Datafile::Loc(0, 0);
         Datafile::Append(e, f.LocOf(memo));
         return ViewWalk(2, e);
       }},
      {"negative memo skip", "t[b:B]",
       [](Datafile& f) {
         Bytes memo = Datafile::Num(1);
         Datafile::Append(memo, f.LocOf({'a'}));
         Datafile::Append(memo, Datafile::Num(-1));
         Datafile::Append(memo, f.LocOf({'b'}));
         Bytes e = Datafile::Loc(0, 0);
         Datafile::Append(e, f.LocOf(memo));
         return ViewWalk(3, e);
       }},
      {"memo walk cut short", "t[b:B]",
       [](Datafile& f) {
         Bytes memo = Datafile::Num(0);
         memo.push_back(0x05);  // a size without its last byte
         Bytes e = Datafile::Loc(0, 0);
         Datafile::Append(e, f.LocOf(memo));
         return ViewWalk(2, e);
       }},
      {"negative row count", "t[i:I]", [](Datafile&) { return ViewWalk(-3, Datafile::Loc(0, 0)); }},
      {"column past the end", "t[i:I]",
       [](Datafile&) { return ViewWalk(4, Datafile::Loc(4, 100000)); }},
      {"negative column size", "t[i:I]", [](Datafile&) { return ViewWalk(2, Datafile::Num(-4)); }},
      {"fewer subview bytes than rows", "t[v[x:I]]",
       [](Datafile& f) {
         return ViewWalk(3, f.LocOf({0x80, 0x80, 0x80, 0x80}));
       }},
      {"many rows behind a refused subview location", "t[v[x:I]]",
       [](Datafile&) { return ViewWalk(1000000000, Datafile::Loc(2000000000, 100)); }},
  };
  for (const Case& c : cases) {
    Datafile f;
    Bytes view = c.view(f);
    Bytes image = f.Finish(c.description, view);
    for (bool mapped : {true, false}) {
      ImageStrategy strategy(image, mapped);
      c4_Storage st(strategy, false, 0);
      c4_View t = st.View("t");
      for (int r = 0; r < t.GetSize(); ++r)
        for (int col = 0; col < t.NumProperties(); ++col) {
          c4_Bytes cell;
          t.GetCellAt(r, col, cell);
        }
      EXPECT_TRUE(st.IsDamaged()) << c.what << (mapped ? " (mapped)" : "");
    }
  }
}

// Texts of a view just loaded are read in passes from their sizes, before
// any offsets are built. Sizes that do not add up make a pass hand out
// nothing past the data (the rest of its rows read empty), and the next use
// of the column finds the damage as a load would.
TEST(FormatDamageTest, TextsReadInPassesStopWhereSizesDoNotAddUp) {
  struct Case {
    const char* what;
    Bytes sizes;
  };
  const Case cases[] = {
      {"past the data", {1, 5, 1}},
      {"short of the data", {1, 1, 0}},
      {"negative", {1, 0xFF, 1}},
  };
  for (const Case& c : cases) {
    for (bool mapped : {true, false}) {
      Datafile f;
      Bytes e = f.LocOf({'x', 'y', 'z', 0});
      Datafile::Append(e, f.LocOf(c.sizes));
      Datafile::Append(e, Datafile::Num(0));
      ImageStrategy strategy(f.Finish("t[b:B]", ViewWalk(3, e)), mapped);
      c4_Storage st(strategy, false, 0);
      c4_View t = st.View("t");
      ASSERT_EQ(3, t.GetSize());
      c4_CellReader reader(*t.Sequence(), 0);
      const uint8_t* texts[3];
      int lengths[3];
      reader.Texts(0, 3, texts, lengths);
      int total = 0;
      for (int k = 0; k < 3; ++k) {
        ASSERT_GE(lengths[k], 0) << c.what;
        // Only the data's own bytes.
        for (int i = 0; i < lengths[k]; ++i)
          ASSERT_TRUE(memchr("xyz", texts[k][i], 4) != nullptr) << c.what;
        total += lengths[k];
      }
      EXPECT_LE(total, 4) << c.what;
      c4_Bytes cell;
      t.GetCellAt(0, 0, cell);
      EXPECT_TRUE(st.IsDamaged()) << c.what << (mapped ? " (mapped)" : "");
      EXPECT_EQ(0, cell.Size()) << c.what;
    }
  }
}

// A column whose location lies outside the datafile stays empty, and the
// rest of the walk is still read in step (a refused data column of a byte
// property is still followed by its sizes).
TEST(FormatDamageTest, RefusedLocationsKeepTheWalkInStep) {
  Datafile f;
  Bytes e = Datafile::Loc(5, 100000);  // b: data outside the file
  Datafile::Append(e, f.LocOf({2, 3}));
  Datafile::Append(e, Datafile::Num(0));
  Datafile::Append(e, f.LocOf({11, 12}));  // i
  ImageStrategy strategy(f.Finish("t[b:B,i:I]", ViewWalk(2, e)));
  c4_Storage st(strategy, false, 0);
  c4_View t = st.View("t");
  ASSERT_EQ(2, t.GetSize());
  EXPECT_EQ(12, (int32_t)pI(t[1]));
  EXPECT_EQ("", BytesOf(pB(t[0])));
  EXPECT_TRUE(st.IsDamaged());
}

// A view of empty values needs no bytes per row, on file or in memory.
TEST(FormatDamageTest, ManyEmptyRowsCostNothingToLoad) {
  Datafile f;
  Bytes e = Datafile::Loc(0, 0);             // i: all zero
  Datafile::Append(e, Datafile::Loc(0, 0));  // s: no data, no memos
  Datafile::Append(e, Datafile::Loc(0, 0));
  Datafile::Append(e, Datafile::Loc(0, 0));  // b
  Datafile::Append(e, Datafile::Loc(0, 0));
  ImageStrategy strategy(f.Finish("t[i:I,s:S,b:B]", ViewWalk(10000000, e)));
  c4_Storage st(strategy, false, 0);
  c4_View t = st.View("t");
  ASSERT_EQ(10000000, t.GetSize());
  EXPECT_EQ(0, (int32_t)pI(t[9999999]));
  EXPECT_STREQ("", (const char*)pS(t[1234567]));
  EXPECT_EQ("", BytesOf(pB(t[9999999])));
  EXPECT_FALSE(st.IsDamaged());
}

// Locations that share bytes cannot make a walk describe more than the
// datafile holds. Sub-walks that each point at the same sub-walks again
// would describe ten rows per level down to the nesting limit; memo walks
// shared by many columns would make their memos once per column.
TEST(FormatDamageTest, SharedBytesAreNotReadTwice) {
  const int kRows = 10;
  c4_ViewProp pK("k");
  {
    // The first column added lies at 8: every sub-walk says kRows rows
    // whose subview column is these same sub-walks.
    Datafile f;
    const int32_t shared = 4 * kRows;
    Bytes subwalks;
    for (int r = 0; r < kRows; ++r)
      Datafile::Append(subwalks, ViewWalk(kRows, Datafile::Loc(shared, 8)));
    ASSERT_EQ(shared, (int32_t)subwalks.size());
    ASSERT_EQ(8, f.Add(subwalks));
    Bytes image = f.Finish("t[k[^]]", ViewWalk(kRows, Datafile::Loc(shared, 8)));
    ImageStrategy strategy(image);
    c4_Storage st(strategy, false, 0);
    int64_t rows = 0;
    c4_View level = st.View("t");
    for (int depth = 0; depth < 50 && level.GetSize() > 0; ++depth) {
      rows += level.GetSize();
      level = pK(level[0]);
    }
    EXPECT_LE(rows, (int64_t)image.size());
    EXPECT_TRUE(st.IsDamaged());
  }
  {
    Datafile f;
    const int32_t memoAt = f.Add({'m'});
    Bytes memos;
    for (int r = 0; r < 100; ++r) {
      Datafile::Append(memos, Datafile::Num(0));
      Datafile::Append(memos, Datafile::Loc(1, memoAt));
    }
    const Bytes memoWalk = f.LocOf(memos);
    Bytes e;
    for (int c = 0; c < 3; ++c) {
      Datafile::Append(e, Datafile::Loc(0, 0));  // no inline data
      Datafile::Append(e, memoWalk);
    }
    ImageStrategy strategy(f.Finish("t[a:B,b:B,c:B]", ViewWalk(100, e)));
    c4_Storage st(strategy, false, 0);
    EXPECT_EQ(100, st.View("t").GetSize());
    EXPECT_TRUE(st.IsDamaged());
  }
}

// Sub-walks of subviews are parsed on first use; damage found then is
// reported just the same, and the rows after it are empty.
TEST(FormatDamageTest, DamagedSubviewWalksFoundLater) {
  struct Case {
    const char* what;
    Bytes subwalks;
  };
  c4_IntProp pX("x");
  Datafile probe;
  const Case cases[] = {
      {"truncated", {0x80, 0x82, 0x82, 0x01}},
      {"row count past the bytes", {0x80, 0x80, 0x80, 0x84, 0x81}},
      {"second row cut short", {0x80, 0x80, 0x00, 0x00}},
  };
  for (const Case& c : cases) {
    Datafile f;
    Bytes e = f.LocOf(c.subwalks);
    Bytes image = f.Finish("t[v[x:I]]", ViewWalk(2, e));
    ImageStrategy strategy(image);
    c4_Storage st(strategy, false, 0);
    EXPECT_FALSE(st.IsDamaged()) << c.what << ": nothing parsed yet";
    c4_View t = st.View("t");
    ASSERT_EQ(2, t.GetSize()) << c.what;
    for (int r = 0; r < 2; ++r) {
      c4_View sub = pV(t[r]);
      for (int k = 0; k < sub.GetSize(); ++k) (void)(int32_t)pX(sub[k]);
    }
    EXPECT_TRUE(st.IsDamaged()) << c.what;
  }
}

}  // namespace
