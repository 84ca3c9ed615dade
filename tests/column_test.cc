// Segmented columns, their iterator, packed integer columns and the walk
// number encoding.

#include "engine/column.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "engine/persist.h"
#include "engine/strategy.h"

namespace {

typedef std::vector<uint8_t> Bytes;

// A datafile held in a byte vector, readable through positioned reads and,
// when `mapped`, through a memory image like a mapped file.
class VectorStrategy : public c4_Strategy {
 public:
  // The map pointer is taken from the member copy _data, not from the argument, so the image lives
  // as long as this object. Tests compare column pointers with Data().data() on the strength of
  // that. A copy of a mapped strategy would still point into the first one's vector.
  VectorStrategy(const Bytes& data, bool mapped, bool swapped = false) : _data(data) {
    _swapped = swapped;
    if (mapped) {
      _mapStart = _data.data();
      _mapLength = (int32_t)_data.size();
    }
  }
  bool IsBacked() const override { return true; }
  // Counts the call even when it finds nothing, so `reads` is the number of requests, not of
  // bytes. A read that runs over the end is cut short: 4096 bytes asked at 29000 of a 30000-byte
  // file return 1000 and leave the rest of the buffer as it was.
  int ReadAt(int32_t position, void* buffer, int length) override {
    ++reads;
    if (position < 0 || position >= (int32_t)_data.size()) return 0;
    int n = std::min<int>(length, (int)_data.size() - position);
    std::memcpy(buffer, _data.data() + position, n);
    return n;
  }
  // Writes land in `written`, apart from _data, so Data() and StoreSize() keep showing the file as
  // it was given. A write past the current end first grows the vector, and the gap is filled with
  // zeros.
  void WriteAt(int32_t position, const void* buffer, int length) override {
    if (position + length > (int32_t)written.size()) written.resize(position + length);
    std::memcpy(written.data() + position, buffer, length);
    // With failAfter 1 the first write takes it to 0 and passes; the second takes it to -1 and
    // sets _failure. The failing write is still stored and counted, so `writes` ends at failAfter
    // + 1 if the writer stops there.
    if (failAfter >= 0 && --failAfter < 0) _failure = 1;
    ++writes;
  }
  int32_t StoreSize() override { return (int32_t)_data.size(); }

  const Bytes& Data() const { return _data; }

  int reads = 0;
  int writes = 0;
  // Number of writes that succeed before one fails; a negative value means that no failure is
  // raised.
  int failAfter = -1;
  Bytes written;

 private:
  Bytes _data;
};

// The term i * 7 alone repeats every 256 bytes, so a piece taken from the wrong segment could look
// right. Adding i >> 8 shifts each block: with seed 0, byte 0 is 0, byte 256 is 1 and byte 4096 is
// 16.
Bytes Pattern(int n, int seed = 0) {
  Bytes b(n);
  for (int i = 0; i < n; ++i) b[i] = (uint8_t)(i * 7 + seed + (i >> 8));
  return b;
}

// Everything a column holds, read piece by piece.
Bytes Contents(c4_Column& col) {
  Bytes out;
  // The iterator stands before its first piece, so Advance has to succeed before BufLoad and
  // BufLen are used. On an empty column it fails at once and the result is empty.
  c4_ColIter iter(col, 0, col.ColSize());
  while (iter.Advance()) out.insert(out.end(), iter.BufLoad(), iter.BufLoad() + iter.BufLen());
  return out;
}

// The insert makes room without clearing it, which is enough because the write that follows covers
// the whole range.
void Fill(c4_Column& col, const Bytes& b) {
  col.InsertRange(0, (int32_t)b.size(), false);
  col.WriteRange(0, c4_Bytes(b.data(), (int)b.size()));
}

// EncodeNumber moves p past the last byte it stores, so the distance from buf to p is the encoded
// length.
Bytes Encode(int32_t v) {
  uint8_t buf[c4_Column::kMaxNumberBytes];
  uint8_t* p = buf;
  c4_Column::EncodeNumber(p, v);
  return Bytes(buf, p);
}

// --- numbers ---------------------------------------------------------------

TEST(NumberTest, EncodingsOfTheEdgeValues) {
  struct Case {
    int32_t value;
    Bytes bytes;
  };
  // Numbers are stored in groups of seven bits, highest first, with the top bit set on the last
  // byte. A negative value is a 0x00 byte followed by its complement: -129 becomes 0x00 and then
  // 128, which is 0x01 0x80. INT32_MIN is the longest case here, with the prefix and the five
  // bytes of INT32_MAX.
  const Case cases[] = {
      {0, {0x80}},
      {1, {0x81}},
      {127, {0xFF}},
      {128, {0x01, 0x80}},
      {16384, {0x01, 0x00, 0x80}},
      {-1, {0x00, 0x80}},
      {-129, {0x00, 0x01, 0x80}},
      {INT32_MAX, {0x07, 0x7F, 0x7F, 0x7F, 0xFF}},
      {INT32_MIN, {0x00, 0x07, 0x7F, 0x7F, 0x7F, 0xFF}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.bytes, Encode(c.value)) << c.value;
    // The cursor covers exactly the encoded bytes, so AtEnd below shows that decoding took the
    // whole number and no more.
    c4_WalkCursor walk(c.bytes.data(), c.bytes.data() + c.bytes.size());
    EXPECT_EQ(c.value, c4_Column::DecodeNumber(walk));
    EXPECT_FALSE(walk.damaged);
    EXPECT_TRUE(walk.AtEnd());
  }
}

TEST(NumberTest, RoundTripsAcrossTheRange) {
  std::mt19937 rng(7);
  Bytes all;
  std::vector<int32_t> values;
  for (int i = 0; i < 3000; ++i) {
    int bits = rng() % 32;
    // The shift keeps the low bits + 1 bits of the draw, from one bit (bits 0) to the full 32
    // (bits 31). Short and long encodings thus come up about equally often, where plain random
    // values would nearly all be long.
    int32_t v = (int32_t)(rng() >> (31 - bits));
    if (rng() & 1) v = ~v;
    values.push_back(v);
    Bytes e = Encode(v);
    EXPECT_FALSE(e[0] == 0 && v >= 0) << "non-negative values never start with 0x00";
    all.insert(all.end(), e.begin(), e.end());
  }
  // The numbers lie back to back with no separator, so one decode that stops a byte early or late
  // would spoil those after it.
  c4_WalkCursor walk(all.data(), all.data() + all.size());
  for (int32_t v : values) ASSERT_EQ(v, c4_Column::DecodeNumber(walk));
  EXPECT_TRUE(walk.AtEnd());
  EXPECT_FALSE(walk.damaged);
}

TEST(NumberTest, DamagedNumbersStopAtTheEnd) {
  const Bytes cases[] = {
      {},                                    // nothing left
      {0x01},                                // no last byte
      {0x00},                                // negative prefix only
      {0x01, 0x02, 0x03},                    // runs into the end
      {0x10, 0x00, 0x00, 0x00, 0x80},        // 2^32: past 32 bits
      {0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0xFF},  // far past 32 bits
      {0x08, 0x00, 0x00, 0x00, 0x80},        // 2^31
  };
  for (const Bytes& b : cases) {
    // Copy into an exact-size heap block so that ASan sees any overread.
    std::vector<uint8_t> exact(b);
    c4_WalkCursor walk(exact.data(), exact.data() + exact.size());
    // A damaged number gives 0, sets the flag and sends the cursor to the end, so a caller that
    // goes on decoding finds nothing left to read. The flag is needed to tell this from a stored
    // 0.
    EXPECT_EQ(0, c4_Column::DecodeNumber(walk));
    EXPECT_TRUE(walk.damaged) << b.size();
    EXPECT_EQ(walk.end, walk.pos);
  }
  // Leading zero groups are still one number.
  Bytes padded = {0x00, 0x00, 0x00, 0x81};
  c4_WalkCursor walk(padded.data(), padded.data() + padded.size());
  // The first 0x00 is the negative prefix, the next two are groups that add nothing, and 0x81 ends
  // the number with 1; the complement of 1 is -2.
  EXPECT_EQ(~1, c4_Column::DecodeNumber(walk));
  EXPECT_FALSE(walk.damaged);
}

TEST(NumberTest, ReadLocationOfDamagedWalks) {
  struct Case {
    Bytes walk;
    bool damaged;
    int32_t size, position;
  };
  // A walk holds the size and then the position, but a size of 0 has no position after it, so a
  // lone 0x80 is complete. In the last case each number is valid by itself, yet size 2147483647
  // plus position 2 passes the 32-bit range. Damage resets both fields to 0.
  const Case cases[] = {
      {{0x80}, false, 0, 0},
      {{0x85, 0x8A}, false, 5, 10},
      {{0x85, 0x00, 0x83}, false, 5, ~3},                  // aside reference
      {{0x85}, true, 0, 0},                                // position missing
      {{0x00, 0x84, 0x81}, true, 0, 0},                    // negative size
      {{0x07, 0x7F, 0x7F, 0x7F, 0xFF, 0x82}, true, 0, 0},  // passes 32 bits
  };
  for (const Case& c : cases) {
    Bytes exact(c.walk);
    c4_WalkCursor walk(exact.data(), exact.data() + exact.size());
    c4_Column col(nullptr);
    col.ReadLocation(walk);
    EXPECT_EQ(c.damaged, walk.damaged);
    EXPECT_EQ(c.size, col.ColSize());
    EXPECT_EQ(c.position, col.Position());
    EXPECT_FALSE(col.IsDirty());
  }
}

// --- columns ---------------------------------------------------------------

TEST(ColumnTest, SegmentBoundaries) {
  // Segments hold 4096 bytes, so these sizes give no segment, a partly filled one, full ones, and
  // a full one followed by a single byte.
  for (int n : {0, 1, 4095, 4096, 4097, 8192, 10000}) {
    c4_Column col(nullptr);
    Bytes b = Pattern(n);
    Fill(col, b);
    EXPECT_EQ(b, Contents(col)) << n;
    EXPECT_EQ(0, col.ContiguousAt(n)) << "nothing at the end";
    c4_ColIter empty(col, n / 2, n / 2);
    EXPECT_FALSE(empty.Advance()) << "an empty range yields no piece";
  }
  c4_Column exact(nullptr);
  exact.SetBuffer(4096);
  EXPECT_NE(nullptr, exact.LoadNow(4095));
  EXPECT_EQ(nullptr, exact.LoadNow(4096)) << "last entry of a 4096-byte column is null";
  c4_Column over(nullptr);
  over.SetBuffer(4097);
  EXPECT_EQ(4096, over.ContiguousAt(0));
  EXPECT_EQ(1, over.ContiguousAt(4096));
  EXPECT_NE(nullptr, over.LoadNow(4096));
}

TEST(ColumnTest, InsertAndRemoveOneByteInTheMiddle) {
  c4_Column col(nullptr);
  Bytes b = Pattern(10000);
  Fill(col, b);
  // The cleared insert must yield a zero byte, and the removal must then bring back the first
  // contents exactly, across all three segments.
  col.InsertRange(5000, 1, true);
  EXPECT_EQ(10001, col.ColSize());
  EXPECT_EQ(0, *col.LoadNow(5000));
  col.RemoveRange(5000, 1);
  EXPECT_EQ(10000, col.ColSize());
  EXPECT_EQ(b, Contents(col));
}

TEST(ColumnTest, SetBufferIsZeroedAndDirty) {
  c4_Column col(nullptr);
  col.SetBuffer(5000);
  EXPECT_TRUE(col.IsDirty());
  EXPECT_EQ(Bytes(5000, 0), Contents(col));
  // Assigning an empty location discards the 5000 buffered bytes, although the column was dirty.
  col.AssignLocation(0, 0);
  EXPECT_EQ(0, col.ColSize());
}

TEST(ColumnTest, ReadRangeBorrowsOnePieceAndCopiesSplitOnes) {
  c4_Column col(nullptr);
  Bytes b = Pattern(9000);
  Fill(col, b);
  c4_Bytes buf;
  // Bytes 10 to 109 lie in one segment, so the result is the column's own memory and buf stays
  // empty.
  const uint8_t* inside = col.ReadRange(10, 100, buf, false);
  EXPECT_EQ(col.LoadNow(10), inside);
  EXPECT_EQ(0, buf.Size());
  // Bytes 4000 to 4199 cross the boundary at 4096, so they have to be gathered in buf to be
  // contiguous.
  const uint8_t* split = col.ReadRange(4000, 200, buf, false);
  EXPECT_EQ(buf.Contents(), split);
  EXPECT_EQ(0, std::memcmp(b.data() + 4000, split, 200));
  // The last argument asks for a copy even where one piece would do; the result then no longer
  // depends on the column's memory.
  const uint8_t* forced = col.ReadRange(10, 100, buf, true);
  EXPECT_EQ(buf.Contents(), forced);
  EXPECT_EQ(0, std::memcmp(b.data() + 10, forced, 100));
}

// Random inserts, removals and writes at random offsets, compared after every
// step with a plain vector. The counts cross segment boundaries, move the gap
// both ways and close it. The column starts empty, or on a datafile image
// (mapped, so that segments are copied on first write), or read through
// the strategy.
enum Origin { kInMemory, kMapped, kRead };

// Applies each edit to the column and to `model`, a plain vector, and requires equal contents
// afterwards. The seed fixes the whole run, so the seed and step in a failure message are enough
// to repeat it.
void RandomColumnEdits(unsigned seed, Origin origin) {
  std::mt19937 rng(seed);
  Bytes file = Pattern(20000, (int)seed);
  VectorStrategy s(file, origin == kMapped);
  c4_Persistence p(s, false, 0);
  // The column is given the address of p, so p is declared first and outlives it.
  c4_Column col(origin == kInMemory ? nullptr : &p);
  Bytes model;
  if (origin != kInMemory) {
    // Column offset i is byte i + 1 of the file, so code that mixes up the two offsets gives
    // contents that differ from the model.
    col.AssignLocation(1, 19999);
    model.assign(file.begin() + 1, file.end());
  }
  // Draws lengths of four kinds: a few bytes, part of a segment, up to more than one segment, and
  // one or two segments give or take a byte (4095 to 4097 or 8191 to 8193), where boundary
  // mistakes show.
  auto count = [&]() -> int {
    switch (rng() % 4) {
      case 0:
        return 1 + rng() % 8;
      case 1:
        return 1 + rng() % 600;
      case 2:
        return 1 + rng() % 5000;
      default:
        return 4096 * (1 + rng() % 2) + (int)(rng() % 3) - 1;
    }
  };
  for (int step = 0; step < 1200; ++step) {
    int op = rng() % 10;
    int size = (int)model.size();
    // Four draws in ten insert, three remove and three overwrite. An empty column is always
    // inserted into, since the other two need at least one byte and would take rng() % 0.
    if (op < 4 || size == 0) {
      // The range includes size itself, so some inserts append.
      int at = rng() % (size + 1);
      int n = count();
      // Skipping the step before either side is changed keeps the column and the model in
      // agreement while bounding the cost of the full comparison.
      if (size + n > 40000) continue;
      bool clear = rng() & 1;
      col.InsertRange(at, n, clear);
      if (clear) {
        // Zeros are checked before the write below covers them. Without `clear` the new bytes have
        // no promised value, so they are compared only after the write.
        Bytes now = Contents(col);
        ASSERT_EQ(Bytes(n, 0), Bytes(now.begin() + at, now.begin() + at + n));
      }
      Bytes fresh = Pattern(n, step);
      col.WriteRange(at, c4_Bytes(fresh.data(), n));
      model.insert(model.begin() + at, fresh.begin(), fresh.end());
    } else if (op < 7) {
      int at = rng() % size;
      // Cuts the length at the end of the column, so that a removal stays within the existing
      // bytes.
      int n = std::min(count(), size - at);
      col.RemoveRange(at, n);
      model.erase(model.begin() + at, model.begin() + at + n);
    } else {
      int at = rng() % size;
      int n = std::min(count(), size - at);
      Bytes fresh = Pattern(n, step * 3);
      col.WriteRange(at, c4_Bytes(fresh.data(), n));
      std::copy(fresh.begin(), fresh.end(), model.begin() + at);
    }
    ASSERT_EQ((int)model.size(), col.ColSize()) << "seed " << seed << " step " << step;
    ASSERT_EQ(model, Contents(col)) << "seed " << seed << " step " << step;
    ASSERT_EQ(0, col.ContiguousAt(col.ColSize()));
  }
  EXPECT_EQ(file, s.Data()) << "the datafile image is never written";
}

TEST(ColumnTest, MatchesAVectorUnderRandomEdits) {
  for (unsigned seed : {1u, 2u}) RandomColumnEdits(seed, kInMemory);
}

TEST(ColumnTest, MatchesAVectorUnderRandomEditsOnAMappedImage) { RandomColumnEdits(3, kMapped); }

TEST(ColumnTest, MatchesAVectorUnderRandomEditsReadFromAFile) { RandomColumnEdits(4, kRead); }

TEST(ColumnTest, WriteToWritesPiecesAndStopsAtTheFirstFailure) {
  c4_Column col(nullptr);
  Bytes b = Pattern(10000);
  Fill(col, b);
  VectorStrategy s(Bytes(), false);
  col.WriteTo(s, 100);
  // 10000 bytes are two full segments and one of 1808, each written on its own because they are
  // separate memory blocks.
  EXPECT_EQ(3, s.writes);
  EXPECT_EQ(b, Bytes(s.written.begin() + 100, s.written.end()));

  // The column has three pieces, so with failAfter 0 or 1 at least one piece remains that must not
  // be sent after the failure.
  for (int failAfter : {0, 1}) {
    VectorStrategy failing(Bytes(), false);
    failing.failAfter = failAfter;
    col.WriteTo(failing, 0);
    EXPECT_EQ(failAfter + 1, failing.writes);
  }
}

TEST(ColumnTest, WriteToSendsEachContiguousPieceInOneWrite) {
  // A column ending at the end of a mapped image, with one segment copied
  // for a write and bytes added after the image's end: the mapped runs on
  // either side of the copy go out whole, the copies on their own.
  Bytes file = Pattern(40000, 9);
  VectorStrategy s(file, true);
  c4_Persistence p(s, false, 0);
  c4_Column col(&p);
  col.AssignLocation(1000, 39000);
  const uint8_t x = 0x5A;
  // Offset 5000 lies in the segment from 4096 to 8191, which gets its own copy and splits the
  // mapped bytes into a part before it and a part after it.
  col.WriteRange(5000, c4_Bytes(&x, 1));
  col.InsertRange(39000, 3000, true);
  Bytes model = Contents(col);
  ASSERT_EQ(42000u, model.size());
  int pieces = 0;
  // 42000 bytes take eleven segments of 4096. Fewer than six pieces is possible only if
  // neighbouring mapped segments are joined.
  for (c4_ColIter iter(col, 0, col.ColSize()); iter.Advance();) ++pieces;
  EXPECT_LT(pieces, 6) << "mapped segments are served as runs";

  VectorStrategy out(Bytes(), false);
  col.WriteTo(out, 10);
  EXPECT_EQ(pieces, out.writes);
  EXPECT_EQ(model, Bytes(out.written.begin() + 10, out.written.end()));
  EXPECT_EQ(file, s.Data()) << "the image is never written";
}

// --- columns on a datafile -----------------------------------------------

class FileColumnTest : public ::testing::Test {
 protected:
  // A 30000-byte "datafile" whose column bytes start at position 1000.
  FileColumnTest() : file(Pattern(30000, 5)) {}
  // Here pos counts from the start of the file, not of the column: column offset 0 in these tests
  // is position 1000.
  Bytes Expected(int pos, int n) const { return Bytes(file.begin() + pos, file.begin() + pos + n); }
  Bytes file;
};

TEST_F(FileColumnTest, MappedSegmentsAreCopiedBeforeTheirFirstWrite) {
  VectorStrategy s(file, true);
  c4_Persistence p(s, false, 0);
  c4_Column col(&p);
  col.AssignLocation(1000, 9000);
  EXPECT_FALSE(col.IsDirty());
  EXPECT_EQ(s.Data().data() + 1000, col.LoadNow(0)) << "points into the image";
  c4_ColIter all(col, 0, 9000);
  ASSERT_TRUE(all.Advance());
  EXPECT_EQ(9000, all.BufLen()) << "adjacent mapped segments are one piece";
  c4_Bytes buf;
  EXPECT_EQ(s.Data().data() + 1000, col.ReadRange(0, 9000, buf, false));

  // Asking for a writable pointer is what copies the segment and marks the column dirty; storing
  // through the pointer then changes the copy, not the image.
  uint8_t* w = col.WritableAt(5000);
  *w = 0xEE;
  EXPECT_TRUE(col.IsDirty());
  EXPECT_EQ(file, s.Data()) << "the image is never written";
  Bytes want = Expected(1000, 9000);
  want[5000] = 0xEE;
  EXPECT_EQ(want, Contents(col));
  EXPECT_EQ(s.Data().data() + 1000, col.LoadNow(0)) << "untouched segments stay mapped";

  col.InsertRange(100, 3, true);
  // After the insert the column has 9003 bytes, so this removes the tail from 8000 to 9002 and
  // leaves 8000.
  col.RemoveRange(8000, 1003);
  want.insert(want.begin() + 100, 3, 0);
  want.erase(want.begin() + 8000, want.begin() + 9003);
  EXPECT_EQ(want, Contents(col));
  EXPECT_EQ(file, s.Data());
  // A mapped column takes its bytes straight from the image, so no positioned read may happen at
  // any point above.
  EXPECT_EQ(0, s.reads);
}

TEST_F(FileColumnTest, UnmappedColumnsReadThroughTheStrategy) {
  VectorStrategy s(file, false);
  c4_Persistence p(s, false, 0);
  c4_Column col(&p);
  col.AssignLocation(1000, 9000);
  EXPECT_EQ(Expected(1000, 9000), Contents(col));
  // 9000 bytes are segments of 4096, 4096 and 808, with one read for each.
  EXPECT_EQ(3, s.reads);
  // Drops the loaded bytes of an unchanged column; the location that remains is enough to load
  // them again for the comparison below.
  col.DropSegments();
  EXPECT_EQ(1000, col.Position()) << "dropping keeps the location";
  EXPECT_EQ(Expected(1000, 9000), Contents(col));
}

TEST_F(FileColumnTest, LocationsPastTheImageNeverReadOutsideIt) {
  for (bool mapped : {true, false}) {
    VectorStrategy s(file, mapped);
    c4_Persistence p(s, false, 0);
    c4_Column col(&p);
    col.AssignLocation(25000, 10000);  // ends 5000 bytes past the file
    // The file supplies 5000 of the 10000 bytes and the rest must read as zero, both when mapped
    // and when a read comes back short.
    Bytes want = Expected(25000, 5000);
    want.resize(10000, 0);
    EXPECT_EQ(want, Contents(col)) << mapped;
  }
}

// --- integer columns -------------------------------------------------------

TEST(ColOfIntsTest, WidthsGrowWithTheValues) {
  c4_ColOfInts col(nullptr);
  // Ten zeros are stored at width 0, which takes no bytes, and setting another zero at row 3 keeps
  // it so.
  col.InsertItems(0, c4_Bytes("\0\0\0\0", 4), 10);
  col.SetInt(3, 0);
  EXPECT_EQ(0, col.Width());
  EXPECT_EQ(0, col.ColSize());
  col.SetInt(4, 1);
  EXPECT_EQ(1, col.Width());
  // 200 does not fit 8 bits because that width is signed (up to 127), so the column goes to 16
  // bits: ten rows in 20 bytes. The entries already stored must keep their values through the
  // change.
  col.SetInt(5, 200);
  EXPECT_EQ(16, col.Width());
  EXPECT_EQ(20, col.ColSize());
  EXPECT_EQ(0, col.GetInt(3));
  EXPECT_EQ(1, col.GetInt(4));
  EXPECT_EQ(200, col.GetInt(5));

  c4_ColOfInts four(nullptr);
  four.InsertItems(0, c4_Bytes("\0\0\0\0", 4), 3);
  four.SetInt(0, 9);
  four.SetInt(2, 15);
  EXPECT_EQ(4, four.Width());
  // Widths under 8 bits hold no negative values, so -1 moves the column from 4 to 8 bits although
  // its size is small.
  four.SetInt(1, -1);
  EXPECT_EQ(8, four.Width());
  EXPECT_EQ(9, four.GetInt(0));
  EXPECT_EQ(-1, four.GetInt(1));
  EXPECT_EQ(15, four.GetInt(2));
}

TEST(ColOfIntsTest, MinimumWidthAndItemWidth) {
  struct Case {
    int32_t value;
    int width;
  };
  // The widths 1, 2 and 4 are unsigned and those from 8 up are signed, so the limits are 1, 3 and
  // 15, then -128 to 127 and -32768 to 32767.
  const Case cases[] = {{0, 0},       {1, 1},          {2, 2},         {3, 2},       {4, 4},
                        {15, 4},      {16, 8},         {127, 8},       {-1, 8},      {-128, 8},
                        {128, 16},    {-129, 16},      {32767, 16},    {-32768, 16}, {32768, 32},
                        {-32769, 32}, {INT32_MAX, 32}, {INT32_MIN, 32}};
  for (const Case& c : cases) EXPECT_EQ(c.width, c4_ColOfInts::MinimumWidth(c.value)) << c.value;
  c4_ColOfInts col(nullptr);
  col.InsertItems(0, c4_Bytes("\0\0\0\0", 4), 1);
  // ItemWidth counts bytes when positive and bits when negative: 2-bit entries give -2, 16-bit
  // entries give 2.
  EXPECT_EQ(0, col.ItemWidth());
  col.SetInt(0, 3);
  EXPECT_EQ(-2, col.ItemWidth());
  col.SetInt(0, 1000);
  EXPECT_EQ(2, col.ItemWidth());
}

TEST(ColOfIntsTest, WidthForRules) {
  struct Case {
    int rows;
    int32_t size;
    int width;
  };
  // The width is size * 8 / rows, rounded down: 7 rows in 4 bytes give 32 / 7 = 4, and 16 rows in
  // 33 bytes give 16. A result that is no power of two is refused, as with 8 rows in 3 bytes. Some
  // sizes for very few rows are marks instead: one row in 3 bytes would be 24 bits but stands for
  // width 1.
  const Case cases[] = {
      {1, 1, 8},
      {1, 2, 16},
      {1, 3, 1},
      {1, 4, 32},
      {1, 5, 2},
      {1, 6, 4},
      {2, 6, 0},
      {3, 5, 0},
      {7, 4, 4},
      {7, 1, 1},
      {5, 5, 8},
      {100, 0, 0},
      {8, 1, 1},
      {8, 3, -1},
      {16, 32, 16},
      {16, 33, 16},
      {10, 40, 32},
      {10, 80, 64},
      {1, 16, 128},  // a power of two, but
                     // no column width
      {3, 7, -1},    // 56 / 3 = 18
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.width, c4_ColOfInts::WidthFor(c.rows, c.size)) << c.rows << "/" << c.size;
  // With no rows there is nothing to divide by, and a negative size is meaningless; both are
  // refused with -1.
  EXPECT_EQ(-1, c4_ColOfInts::WidthFor(0, 5));
  EXPECT_EQ(-1, c4_ColOfInts::WidthFor(3, -2));
}

TEST(ColOfIntsTest, SizeMarksLetTheWidthBeRecovered) {
  struct Case {
    int width, rows, size;
  };
  // One 1-bit entry needs one byte, but one byte for one row reads back as 8 bits, so the size is
  // marked as 3. Three 2-bit entries need no mark: 8 / 3 already gives 2.
  const Case cases[] = {{1, 1, 3}, {1, 2, 3}, {1, 3, 4}, {1, 4, 5}, {2, 1, 5}, {2, 2, 5},
                        {2, 3, 1}, {2, 4, 1}, {4, 1, 6}, {4, 2, 1}, {4, 3, 2}, {4, 4, 2}};
  // Indexed by width: entries 1, 2 and 4 are the largest values of those widths, and the others
  // are fillers.
  int value[] = {0, 1, 3, 0, 15};
  for (const Case& c : cases) {
    c4_ColOfInts col(nullptr);
    col.InsertItems(0, c4_Bytes("\0\0\0\0", 4), c.rows);
    col.SetInt(c.rows - 1, value[c.width]);
    ASSERT_EQ(c.width, col.Width());
    // True sets the size that tells the width, which can exceed the bytes the entries need; false,
    // further down, goes back to the packed size.
    col.SettleSize(true);
    EXPECT_EQ(c.size, col.ColSize()) << c.width << "/" << c.rows;
    EXPECT_EQ(c.width, c4_ColOfInts::WidthFor(c.rows, c.size));
    // Reloading from the size alone gives the same entries.
    col.SetRowCount(c.rows);
    EXPECT_EQ(c.width, col.Width());
    EXPECT_EQ(value[c.width], col.GetInt(c.rows - 1));
    col.SettleSize(false);
    EXPECT_EQ((c.rows * c.width + 7) / 8, col.ColSize());
  }
}

TEST(ColOfIntsTest, SixtyFourBitValuesNeedTheFullWidth) {
  c4_ColOfInts col(nullptr, 8);
  col.InsertItems(0, c4_Bytes("\0\0\0\0\0\0\0\0", 8), 4);
  // Looking at the low half alone would take this value for 0 and keep the column at width 0.
  int64_t big = (int64_t)5 << 32;  // low 32 bits zero
  col.SetItem(2, c4_Bytes(&big, 8));
  EXPECT_EQ(64, col.Width());
  EXPECT_EQ(32, col.ColSize());
  int len = 0;
  int64_t got;
  std::memcpy(&got, col.GetItem(2, len), 8);
  EXPECT_EQ(8, len);
  EXPECT_EQ(big, got);
  std::memcpy(&got, col.GetItem(1, len), 8);
  EXPECT_EQ(0, got);
}

TEST(ColOfIntsTest, RemovingFromOneBitColumnsShrinksTheBytes) {
  c4_ColOfInts col(nullptr);
  col.InsertItems(0, c4_Bytes("\0\0\0\0", 4), 20);
  for (int i = 0; i < 20; i += 3) col.SetInt(i, 1);
  ASSERT_EQ(1, col.Width());
  std::vector<int> model;
  for (int i = 0; i < 20; ++i) model.push_back(i % 3 == 0);
  // Moving the later entries down by seven rows shifts them across byte boundaries. The 20 bits in
  // 3 bytes become 13 bits in 2.
  col.RemoveItems(5, 7);
  model.erase(model.begin() + 5, model.begin() + 12);
  ASSERT_EQ(13, col.RowCount());
  EXPECT_EQ((13 + 7) / 8, col.ColSize());
  for (int i = 0; i < 13; ++i) EXPECT_EQ(model[i], col.GetInt(i)) << i;
}

TEST(ColOfIntsTest, InsertingAValueLeavesTheBytesOfInsertingZeroAndSettingIt) {
  // The bits of a sub-byte column's last byte past its entries go to the
  // datafile too: they must not depend on how the entries came to be.
  for (unsigned seed = 1; seed <= 60; ++seed) {
    std::mt19937 rng(seed);
    c4_ColOfInts direct(nullptr), stepwise(nullptr);
    // Values below 2, 4 and 16 keep the column at no more than 1, 2 and 4 bits, so each sub-byte
    // width is covered by a third of the seeds.
    int range = seed % 3 == 0 ? 2 : seed % 3 == 1 ? 4 : 16;
    for (int step = 0; step < 60; ++step) {
      // Removals come between the inserts because they move entries down and can leave old bits
      // behind the last one.
      if (rng() % 5 == 0 && direct.RowCount() > 2) {
        int at = (int)(rng() % direct.RowCount());
        direct.RemoveItems(at, 1);
        stepwise.RemoveItems(at, 1);
      }
      int32_t v = (int32_t)(rng() % range), zero = 0;
      int rows = direct.RowCount();
      // Two draws in three append, which fills the last byte entry by entry; the rest insert at a
      // random row.
      int at = rng() % 3 == 0 ? (int)(rng() % (rows + 1)) : rows;
      direct.InsertItems(at, c4_Bytes(&v, 4), 1);
      stepwise.InsertItems(at, c4_Bytes(&zero, 4), 1);
      stepwise.SetItem(at, c4_Bytes(&v, 4));
    }
    direct.SettleSize(true);
    stepwise.SettleSize(true);
    ASSERT_EQ(stepwise.ColSize(), direct.ColSize()) << "seed " << seed;
    for (int i = 0; i < direct.ColSize(); ++i)
      ASSERT_EQ(*stepwise.LoadNow(i), *direct.LoadNow(i)) << "seed " << seed << " byte " << i;
  }
}

// Random values of every width stored, inserted and removed at random rows,
// compared with a plain vector after every step.
template <int DataWidth>
void RandomIntegerEdits(unsigned seed) {
  std::mt19937_64 rng(seed);
  c4_ColOfInts col(nullptr, DataWidth);
  std::vector<int64_t> model;
  int maxBits = 1;  // values start small so that every narrow width is exercised
  auto value = [&]() -> int64_t {
    int bits = (int)(rng() % maxBits);
    // While maxBits is 1 the mask is 0 and every value is 0. After step 249 it is 3, so bits is at
    // most 2 and values reach 3. For 63 bits the mask takes the whole draw.
    int64_t v = (int64_t)(rng() & ((bits >= 63) ? ~0ull : ((1ull << bits) - 1)));
    // Complementing only values drawn with more than 3 bits keeps the early ones non-negative; a
    // negative value would push the column to 8 bits and past the narrow widths.
    if (bits > 3 && (rng() & 1)) v = ~v;
    if (DataWidth == 4) v = (int32_t)v;
    return v;
  };
  auto bytes = [&](const int64_t& v) {
    if (DataWidth == 4) {
      // Static, so that the bytes still exist after the lambda returns. The next call overwrites
      // them, so a result has to be used before another is made.
      static int32_t small;
      small = (int32_t)v;
      return c4_Bytes(&small, 4);
    }
    return c4_Bytes(&v, 8);
  };
  for (int step = 0; step < 2500; ++step) {
    // maxBits grows through 1, 3, 7, 15 and 31 up to the data width, so the column meets the wider
    // values step by step.
    if (step % 250 == 249) maxBits = std::min(maxBits * 2 + 1, DataWidth * 8);
    int op = (int)(rng() % 10);
    int rows = (int)model.size();
    if (op < 4 || rows == 0) {
      int at = (int)(rng() % (rows + 1));
      int n = 1 + (int)(rng() % (rng() % 4 == 0 ? 40 : 3));
      int64_t v = rng() % 3 == 0 ? 0 : value();
      col.InsertItems(at, bytes(v), n);
      model.insert(model.begin() + at, n, v);
    } else if (op < 6) {
      int at = (int)(rng() % rows);
      int n = std::min(1 + (int)(rng() % 12), rows - at);
      col.RemoveItems(at, n);
      model.erase(model.begin() + at, model.begin() + at + n);
    } else {
      int at = (int)(rng() % rows);
      int64_t v = value();
      col.SetItem(at, bytes(v));
      model[at] = v;
    }
    ASSERT_EQ((int)model.size(), col.RowCount());
    int need = 0;
    for (size_t i = 0; i < model.size(); ++i) {
      int len = 0;
      const void* p = col.GetItem((int)i, len);
      ASSERT_EQ(DataWidth, len);
      int64_t got = 0;
      if (DataWidth == 4) {
        int32_t g;
        std::memcpy(&g, p, 4);
        got = g;
      } else {
        std::memcpy(&got, p, 8);
      }
      ASSERT_EQ(model[i], got) << "seed " << seed << " step " << step << " row " << i;
      // MinimumWidth takes 32 bits, so a 64-bit value that changes when cut to int32_t is given
      // width 64 here.
      int w = (DataWidth == 8 && model[i] != (int32_t)model[i])
                  ? 64
                  : c4_ColOfInts::MinimumWidth((int32_t)model[i]);
      need = std::max(need, w);
    }
    // At least, not equal: removing or overwriting a large value need not make the column narrower
    // again.
    ASSERT_GE(col.Width(), need) << "step " << step;
    // Width 0 takes this branch too and must have no bytes. Below 8 bits the size is rounded up to
    // whole bytes.
    if (col.Width() % 8 == 0)
      ASSERT_EQ((int64_t)col.RowCount() * col.Width() / 8, col.ColSize()) << "step " << step;
    else
      ASSERT_EQ((col.RowCount() * col.Width() + 7) / 8, col.ColSize()) << "step " << step;
  }
}

TEST(ColOfIntsTest, MatchesAVectorUnderRandomEdits32) {
  for (unsigned seed : {11u, 12u}) RandomIntegerEdits<4>(seed);
}

TEST(ColOfIntsTest, MatchesAVectorUnderRandomEdits64) {
  for (unsigned seed : {21u, 22u}) RandomIntegerEdits<8>(seed);
}

TEST(ColOfIntsTest, SwappedDatafilesAreReadAndWrittenInTheirOrder) {
  // Three 16-bit entries and two 32-bit ones, big-endian on file.
  Bytes file(64, 0);
  const uint8_t be16[] = {0x01, 0x02, 0xFF, 0xFE, 0x00, 0x05};
  std::memcpy(file.data() + 8, be16, 6);
  const uint8_t be32[] = {0x01, 0x02, 0x03, 0x04, 0xFF, 0xFF, 0xFF, 0xFE};
  std::memcpy(file.data() + 20, be32, 8);
  for (bool mapped : {true, false}) {
    VectorStrategy s(file, mapped, true);
    c4_Persistence p(s, false, 0);
    c4_ColOfInts w16(&p);
    // Six bytes for three rows give 16 bits per entry, so SetRowCount has to follow AssignLocation
    // to find the width.
    w16.AssignLocation(8, 6);
    w16.SetRowCount(3);
    ASSERT_EQ(16, w16.Width());
    EXPECT_EQ(0x0102, w16.GetInt(0));
    EXPECT_EQ(-2, w16.GetInt(1));
    EXPECT_EQ(5, w16.GetInt(2));
    w16.SetInt(2, 0x0304);
    // Entry 2 occupies bytes 4 and 5, and the new value must be stored high byte first, as the
    // file has it.
    EXPECT_EQ(0x03, *w16.LoadNow(4));
    EXPECT_EQ(0x04, *w16.LoadNow(5));
    w16.SetInt(0, 0x12345678);  // widens, converting every entry
    EXPECT_EQ(32, w16.Width());
    EXPECT_EQ(0x12345678, w16.GetInt(0));
    EXPECT_EQ(-2, w16.GetInt(1));
    EXPECT_EQ(0x0304, w16.GetInt(2));
    EXPECT_EQ(0x12, *w16.LoadNow(0));

    c4_ColOfInts w32(&p);
    w32.AssignLocation(20, 8);
    w32.SetRowCount(2);
    EXPECT_EQ(0x01020304, w32.GetInt(0));
    EXPECT_EQ(-2, w32.GetInt(1));
    // Reverses the bytes inside each entry while reads still use the file's order, so 0x01020304
    // reads as 0x04030201.
    w32.SwapItemBytes();
    EXPECT_EQ(0x04030201, w32.GetInt(0));
    EXPECT_EQ(file, s.Data());
  }
}

TEST(ColOfIntsTest, SizesThatFitNoWidthGiveAnEmptyColumn) {
  VectorStrategy s(Pattern(100), true);
  c4_Persistence p(s, false, 0);
  for (int32_t size : {7, 16, 50}) {
    c4_ColOfInts col(&p);
    col.AssignLocation(10, size);
    col.SetRowCount(3);  // 7 bytes: 18 bits per row; 16: 42; 50: 133
    // A size that matches no width leaves the column with no bytes, and its rows read as 0 instead
    // of taking bits from the image.
    EXPECT_EQ(0, col.ColSize()) << size;
    EXPECT_EQ(0, col.GetInt(2));
  }
}

}  // namespace
