// The datafile format and commit: byte-exact layout, loading from files and
// from inside other files, reuse of free space, extend mode, stream save and
// load, the other byte order, older-style datafiles, rollback, the 32-bit
// limit, and damaged datafiles.

#include "engine/persist.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>

#include "engine/handler.h"
#include "engine/marks.h"
#include "engine/storage.h"
#include "engine/strategy.h"
#include "engine/view.h"
#include "tests/fault_strategy.h"
#include "tests/persist_support.h"

namespace {

c4_IntProp pI("i");
c4_StringProp pS("s");
c4_BytesProp pB("b");
c4_ViewProp pSub("sub");

// A storage with every kind of column: ints of several widths, longs,
// floats, doubles, texts, small and memo byte values, and nested subviews.
void FillMixed(c4_Storage& st, int rows, int salt = 0) {
  st.SetLayout("v[i:I,l:L,f:F,d:D,s:S,b:B,sub[j:I,t:S]],w[k:I]");
  c4_View v = st.View("v");
  v.SetSize(rows);
  c4_LongProp pL("l");
  c4_FloatProp pF("f");
  c4_DoubleProp pD("d");
  c4_IntProp pJ("j");
  c4_StringProp pT("t");
  for (int r = 0; r < rows; ++r) {
    pI(v[r]) = (r * 1000003 + salt) % 70000 - 35000;
    pL(v[r]) = (int64_t)r << 40 | salt;
    pF(v[r]) = r * 0.5f;
    pD(v[r]) = r / 3.0 + salt;
    std::string s = "row " + std::to_string(r) + " salt " + std::to_string(salt);
    pS(v[r]) = s.c_str();
    std::string b((size_t)(r % 3 == 0 ? 12000 + r : r * 7), (char)('a' + (r + salt) % 26));
    pB(v[r]) = c4_Bytes(b.data(), (int)b.size());
    c4_View sub = pSub(v[r]);
    sub.SetSize(r % 4);
    for (int k = 0; k < r % 4; ++k) {
      pJ(sub[k]) = k + salt;
      pT(sub[k]) = "nested";
    }
  }
  c4_View w = st.View("w");
  w.SetSize(3);
  for (int r = 0; r < 3; ++r) c4_IntProp("k")(w[r]) = r * 100000 + salt;
}

c4_View Top(c4_Storage& st, const char* name) { return st.View(name); }

std::string DumpImage(const Bytes& image, bool* damaged = nullptr) {
  FaultStrategy s(image);
  c4_Storage st(s, false, 0);
  if (damaged != nullptr) *damaged = st.IsDamaged();
  return DumpView(st);
}

TEST(Datafile, EmptyStorageCommitWritesNothing) {
  FaultStrategy s;
  {
    c4_Storage st(s, false, 1);
    EXPECT_TRUE(st.Commit());
    EXPECT_TRUE(st.Commit());
  }
  EXPECT_EQ(0u, s.written.size());
  EXPECT_EQ(0, s.writes);

  TempPath path("empty");
  {
    c4_Storage st(path.c_str(), 1);
    EXPECT_TRUE(st.Strategy().IsBacked());
    EXPECT_TRUE(st.Commit());
  }
  EXPECT_EQ(0u, ReadFileBytes(path.path).size());
}

TEST(Datafile, OneIntegerRowIsByteExact) {
  FaultStrategy s;
  {
    c4_Storage st(s, false, 1);
    st.SetLayout("v[i:I]");
    c4_View v = st.View("v");
    v.Append(pI[42]);
    ASSERT_TRUE(st.Commit());
  }
  const Bytes expect = {
      'J',  'L',  0x1A, 0x00, 0,   0,   0,   40,  // header: 40 bytes
      42,                                         // the integer column (8 bits)
      0x80, 0x81, 0x81, 0x88,                     // v's walk: 0, 1 row, column at 8 (1 byte)
      0x80, 0x86, 'v',  '[',  'i', ':', 'I', ']', 0x81, 0x84, 0x89,  // root walk
      0x80, 0,    0,    0,    0,   0,   0,   24,                     // skip mark
      0x80, 0,    0,    11,   0,   0,   0,   13,  // commit mark: 11-byte walk at 13
  };
  if (c4_Marks::HostIsLittleEndian()) {
    EXPECT_EQ(expect, s.written);
  }
  EXPECT_EQ("{v[i:I]}\nv={i:I}\n  i=42  ", DumpImage(s.written));
}

TEST(Datafile, ReloadsEveryTypeFromAFile) {
  TempPath path("mixed");
  std::string before;
  {
    c4_Storage st(path.c_str(), 1);
    FillMixed(st, 40, 3);
    before = DumpView(st);
    ASSERT_TRUE(st.Commit());
    EXPECT_EQ(before, DumpView(st));  // columns now read from the new map
  }
  c4_Storage again(path.c_str(), 0);
  EXPECT_FALSE(again.IsDamaged());
  EXPECT_EQ(before, DumpView(again));
  const Bytes file = ReadFileBytes(path.path);
  EXPECT_EQ(file.size(), Big32(file, 4));
}

TEST(Datafile, FoundBehindOtherBytes) {
  FaultStrategy s;
  std::string before;
  {
    c4_Storage st(s, false, 1);
    FillMixed(st, 10);
    ASSERT_TRUE(st.Commit());
    before = DumpView(st);
  }
  Bytes image = s.written;
  image.insert(image.begin(), (size_t)1000000, (uint8_t)0x5A);
  FaultStrategy t(image);
  c4_Storage st(t, false, 0);
  EXPECT_EQ(1000000, t._dataOffset);
  EXPECT_FALSE(st.IsDamaged());
  EXPECT_EQ(before, DumpView(st));
}

TEST(Datafile, FirstCommitAppendsAfterOtherBytes) {
  const Bytes prefix(5000, 0x33);
  FaultStrategy s(prefix);
  std::string before;
  {
    c4_Storage st(s, false, 1);
    EXPECT_EQ(5000, s._dataOffset);
    FillMixed(st, 5);
    before = DumpView(st);
    ASSERT_TRUE(st.Commit());
  }
  EXPECT_EQ(0, memcmp(s.written.data(), prefix.data(), prefix.size()));
  EXPECT_EQ('J', s.written[5000]);
  EXPECT_EQ(before, DumpImage(s.written));
}

TEST(Datafile, SmallCommitsReuseFreedSpace) {
  FaultStrategy s;
  c4_Storage st(s, false, 1);
  st.SetLayout("v[i:I,s:S]");
  c4_View v = st.View("v");
  for (int r = 0; r < 200; ++r) v.Append(pI[r * 1000] + pS["some text"]);
  ASSERT_TRUE(st.Commit());
  std::vector<size_t> lengths;
  int64_t lastWritten = 0;
  for (int round = 0; round < 12; ++round) {
    pI(v[round]) = round * 1000 + 1;
    const int64_t before = s.bytesWritten;
    ASSERT_TRUE(st.Commit());
    lastWritten = s.bytesWritten - before;
    lengths.push_back(s.written.size());
  }
  // After a few rounds the changed column and the walk fit into the ranges
  // their earlier versions left: the length stays.
  EXPECT_EQ(lengths[6], lengths.back());
  EXPECT_EQ(lengths[8], lengths.back());
  int32_t freeBytes = 0;
  EXPECT_GE(st.FreeSpace(&freeBytes), 1);
  EXPECT_GT(freeBytes, 0);
  // Only the int column (800 bytes), two walks and the marks are written.
  EXPECT_LT(lastWritten, 1000);
  EXPECT_EQ(Big32(s.written, 4), s.written.size());
  EXPECT_EQ(DumpView(st), DumpImage(s.written));
}

TEST(Datafile, InPlaceCommitRewritesOnlyTheMarks) {
  FaultStrategy s;
  c4_Storage st(s, false, 1);
  st.SetLayout("v[i:I]");
  c4_View v = st.View("v");
  for (int r = 0; r < 50; ++r) v.Append(pI[r]);
  ASSERT_TRUE(st.Commit());
  // Two versions ago the walk and column had room; make the datafile reuse.
  for (int round = 0; round < 6; ++round) {
    pI(v[0]) = round;
    ASSERT_TRUE(st.Commit());
  }
  const size_t length = s.written.size();
  pI(v[0]) = 99;
  s.pending.clear();
  const int64_t before = s.writes;
  ASSERT_TRUE(st.Commit());
  ASSERT_EQ(length, s.written.size());
  // Column, v's walk, root walk, commit mark, header: nothing else.
  EXPECT_LE(s.writes - before, 5);
  EXPECT_EQ(DumpView(st), DumpImage(s.written));
}

TEST(Datafile, ExtendModeOnlyAppends) {
  FaultStrategy s;
  c4_Storage st(s, false, 2);
  EXPECT_EQ(-1, st.FreeSpace());
  st.SetLayout("v[i:I]");
  c4_View v = st.View("v");
  v.Append(pI[1]);
  ASSERT_TRUE(st.Commit());
  const uint32_t firstLength = Big32(s.written, 4);
  ASSERT_EQ(firstLength, s.written.size());
  std::vector<size_t> ends = {s.written.size()};
  for (int round = 0; round < 4; ++round) {
    Bytes old = s.written;
    pI(v[0]) = round + 10;
    ASSERT_TRUE(st.Commit());
    ASSERT_GT(s.written.size(), old.size());
    // Not a byte of the previous datafile changed, not even its header.
    EXPECT_EQ(0, memcmp(old.data(), s.written.data(), old.size())) << round;
    const size_t end = old.size();
    // The growth head at the previous end holds the length added.
    EXPECT_EQ('J', s.written[end]);
    EXPECT_EQ(0x0A, s.written[end + 2]);
    EXPECT_EQ(s.written.size() - end, Big32(s.written, end + 4)) << round;
    ends.push_back(s.written.size());
  }
  EXPECT_EQ(firstLength, Big32(s.written, 4));
  EXPECT_EQ("{v[i:I]}\nv={i:I}\n  i=13  ", DumpImage(s.written));
}

TEST(Datafile, StreamSaveIsGapFreeAndLoadsBack) {
  FaultStrategy s;
  std::string before;
  {
    c4_Storage st(s, false, 1);
    FillMixed(st, 30);
    ASSERT_TRUE(st.Commit());
    // Make free ranges in the datafile first.
    c4_View v = st.View("v");
    for (int r = 0; r < 30; r += 2) pS(v[r]) = "changed";
    ASSERT_TRUE(st.Commit());
    ASSERT_GT(st.FreeSpace(), 0);
    before = DumpView(st);
    MemStream out;
    ASSERT_TRUE(st.SaveToStream(&out));
    EXPECT_EQ(out.data.size(), Big32(out.data, 0 + 4));
    EXPECT_EQ(before, DumpView(st));  // the storage itself is unchanged

    // The copy holds no free ranges.
    FaultStrategy copy(out.data);
    c4_Storage reopened(copy, false, 1);
    EXPECT_EQ(before, DumpView(reopened));
    EXPECT_EQ(0, reopened.FreeSpace());

    MemStream in(out.data);
    c4_Storage loaded;
    ASSERT_TRUE(loaded.LoadFromStream(&in));
    EXPECT_EQ(before, DumpView(loaded));
  }
}

TEST(Datafile, StreamLoadRejectsBadStreams) {
  FaultStrategy s;
  {
    c4_Storage st(s, false, 1);
    FillMixed(st, 3);
    ASSERT_TRUE(st.Commit());
  }
  const Bytes good = s.written;
  struct Case {
    const char* what;
    Bytes data;
    bool ok;
  } cases[] = {
      {"complete", good, true},
      {"empty", {}, false},
      {"short header", Bytes(good.begin(), good.begin() + 5), false},
      {"not a header", Bytes(64, 'x'), false},
      {"ends early", Bytes(good.begin(), good.end() - 1), false},
      {"huge length",
       [&] {
         Bytes b(good.begin(), good.begin() + 8);
         b[4] = 0x7f;
         return b;
       }(),
       false},
  };
  for (const Case& c : cases) {
    MemStream in(c.data);
    c4_Storage st;
    st.SetLayout("keep[x:I]");
    c4_View keep = st.View("keep");
    keep.Append(c4_IntProp("x")[7]);
    EXPECT_EQ(c.ok, st.LoadFromStream(&in)) << c.what;
    if (!c.ok) {
      EXPECT_EQ("{keep[x:I]}\nkeep={x:I}\n  x=7  ", DumpView(st)) << c.what;
    }
  }
  // Bytes after the datafile stay in the stream.
  Bytes twice = good;
  for (uint8_t byte : good) twice.push_back(byte);
  MemStream in(twice);
  c4_Storage a, b;
  ASSERT_TRUE(a.LoadFromStream(&in));
  ASSERT_TRUE(b.LoadFromStream(&in));
  EXPECT_EQ(DumpView(a), DumpView(b));
}

// Big-endian values: a datafile committed here, with each multi-byte column
// reversed and the header marked "LJ", reads the same values.
TEST(Datafile, OtherByteOrderReadsTheSame) {
  if (!c4_Marks::HostIsLittleEndian()) GTEST_SKIP();
  FaultStrategy s;
  std::string before;
  {
    c4_Storage st(s, false, 1);
    st.SetLayout("v[a:I,b:I,l:L,d:D,f:F]");
    c4_View v = st.View("v");
    v.SetSize(3);
    for (int r = 0; r < 3; ++r) {
      c4_IntProp("a")(v[r]) = 0x12345678 + r;  // 32 bits
      c4_IntProp("b")(v[r]) = 1000 + r;        // 16 bits
      c4_LongProp("l")(v[r]) = 0x0102030405060708LL + r;
      c4_DoubleProp("d")(v[r]) = 3.25 + r;
      c4_FloatProp("f")(v[r]) = 1.5f + r;
    }
    ASSERT_TRUE(st.Commit());
    before = DumpView(st);
  }
  // A first commit lays the columns out in field order from 8: a (12
  // bytes), b (6), l (24), d (24), f (12).
  Bytes image = s.written;
  image[0] = 'L';
  image[1] = 'J';
  struct Col {
    size_t at, width, count;
  } cols[] = {{8, 4, 3}, {20, 2, 3}, {26, 8, 3}, {50, 8, 3}, {74, 4, 3}};
  for (const Col& c : cols)
    for (size_t k = 0; k < c.count; ++k)
      std::reverse(image.begin() + (long)(c.at + k * c.width),
                   image.begin() + (long)(c.at + (k + 1) * c.width));
  FaultStrategy t(image);
  {
    c4_Storage st(t, false, 1);
    EXPECT_TRUE(t._swapped);
    EXPECT_EQ(before, DumpView(st));
    // A commit keeps the order it found.
    c4_IntProp("a")(Top(st, "v")[0]) = -5;
    ASSERT_TRUE(st.Commit());
    EXPECT_EQ('L', t.written[0]);
    before = DumpView(st);
    MemStream out;
    ASSERT_TRUE(st.SaveToStream(&out));
    EXPECT_EQ('L', out.data[0]);
    MemStream in(out.data);
    c4_Storage loaded;
    ASSERT_TRUE(loaded.LoadFromStream(&in));
    EXPECT_EQ(before, DumpView(loaded));
  }
  EXPECT_EQ(before, DumpImage(t.written));
}

// Older-style datafiles keep one sequential walk after a header whose
// fourth byte is 0x80.
Bytes LegacyDatafile(int fields) {
  // Root fields field0.., each an integer column of one 8-bit value. The
  // walk ends in description text and numbers, which no scan takes for a
  // tail mark.
  std::string description;
  for (int i = 0; i < fields; ++i)
    description += (i ? ",field" : "field") + std::to_string(i) + ":I";
  Bytes image = {'J', 'L', 0x1A, 0x80, 0, 0, 0, 0};
  for (int i = 0; i < fields; ++i) image.push_back((uint8_t)(i % 100 + 1));
  const uint32_t walk = (uint32_t)image.size();
  image[4] = (uint8_t)walk;
  image[5] = (uint8_t)(walk >> 8);
  auto number = [&](uint32_t v) {
    uint8_t tmp[6];
    int n = 0;
    do {
      tmp[n++] = v & 0x7f;
      v >>= 7;
    } while (v);
    for (int k = n - 1; k >= 0; --k) image.push_back((uint8_t)(tmp[k] | (k == 0 ? 0x80 : 0)));
  };
  number(0);
  number((uint32_t)description.size());
  image.insert(image.end(), description.begin(), description.end());
  for (int i = 0; i < fields; ++i) {
    number(1);
    number((uint32_t)(8 + i));
  }
  return image;
}

TEST(Datafile, ReadsOlderStyleDatafiles) {
  for (int fields : {1, 5, 300}) {  // 300 fields: the walk spans several reads
    const Bytes image = LegacyDatafile(fields);
    ASSERT_GT(image.size(), fields > 100 ? 1000u : 10u);
    FaultStrategy s(image);
    c4_Storage st(s, false, 1);
    EXPECT_FALSE(st.IsDamaged()) << fields;
    ASSERT_EQ(fields, st.NumProperties()) << fields;
    for (int i = 0; i < fields; i += 37) {
      c4_Bytes value;
      st.GetCellAt(0, i, value);
      int32_t v = 0;
      memcpy(&v, value.Contents(), 4);
      EXPECT_EQ(i % 100 + 1, v) << fields << "/" << i;
    }
    // Nothing of it is reused: everything counts as used. A commit writes
    // the current format after it.
    EXPECT_EQ(0, st.FreeSpace());
    const std::string before = DumpView(st);
    ASSERT_TRUE(st.Commit(true));
    EXPECT_EQ(0, memcmp(s.written.data() + 8, image.data() + 8, image.size() - 8));
    EXPECT_EQ(before, DumpImage(s.written));
  }
}

TEST(Datafile, RollbackRestoresCommittedValues) {
  FaultStrategy s;
  c4_Storage st(s, false, 1);
  FillMixed(st, 8);
  ASSERT_TRUE(st.Commit());
  const std::string committed = DumpView(st);
  c4_View old = st.View("v");
  pI(old[0]) = 424242;
  c4_View w = st.View("w");
  w.SetSize(0);
  st.SetLayout("x[y:S]");
  ASSERT_NE(committed, DumpView(st));
  EXPECT_TRUE(st.Rollback());
  EXPECT_EQ(committed, DumpView(st));
  // A view taken on the old root has lost its stored columns.
  EXPECT_EQ(0, old.NumProperties());
}

TEST(Datafile, ImageBeyondTheSignedRangeFailsBeforeWriting) {
  // A new datafile at the end of a medium of nearly 2 GiB.
  {
    FaultStrategy s;
    s.reportedSize = 2147483647 - 100;
    c4_Storage st(s, false, 1);
    FillMixed(st, 2);
    EXPECT_FALSE(st.Commit());
    EXPECT_EQ(-1, s._failure);
    EXPECT_EQ(0, s.writes);
  }
  // An existing datafile there that would have to grow past the limit.
  FaultStrategy s;
  {
    c4_Storage st(s, false, 1);
    FillMixed(st, 2);
    ASSERT_TRUE(st.Commit());
  }
  FaultStrategy t(s.written, false);
  t.base = 2147483647 - (int64_t)s.written.size() - 40;
  c4_Storage st(t, false, 1);
  EXPECT_EQ(t.base, t._dataOffset);
  ASSERT_FALSE(st.IsDamaged());
  const std::string before = DumpView(st);
  std::string big(5000, 'x');
  pS(Top(st, "v")[0]) = big.c_str();
  EXPECT_FALSE(st.Commit());
  EXPECT_EQ(-1, t._failure);
  EXPECT_EQ(0, t.writes);
  EXPECT_EQ(s.written, t.written);
}

TEST(Datafile, ReadOnlyStorageRefusesCommit) {
  FaultStrategy s;
  {
    c4_Storage st(s, false, 1);
    FillMixed(st, 2);
    ASSERT_TRUE(st.Commit());
  }
  const Bytes image = s.written;
  c4_Storage st(s, false, 0);
  pI(Top(st, "v")[0]) = 5;
  EXPECT_FALSE(st.Commit());
  EXPECT_FALSE(st.Commit(true));
  EXPECT_EQ(image, s.written);
}

TEST(Datafile, FailedWritesKeepChangesInMemory) {
  // Whichever write fails, the datafile shows the previous state, the
  // storage still shows the changes, and a later commit writes them.
  for (int k = 0;; ++k) {
    FaultStrategy s;
    c4_Storage st(s, false, 1);
    FillMixed(st, 6);
    ASSERT_TRUE(st.Commit());
    const std::string oldState = DumpView(st);
    c4_View v = st.View("v");
    pS(v[1]) = "not yet on disk";
    std::string memo(20000, 'm');
    pB(v[2]) = c4_Bytes(memo.data(), (int)memo.size());
    const std::string newState = DumpView(st);
    s.failAfter = s.writes + k;
    const bool ok = st.Commit();
    EXPECT_EQ(newState, DumpView(st)) << k;
    if (ok) {
      EXPECT_EQ(newState, DumpImage(s.written));
      break;
    }
    const std::string shown = DumpImage(s.written);
    EXPECT_TRUE(shown == oldState || shown == newState) << k;
    s.failAfter = -1;
    ASSERT_TRUE(st.Commit()) << k;
    EXPECT_EQ(newState, DumpImage(s.written)) << k;
    EXPECT_EQ(newState, DumpView(st)) << k;
  }
}

std::vector<int32_t> MapOf(const c4_Storage& st) {
  const c4_Allocator* map = st.Persist()->SpaceMap();
  std::vector<int32_t> entries;
  for (int i = 0; i < map->GetSize(); ++i) entries.push_back(map->GetAt(i));
  return entries;
}

TEST(Datafile, FailedCommitGivesBackTheSpaceItTook) {
  // Under a file-size limit a commit of a large cell fails; the free-space
  // map is as before, and once the cell is gone a small commit fits.
  FaultStrategy s;
  c4_Storage st(s, false, 1);
  FillMixed(st, 4);
  ASSERT_TRUE(st.Commit());
  const std::string committed = DumpImage(s.written);
  s.sizeLimit = (int64_t)s.written.size() + 2000;
  const std::vector<int32_t> map = MapOf(st);
  const std::string big(200000, 'x');
  pB(Top(st, "v")[1]) = c4_Bytes(big.data(), (int)big.size());
  EXPECT_FALSE(st.Commit());
  EXPECT_EQ(map, MapOf(st));
  EXPECT_EQ(committed, DumpImage(s.written));
  pB(Top(st, "v")[1]) = c4_Bytes("small", 5);
  pI(Top(st, "v")[0]) = 77;
  ASSERT_TRUE(st.Commit());
  EXPECT_EQ(DumpView(st), DumpImage(s.written));
}

TEST(Datafile, AFileSizeLimitAnywhereLeavesTheLastState) {
  // Wherever a block-sized limit (of a file size or a full disk) cuts a
  // commit that extends the file, the file shows the state before it (or
  // the new one), and the same storage commits once there is room.
  FaultStrategy grown;
  {
    c4_Storage st(grown, false, 1);
    FillMixed(st, 3);
    ASSERT_TRUE(st.Commit());
  }
  const Bytes before = grown.written;
  const std::string oldState = DumpImage(before);
  for (int64_t limit = (int64_t)before.size() & ~7; limit < (int64_t)before.size() + 400;
       limit += 8) {
    FaultStrategy s(before);
    c4_Storage st(s, false, 1);
    c4_View v = st.View("v");
    pS(v[1]) = std::string(150, 'n').c_str();
    const std::string newState = DumpView(st);
    s.sizeLimit = limit;
    const bool ok = st.Commit();
    bool damaged = true;
    const std::string shown = DumpImage(s.written, &damaged);
    EXPECT_EQ(ok ? newState : oldState, shown) << limit;
    EXPECT_FALSE(damaged) << limit;
    s.sizeLimit = -1;
    ASSERT_TRUE(st.Commit()) << limit;
    EXPECT_EQ(newState, DumpImage(s.written)) << limit;
  }
}

TEST(Datafile, ScratchOfAFailedCommitIsReused) {
  // A disk that fills up in the middle of a commit that extends the file:
  // the file has grown by what the commit got written. Once there is room
  // again the next commits use that space instead of leaving it dead.
  FaultStrategy s;
  c4_Storage st(s, false, 1);
  FillMixed(st, 4);
  ASSERT_TRUE(st.Commit());
  const std::string big(200000, 'x');
  pB(Top(st, "v")[1]) = c4_Bytes(big.data(), (int)big.size());
  s.failAfter = s.writes + 3;  // the first mark, the growth head, one more
  EXPECT_FALSE(st.Commit());
  const size_t grown = s.written.size();
  ASSERT_GT(grown, big.size());
  s.failAfter = -1;
  pB(Top(st, "v")[1]) = c4_Bytes("small", 5);
  ASSERT_TRUE(st.Commit());
  EXPECT_EQ(DumpView(st), DumpImage(s.written));
  EXPECT_EQ(grown, s.written.size());  // the new marks end the medium
  int32_t free = 0;
  st.FreeSpace(&free);
  EXPECT_GT(free, (int32_t)big.size());
  pB(Top(st, "v")[2]) = c4_Bytes(big.data(), (int)big.size());
  ASSERT_TRUE(st.Commit());
  EXPECT_EQ(DumpView(st), DumpImage(s.written));
  EXPECT_LT(s.written.size(), grown + 1000);
}

TEST(Datafile, FailedSyncsKeepChangesInMemory) {
  // Whichever sync fails, the datafile shows one of the two states, the
  // storage still shows the changes, and a later commit writes them.
  for (int k = 0;; ++k) {
    FaultStrategy s;
    c4_Storage st(s, false, 1);
    FillMixed(st, 6);
    ASSERT_TRUE(st.Commit());
    const std::string oldState = DumpView(st);
    c4_View v = st.View("v");
    pS(v[1]) = "not yet on disk";
    std::string memo(20000, 'm');
    pB(v[2]) = c4_Bytes(memo.data(), (int)memo.size());
    const std::string newState = DumpView(st);
    s.failSyncAfter = s.syncs + k;
    const bool ok = st.Commit();
    EXPECT_EQ(newState, DumpView(st)) << k;
    if (ok) break;
    const std::string shown = DumpImage(s.durable);
    EXPECT_TRUE(shown == oldState || shown == newState) << k;
    s.failSyncAfter = -1;
    ASSERT_TRUE(st.Commit()) << k;
    EXPECT_EQ(newState, DumpImage(s.written)) << k;
    EXPECT_EQ(newState, DumpView(st)) << k;
  }
}

TEST(Datafile, UndeclaredColumnsGoAtCommitInEveryWritingMode) {
  // A column the layout no longer declares is not written; were it kept
  // past the commit it would still point into the replaced image.
  for (int mode : {1, 2}) {
    TempPath path("undeclared");
    {
      c4_Storage st(path.c_str(), 1);
      c4_View v = st.ViewByDescription("v[i:I,s:S]");
      for (int r = 0; r < 100; ++r) v.Append(pI[r] + pS["hello there"]);
      ASSERT_TRUE(st.Commit());
    }
    c4_Storage st(path.c_str(), mode);
    c4_View v = st.View("v");
    EXPECT_STREQ("hello there", (const char*)pS(v[5]));
    st.SetLayout("v[i:I],w[b:B]");
    c4_View w = st.View("w");
    w.SetSize(1);
    const std::string big(100000, 'x');  // the datafile grows: a new map
    pB(w[0]) = c4_Bytes(big.data(), (int)big.size());
    ASSERT_TRUE(st.Commit()) << mode;
    EXPECT_EQ(1, v.NumProperties()) << mode;
    EXPECT_EQ(5, (int)pI(v[5])) << mode;
  }
}

// Damaged datafiles open as damaged (or as no datafile), never crash and
// never read outside the image; committing one never reuses its space.
void CheckDamaged(const Bytes& b, int* damaged) {
  bool d = false;
  DumpImage(b, &d);
  *damaged += d;
  FaultStrategy f(b);
  c4_Storage st(f, false, 1);
  DumpView(st);
  c4_View(st.ViewByDescription("extra[n:I]")).Append(c4_IntProp("n")[1]);
  if (st.IsDamaged() && st.Commit() && b.size() > 16) {
    EXPECT_EQ(0, memcmp(f.written.data() + 8, b.data() + 8, b.size() - 8));
  }
}

TEST(Datafile, TruncatedAndFlippedDatafilesAreSafe) {
  FaultStrategy s;
  {
    c4_Storage st(s, false, 1);
    st.SetLayout("v[i:I,s:S,b:B,sub[j:I,k[m:S]]]");
    c4_View v = st.View("v");
    for (int r = 0; r < 3; ++r) {
      v.Append(pI[r * 300] + pS["text"]);
      c4_View sub = pSub(v[r]);
      sub.Append(c4_IntProp("j")[r]);
      c4_View k = c4_ViewProp("k")(sub[0]);
      k.Append(c4_StringProp("m")["deep"]);
    }
    ASSERT_TRUE(st.Commit());
  }
  const Bytes good = s.written;
  int damaged = 0;
  for (size_t n = 0; n < good.size(); ++n)
    CheckDamaged(Bytes(good.begin(), good.begin() + (long)n), &damaged);
  for (size_t bit = 0; bit < good.size() * 8; ++bit) {
    Bytes b = good;
    b[bit / 8] ^= (uint8_t)(1 << (bit % 8));
    CheckDamaged(b, &damaged);
  }
  std::mt19937 rng(7);
  for (int i = 0; i < 200; ++i) {
    Bytes b(good.size());
    for (uint8_t& x : b) x = (uint8_t)rng();
    // Garbage with real tail marks and header around it.
    memcpy(b.data(), good.data(), 8);
    memcpy(b.data() + b.size() - 16, good.data() + good.size() - 16, 16);
    CheckDamaged(b, &damaged);
  }
  EXPECT_GT(damaged, 50);
}

TEST(Datafile, ReportsLocationsOutsideTheDatafile) {
  FaultStrategy s;
  {
    c4_Storage st(s, false, 1);
    st.SetLayout("v[i:I]");
    c4_View(st.View("v")).Append(pI[42]);
    ASSERT_TRUE(st.Commit());
  }
  // The root walk names v's walk column at 9; move it past the end.
  Bytes b = s.written;
  ASSERT_EQ(0x89, b[23]);
  b[23] = 0xFF;
  bool d = false;
  EXPECT_EQ("{v[i:I]}\nv={i:I} ", DumpImage(b, &d));
  EXPECT_TRUE(d);
  // A commit mark whose walk runs into the tail marks.
  b = s.written;
  b[35] = 20;
  FaultStrategy t(b);
  c4_Storage st(t, false, 0);
  EXPECT_TRUE(st.IsDamaged());
  EXPECT_EQ(0, st.NumProperties());
}

TEST(Datafile, ADamagedRootWalkKeepsTheRootRow) {
  FaultStrategy s;
  {
    c4_Storage st(s, false, 1);
    st.SetLayout("v[i:I]");
    c4_View(st.View("v")).Append(pI[42]);
    ASSERT_TRUE(st.Commit());
  }
  // The size of v's walk column becomes negative: the root walk is damaged
  // in the middle of the root's row.
  Bytes b = s.written;
  ASSERT_EQ(0x89, b[23]);
  b[22] = 0x00;
  FaultStrategy t(b);
  c4_Storage st(t, false, 0);
  EXPECT_TRUE(st.IsDamaged());
  ASSERT_EQ(1, st.GetSize());
  // Top-level views hang on that row: one asked for before a restructure
  // follows it.
  c4_View before = st.View("v");
  st.SetLayout("v[i:I,s:S]");
  c4_View after = st.View("v");
  EXPECT_EQ(before.Sequence(), after.Sequence());
  EXPECT_STREQ("i:I,s:S", after.Description());
}

}  // namespace
