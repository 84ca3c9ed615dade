// SiasStrategy: reading and writing one bytes cell as a medium, the image
// borrowed from the outer storage's map, commits of the outer storage while
// the strategy is alive, rows and properties that go away, and a storage
// carried inside a cell.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "binding/sias_strategy.h"
#include "engine/storage.h"
#include "engine/strategy.h"
#include "engine/view.h"

namespace {

using vnbind::SiasStrategy;

c4_BytesProp pData("data");
c4_IntProp pNum("num");
c4_ViewProp pSub("sub");

struct TempFile {
  std::string path;
  explicit TempFile(const char* tag) {
    path = std::string(tag) + "-" + std::to_string(getpid()) + ".db";
    unlink(path.c_str());
  }
  ~TempFile() { unlink(path.c_str()); }
};

std::string Pattern(int n, int salt = 0) {
  std::string s((size_t)n, 0);
  for (int i = 0; i < n; ++i) s[(size_t)i] = (char)((i * 7 + salt + i / 251) & 0xff);
  return s;
}

std::string ValueOf(const c4_View& v, int row) {
  c4_Bytes b = pData(v[row]);
  return std::string((const char*)b.Contents(), (size_t)b.Size());
}

void SetValue(const c4_View& v, int row, const std::string& s) {
  pData(v[row]) = c4_Bytes(s.data(), (int)s.size());
}

std::string ReadAll(SiasStrategy& s, int chunk) {
  std::string out;
  std::vector<char> buf((size_t)chunk);
  s.SetPosition(0);
  for (;;) {
    int n = s.ReadAt(-1, buf.data(), chunk);
    if (n <= 0) break;
    out.append(buf.data(), (size_t)n);
  }
  return out;
}

// A committed datafile whose view v holds rows with the given values.
void MakeFile(const std::string& path, const std::vector<std::string>& values) {
  c4_Storage st(path.c_str(), 1);
  st.SetLayout("v[data:B,num:I,sub[x:I]]");
  c4_View v = st.View("v");
  v.SetSize((int)values.size());
  for (size_t i = 0; i < values.size(); ++i) SetValue(v, (int)i, values[i]);
  ASSERT_TRUE(st.Commit());
}

TEST(SiasStrategy, WriteBeyondEndOfEmptyCellGrowsExactly) {
  c4_Storage st;
  c4_View v = st.ViewByDescription("v[data:B]");
  v.SetSize(1);
  SiasStrategy s(st, v, pData, 0);
  s.WriteAt(5, "0123456789", 10);
  EXPECT_EQ(0, s._failure);
  EXPECT_EQ(15, s.Position());
  EXPECT_EQ(std::string(5, '\0') + "0123456789", ValueOf(v, 0));
  EXPECT_EQ(15, s.StoreSize());
}

TEST(SiasStrategy, ReadsStopAtTheEnd) {
  c4_Storage st;
  c4_View v = st.ViewByDescription("v[data:B]");
  v.SetSize(1);
  const std::string value = Pattern(95);
  SetValue(v, 0, value);
  SiasStrategy s(st, v, pData, 0);

  char buf[100];
  EXPECT_EQ(5, s.ReadAt(90, buf, 100));
  EXPECT_EQ(value.substr(90), std::string(buf, 5));
  EXPECT_EQ(95, s.Position());
  EXPECT_EQ(0, s.ReadAt(-1, buf, 100));

  s.SetPosition(1000);
  EXPECT_EQ(0, s.ReadAt(-1, buf, 10));
  EXPECT_EQ(1000, s.Position());
  EXPECT_EQ(-1, s.ReadAt(-2, buf, 10));

  // -1 continues where the last read ended.
  EXPECT_EQ(3, s.ReadAt(10, buf, 3));
  EXPECT_EQ(3, s.ReadAt(-1, buf + 3, 3));
  EXPECT_EQ(value.substr(10, 6), std::string(buf, 6));
}

TEST(SiasStrategy, OverwriteInsideAndAcrossTheEnd) {
  c4_Storage st;
  c4_View v = st.ViewByDescription("v[data:B]");
  v.SetSize(1);
  SetValue(v, 0, "abcdefgh");
  SiasStrategy s(st, v, pData, 0);
  s.WriteAt(2, "XY", 2);
  EXPECT_EQ("abXYefgh", ValueOf(v, 0));
  s.WriteAt(-1, "1234567", 7);
  EXPECT_EQ("abXY1234567", ValueOf(v, 0));
  EXPECT_EQ(11, s.Position());
  // Writing nothing past the end changes nothing.
  s.WriteAt(50, "", 0);
  EXPECT_EQ(11, s.CellSize());
  EXPECT_EQ(0, s._failure);
}

TEST(SiasStrategy, SyncGrowsButNeverCuts) {
  c4_Storage st;
  c4_View v = st.ViewByDescription("v[data:B]");
  v.SetSize(1);
  SetValue(v, 0, "abc");
  SiasStrategy s(st, v, pData, 0);
  s.Sync(10);
  EXPECT_EQ(std::string("abc") + std::string(7, '\0'), ValueOf(v, 0));
  s.Sync(4);
  s.Sync(0);
  EXPECT_EQ(10, s.CellSize());
  EXPECT_EQ(0, s._failure);
}

TEST(SiasStrategy, MissingRowsAndUnsuitableCellsAreRefused) {
  c4_Storage st;
  c4_View v = st.ViewByDescription("v[data:B,num:I,sub[x:I]]");
  v.SetSize(2);
  SetValue(v, 1, "second");
  pNum(v[1]) = 0x01020304;
  c4_View sub = pSub(v[1]);
  sub.SetSize(3);

  char buf[16];
  SiasStrategy beyond(st, v, pData, 5);
  EXPECT_EQ(0, beyond.ReadAt(0, buf, sizeof buf));
  beyond.WriteAt(0, "x", 1);
  EXPECT_EQ(1, beyond._failure);
  EXPECT_FALSE(beyond.Truncate());
  EXPECT_EQ(2, v.GetSize());

  // A number reads as its bytes but cannot be rewritten as bytes.
  SiasStrategy num(st, v, pNum, 1);
  EXPECT_TRUE(num.CellReadable());
  EXPECT_EQ(4, num.ReadAt(0, buf, sizeof buf));
  num.WriteAt(0, "abcdefgh", 8);
  EXPECT_EQ(1, num._failure);
  EXPECT_EQ(0x01020304, (int)pNum(v[1]));

  // A subview cell holds no bytes at all.
  SiasStrategy view(st, v, pSub, 1);
  EXPECT_FALSE(view.CellReadable());
  EXPECT_EQ(0, view.ReadAt(0, buf, sizeof buf));
  view.WriteAt(0, "abcdefgh", 8);
  EXPECT_EQ(1, view._failure);
  EXPECT_EQ(3, pSub(v[1]).operator c4_View().GetSize());

  // A property the view does not have reads as empty and is not added.
  c4_BytesProp pOther("other");
  SiasStrategy other(st, v, pOther, 1);
  EXPECT_EQ(0, other.ReadAt(0, buf, sizeof buf));
  other.WriteAt(0, "x", 1);
  EXPECT_EQ(1, other._failure);
  EXPECT_LT(v.FindProperty(pOther.GetId()), 0);

  // The row goes away while the strategy is open.
  SiasStrategy gone(st, v, pData, 1);
  EXPECT_EQ(6, gone.CellSize());
  v.RemoveAt(0, 2);
  EXPECT_EQ(0, gone.ReadAt(0, buf, sizeof buf));
  gone.WriteAt(0, "x", 1);
  EXPECT_EQ(1, gone._failure);
}

TEST(SiasStrategy, PositionsNearTheLimitFailCleanly) {
  c4_Storage st;
  c4_View v = st.ViewByDescription("v[data:B]");
  v.SetSize(1);
  SetValue(v, 0, "abc");
  SiasStrategy s(st, v, pData, 0);
  s.SetPosition(0x7ffffffe);
  s.WriteAt(-1, "xyz", 3);
  EXPECT_EQ(1, s._failure);
  EXPECT_EQ(3, s.CellSize());
  s.WriteAt(-7, "xyz", 3);
  EXPECT_EQ(2, s._failure);
  char buf[4];
  EXPECT_EQ(0, s.ReadAt(0x7fffffff, buf, 4));
}

TEST(SiasStrategy, BorrowsTheImageOnlyForAValueInOnePieceOfTheMap) {
  TempFile file("sias-borrow");
  const std::string big = Pattern(50000);
  MakeFile(file.path, {big, "tiny"});

  c4_Storage st(file.path.c_str(), 0);
  c4_View v = st.View("v");
  const c4_Strategy& outer = st.Strategy();
  ASSERT_NE(nullptr, outer._mapStart);

  SiasStrategy s(st, v, pData, 0);
  ASSERT_NE(nullptr, s._mapStart);
  EXPECT_EQ(50000, s._mapLength);
  EXPECT_GE(s._mapStart, outer._mapStart);
  EXPECT_LE(s._mapStart + s._mapLength, outer._mapStart + outer._mapLength);
  EXPECT_EQ(0, memcmp(s._mapStart, big.data(), big.size()));
  EXPECT_EQ(big, ReadAll(s, 4096));
  s.Remap();
  EXPECT_EQ(nullptr, s._mapStart);
  EXPECT_EQ(0, s._mapLength);
  EXPECT_EQ(big, ReadAll(s, 777));

  // An in-memory storage has no map to borrow from.
  c4_Storage mem;
  c4_View mv = mem.ViewByDescription("v[data:B]");
  mv.SetSize(1);
  SetValue(mv, 0, big);
  SiasStrategy m(mem, mv, pData, 0);
  EXPECT_EQ(nullptr, m._mapStart);
  EXPECT_EQ(big, ReadAll(m, 4096));
}

TEST(SiasStrategy, ReadsSeeWritesEvenWithABorrowedImage) {
  TempFile file("sias-write");
  const std::string big = Pattern(30000);
  MakeFile(file.path, {big});

  c4_Storage st(file.path.c_str(), 1);
  c4_View v = st.View("v");
  SiasStrategy s(st, v, pData, 0);
  ASSERT_NE(nullptr, s._mapStart);
  s.WriteAt(100, "CHANGED", 7);
  std::string expect = big;
  expect.replace(100, 7, "CHANGED");
  EXPECT_EQ(expect, ReadAll(s, 4096));
  // A change made beside the strategy is seen as well.
  SetValue(v, 0, "short");
  EXPECT_EQ("short", ReadAll(s, 4096));
}

// The outer storage commits (growing and remapping its file) while a
// strategy on one of its cells is half-way through reading: the rest still
// comes out right, and nothing reads the unmapped image.
TEST(SiasStrategy, OuterCommitsWhileReading) {
  TempFile file("sias-commit");
  const std::string big = Pattern(200000, 3);
  MakeFile(file.path, {big, "x"});

  c4_Storage st(file.path.c_str(), 1);
  c4_View v = st.View("v");
  SiasStrategy s(st, v, pData, 0);
  ASSERT_NE(nullptr, s._mapStart);
  const uint8_t* oldMap = st.Strategy()._mapStart;

  std::vector<char> buf(70000);
  ASSERT_EQ(70000, s.ReadAt(0, buf.data(), 70000));
  std::string got(buf.data(), 70000);

  for (int round = 0; round < 3; ++round) {
    SetValue(v, 1, Pattern(300000 + round * 1000, round));
    ASSERT_TRUE(st.Commit());
    int n = s.ReadAt(-1, buf.data(), 10000);
    ASSERT_EQ(10000, n);
    got.append(buf.data(), (size_t)n);
  }
  EXPECT_NE(oldMap, st.Strategy()._mapStart);
  got += ReadAll(s, 4096).substr(got.size());
  EXPECT_EQ(big, got);

  // The cell itself changed and committed: the strategy follows it.
  s.WriteAt(0, "HEAD", 4);
  ASSERT_TRUE(st.Commit());
  SetValue(v, 1, Pattern(500000));
  ASSERT_TRUE(st.Commit());
  std::string expect = big;
  expect.replace(0, 4, "HEAD");
  EXPECT_EQ(expect, ReadAll(s, 65536));
}

TEST(SiasStrategy, TwoStrategiesOnOneCellKeepTheirOwnPositions) {
  c4_Storage st;
  c4_View v = st.ViewByDescription("v[data:B]");
  v.SetSize(1);
  const std::string value = Pattern(20000);
  SetValue(v, 0, value);
  SiasStrategy a(st, v, pData, 0);
  SiasStrategy b(st, v, pData, 0);
  std::string ga, gb;
  char buf[3000];
  for (;;) {
    int na = a.ReadAt(-1, buf, 3000);
    ga.append(buf, (size_t)(na > 0 ? na : 0));
    int nb = b.ReadAt(-1, buf, 1234);
    gb.append(buf, (size_t)(nb > 0 ? nb : 0));
    if (na <= 0 && nb <= 0) break;
  }
  EXPECT_EQ(value, ga);
  EXPECT_EQ(value, gb);
}

// The strategy keeps the cell's engine objects alive: the callers' storage
// and view handles may go first.
TEST(SiasStrategy, OutlivesTheCallersHandles) {
  SiasStrategy* s;
  {
    c4_Storage st;
    c4_View v = st.ViewByDescription("v[data:B]");
    v.SetSize(1);
    SetValue(v, 0, "kept");
    s = new SiasStrategy(st, v, pData, 0);
  }
  EXPECT_EQ("kept", ReadAll(*s, 16));
  s->WriteAt(-1, "!", 1);
  EXPECT_EQ("kept!", ReadAll(*s, 16));
  delete s;
}

// A memory stream, to make a datafile image.
class MemStream : public c4_Stream {
 public:
  int ReadBlock(void*, int) override { return 0; }
  bool WriteBlock(const void* buffer, int length) override {
    data.append((const char*)buffer, (size_t)length);
    return true;
  }
  std::string data;
};

std::string InnerImage() {
  c4_Storage inner;
  inner.SetLayout("w[name:S,blob:B]");
  c4_View w = inner.View("w");
  w.SetSize(3);
  c4_StringProp pName("name");
  c4_BytesProp pBlob("blob");
  for (int r = 0; r < 3; ++r) {
    std::string name = "row" + std::to_string(r);
    pName(w[r]) = name.c_str();
    std::string blob = Pattern(r == 1 ? 20000 : 50 + r, r);
    pBlob(w[r]) = c4_Bytes(blob.data(), (int)blob.size());
  }
  MemStream out;
  EXPECT_TRUE(inner.SaveToStream(&out));
  return out.data;
}

void ExpectInner(c4_Storage& inner) {
  c4_View w = inner.View("w");
  ASSERT_EQ(3, w.GetSize());
  c4_StringProp pName("name");
  c4_BytesProp pBlob("blob");
  for (int r = 0; r < 3; ++r) {
    EXPECT_EQ("row" + std::to_string(r), std::string((const char*)pName(w[r])));
    c4_Bytes b = pBlob(w[r]);
    EXPECT_EQ(Pattern(r == 1 ? 20000 : 50 + r, r),
              std::string((const char*)b.Contents(), (size_t)b.Size()));
  }
}

// A datafile kept in a cell opens as a storage of its own: from the outer
// map when the outer storage is a mapped file, through reads of the cell
// otherwise.
TEST(SiasStrategy, CarriesAStorageInsideACell) {
  const std::string image = InnerImage();
  ASSERT_GT(image.size(), 20000u);

  c4_Storage mem;
  c4_View mv = mem.ViewByDescription("v[data:B]");
  mv.SetSize(1);
  {
    SiasStrategy writer(mem, mv, pData, 0);
    for (size_t at = 0; at < image.size(); at += 1000) {
      size_t n = image.size() - at < 1000 ? image.size() - at : 1000;
      writer.WriteAt(-1, image.data() + at, (int)n);
    }
    EXPECT_EQ(0, writer._failure);
  }
  EXPECT_EQ(image, ValueOf(mv, 0));
  {
    SiasStrategy s(mem, mv, pData, 0);
    EXPECT_EQ(nullptr, s._mapStart);
    c4_Storage inner(s, false, 0);
    ExpectInner(inner);
  }

  TempFile file("sias-carry");
  MakeFile(file.path, {"lead", image});
  c4_Storage st(file.path.c_str(), 0);
  c4_View v = st.View("v");
  SiasStrategy s(st, v, pData, 1);
  ASSERT_NE(nullptr, s._mapStart);
  c4_Storage inner(s, false, 0);
  ExpectInner(inner);
}

}  // namespace
