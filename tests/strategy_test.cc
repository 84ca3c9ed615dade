// Strategies: the end-of-data scan over hand-made images, the file strategy
// over real files, the buffer and stream strategies, the stdio stream.

#include "engine/strategy.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tests/fault_strategy.h"

namespace {

// Builds datafile images byte by byte and checks where the scan places their end, start and root
// walk, then drives the file, buffer and stream strategies through reads and writes. FaultStrategy
// is given the images, mapped or unmapped, TempFile supplies paths for real files, and
// MemoryStream is a stream whose writes can be made to fail. The scan returns the end of the data
// and leaves the start in _dataOffset, with _rootPos counted from that start. Failed writes are
// read from _failure afterwards.
typedef std::vector<uint8_t> Bytes;

// Writes the highest byte first on any host: 27 becomes 00 00 00 1B.
void Put32(Bytes& b, uint32_t v) {
  b.push_back((uint8_t)(v >> 24));
  b.push_back((uint8_t)(v >> 16));
  b.push_back((uint8_t)(v >> 8));
  b.push_back((uint8_t)v);
}

// A mark takes 8 bytes: one for the kind, three for the count and four for the offset. Only the
// low 24 bits of the count are kept.
void PutMark(Bytes& b, uint8_t m0, uint32_t count, uint32_t offset) {
  b.push_back(m0);
  b.push_back((uint8_t)(count >> 16));
  b.push_back((uint8_t)(count >> 8));
  b.push_back((uint8_t)count);
  Put32(b, offset);
}

// The smallest real datafile: header, the empty root walk, skip and commit
// marks (27 bytes).
Bytes EmptyDatafile(const char* order = "JL") {
  Bytes b = {(uint8_t)order[0], (uint8_t)order[1], 0x1A, 0x00};
  // The header states the full length: 8 bytes of header, 3 of root walk and two marks of 8 make
  // 27.
  Put32(b, 27);
  b.insert(b.end(), {0x80, 0x80, 0x81});
  // The skip mark stands at byte 11 and carries 11, the distance back to the start of the
  // datafile.
  PutMark(b, 0x80, 0, 11);
  // The commit mark gives the length of the root walk, 3, and its position, 8.
  PutMark(b, 0x80, 3, 8);
  return b;
}

struct TempFile {
  std::string path;
  // mkstemp creates the file to claim a unique name. It is removed again at once, so a test begins
  // with a path where nothing exists.
  TempFile() {
    char name[] = "/tmp/varnel-strategy-XXXXXX";
    const int fd = mkstemp(name);
    close(fd);
    path = name;
    unlink(name);
  }
  ~TempFile() { unlink(path.c_str()); }
  void Write(const Bytes& b) const {
    FILE* f = fopen(path.c_str(), "wb");
    fwrite(b.data(), 1, b.size(), f);
    fclose(f);
  }
  // A missing file reads as no bytes, the same as an empty one; Exists tells the two apart.
  Bytes Read() const {
    Bytes b;
    FILE* f = fopen(path.c_str(), "rb");
    if (f == nullptr) return b;
    int c;
    while ((c = fgetc(f)) != EOF) b.push_back((uint8_t)c);
    fclose(f);
    return b;
  }
  bool Exists() const { return access(path.c_str(), F_OK) == 0; }
};

TEST(FindDataEnd, FindsDatafileAtStart) {
  FaultStrategy s(EmptyDatafile());
  EXPECT_EQ(27, s.FindDataEnd(27));
  EXPECT_EQ(0, s._dataOffset);
  EXPECT_EQ(8, s._rootPos);
  EXPECT_EQ(3, s._rootLen);
  EXPECT_FALSE(s._swapped);
}

TEST(FindDataEnd, FindsDatafileAfterOtherBytes) {
  Bytes b(1000000, 0x55);
  const Bytes d = EmptyDatafile();
  b.insert(b.end(), d.begin(), d.end());
  for (bool mapped : {true, false}) {
    FaultStrategy s(b, mapped);
    EXPECT_EQ(1000027, s.FindDataEnd(s.StoreSize()));
    EXPECT_EQ(1000000, s._dataOffset);
    EXPECT_EQ(8, s._rootPos);
    EXPECT_EQ(3, s._rootLen);
    if (mapped) {
      // A successful scan narrows the map to the datafile, so the million bytes in front are no
      // longer part of it.
      EXPECT_EQ(27, s._mapLength);
      EXPECT_EQ(0, memcmp(s._mapStart, d.data(), d.size()));
    }
  }
}

TEST(FindDataEnd, NegativeEndOnlyReports) {
  Bytes b(100, 0);
  const Bytes d = EmptyDatafile("LJ");
  b.insert(b.end(), d.begin(), d.end());
  FaultStrategy s(b);
  // With a negative end the scan returns 100 + 27 but leaves the start, the root fields and the
  // map as they were.
  EXPECT_EQ(127, s.FindDataEnd(-1));
  EXPECT_EQ(0, s._dataOffset);
  EXPECT_EQ(-1, s._rootPos);
  EXPECT_EQ(-1, s._rootLen);
  EXPECT_EQ(127, s._mapLength);
  // The byte order is reported in both forms.
  EXPECT_TRUE(s._swapped);
}

TEST(FindDataEnd, RejectsWhatIsNotADatafile) {
  struct Case {
    const char* what;
    Bytes image;
  } cases[] = {
      {"empty", {}},
      {"shorter than a mark", {0x80, 0, 0, 3, 0, 0, 0}},
      {"last bytes are no mark", Bytes(64, 0x41)},
      {"commit mark without skip mark",
       [] {
         Bytes b = EmptyDatafile();
         // Byte 11 is the kind byte of the skip mark, so only the commit mark stays valid.
         b[11] = 0x41;
         return b;
       }()},
      {"header with bit 0x40",
       [] {
         Bytes b = EmptyDatafile();
         b[3] = 0x40;
         return b;
       }()},
      {"same letters",
       [] {
         Bytes b = EmptyDatafile();
         b[1] = 'J';
         return b;
       }()},
      {"growth head instead of header",
       [] {
         Bytes b = EmptyDatafile();
         b[2] = 0x0A;
         return b;
       }()},
      {"skip mark leading before the start",
       [] {
         Bytes b(40, 0);
         // The mark is the last 8 of 48 bytes, and going back 100000 from there would land far
         // before the image.
         PutMark(b, 0x80, 0, 100000);
         return b;
       }()},
      {"skip mark pointing past the 32-bit range",
       [] {
         Bytes b;
         // Any addition to 0x7fffffff leaves the signed 32-bit range, so positions computed from
         // these marks must not wrap into valid ones.
         PutMark(b, 0x80, 0, 0x7fffffff);
         PutMark(b, 0x80, 3, 0x7fffffff);
         return b;
       }()},
  };
  for (const Case& c : cases) {
    FaultStrategy s(c.image);
    EXPECT_EQ(-1, s.FindDataEnd(s.StoreSize())) << c.what;
    EXPECT_EQ(0, s._dataOffset) << c.what;
  }
}

TEST(FindDataEnd, PassesTrailingBytesBehindSkipMarks) {
  // A skip mark at the end says how far back the data ends; foreign skip
  // marks (0x90..0x9F, any count) count as well.
  for (uint8_t kind : {(uint8_t)0x80, (uint8_t)0x9C}) {
    // The image grows to 27 + 40 + 8 = 75 bytes, and the scan must still answer 27.
    Bytes b = EmptyDatafile();
    b.insert(b.end(), 40, 0xEE);
    PutMark(b, kind, kind == 0x80 ? 0 : 0x123456, 40);  // back over the junk to 27
    FaultStrategy s(b);
    EXPECT_EQ(27, s.FindDataEnd(s.StoreSize())) << (int)kind;
    EXPECT_EQ(8, s._rootPos);
  }
}

// A datafile whose root walk lies at `walkAt`: header, free bytes, the
// empty root walk, skip and commit marks.
Bytes DatafileWithWalkAt(uint32_t walkAt) {
  // Counts the 3 bytes of the walk and the two marks. For walkAt 8 this is 27, and the image
  // equals EmptyDatafile().
  const uint32_t end = walkAt + 3 + 16;
  Bytes b = {'J', 'L', 0x1A, 0x00};
  Put32(b, end);
  // Pads from the end of the header to the walk. walkAt must be at least 8, as a smaller value
  // would cut the header off.
  b.resize(walkAt, 0x33);
  b.insert(b.end(), {0x80, 0x80, 0x81});
  PutMark(b, 0x80, 0, walkAt + 3);
  PutMark(b, 0x80, 3, walkAt);
  return b;
}

TEST(FindDataEnd, StepsBackOverAZeroFilledTail) {
  // A power cut can leave a medium extended with zero bytes past the last
  // commit. The commit mark may end in zero bytes itself (walk positions
  // 256 and 65536), and the datafile may follow other bytes.
  for (uint32_t walkAt : {8u, 256u, 65536u}) {
    for (size_t prefix : {(size_t)0, (size_t)1000}) {
      // The lengths lie around the 8 bytes of a mark, with one long tail besides.
      for (size_t zeros : {1, 2, 7, 8, 9, 5000}) {
        Bytes b(prefix, 0x55);
        const Bytes d = DatafileWithWalkAt(walkAt);
        b.insert(b.end(), d.begin(), d.end());
        b.resize(b.size() + zeros, 0);
        for (bool mapped : {true, false}) {
          FaultStrategy s(b, mapped);
          // The reporting call comes first on the same strategy, so the full scan after it also
          // shows that it left nothing behind.
          EXPECT_EQ((int32_t)(prefix + d.size()), s.FindDataEnd(-1)) << walkAt << " " << zeros;
          EXPECT_EQ((int32_t)(prefix + d.size()), s.FindDataEnd(s.StoreSize()))
              << walkAt << " " << zeros;
          EXPECT_EQ((int32_t)prefix, s._dataOffset);
          EXPECT_EQ((int32_t)walkAt, s._rootPos);
          EXPECT_EQ(3, s._rootLen);
        }
      }
    }
  }
  // Zeros after something that is no datafile, or after a tail cut short,
  // still give none.
  for (Bytes b : {Bytes(64, 0x41), Bytes(64, 0), [] {
                    // The commit mark's position byte (8) is lost.
                    Bytes d = DatafileWithWalkAt(8);
                    d.pop_back();
                    return d;
                  }()}) {
    // For the shortened image the first added zero completes the commit mark, which then gives
    // position 0 in place of 8.
    b.resize(b.size() + 100, 0);
    FaultStrategy s(b);
    EXPECT_EQ(-1, s.FindDataEnd(s.StoreSize()));
    EXPECT_EQ(0, s._dataOffset);
  }
}

TEST(FindDataEnd, FindsLegacyHeaderOnlyBelow4096) {
  // Only multiples of 8 up to 4088 are found: 4096 lies too far in, and 4092 is not a multiple of
  // 8.
  for (int at : {0, 8, 4088, 4096, 4092}) {
    Bytes b(8192, 0);
    // After the letters LJ the position is stored lowest byte first, so 34 12 00 00 is read as
    // 0x1234.
    const uint8_t legacy[] = {'L', 'J', 0x1A, 0x80, 0x34, 0x12, 0, 0};
    memcpy(b.data() + at, legacy, 8);
    FaultStrategy s(b);
    const int32_t found = s.FindDataEnd(s.StoreSize());
    if (at <= 4088 && at % 8 == 0) {
      EXPECT_EQ(8192, found) << at;
      // A datafile with this header is taken to reach to the end of the file, and its root length
      // stays unknown at -1.
      EXPECT_EQ(at, s._dataOffset) << at;
      EXPECT_EQ(0x1234, s._rootPos) << at;
      EXPECT_EQ(-1, s._rootLen) << at;
      EXPECT_TRUE(s._swapped) << at;
    } else {
      EXPECT_EQ(-1, found) << at;
    }
  }
}

TEST(FindDataEnd, HandlesEveryCorruptionOfTheTail) {
  // Flipping any bit of a small datafile never makes the scan read outside
  // the image or find a datafile that starts anywhere but at 0.
  const Bytes d = EmptyDatafile();
  // Makes 27 * 8 = 216 images, each with one bit changed: i = 10 flips bit 2 of byte 1.
  for (size_t i = 0; i < d.size() * 8; ++i) {
    Bytes b = d;
    b[i / 8] ^= (uint8_t)(1 << (i % 8));
    FaultStrategy s(b);
    const int32_t found = s.FindDataEnd(s.StoreSize());
    EXPECT_TRUE(found == -1 || (found <= 27 && s._dataOffset == 0)) << i;
  }
}

TEST(SetDataOffset, MovesImageWithTheStart) {
  FaultStrategy s(Bytes(100, 7));
  const uint8_t* start = s._mapStart;
  s.SetDataOffset(30);
  EXPECT_EQ(30, s._dataOffset);
  EXPECT_EQ(70, s._mapLength);
  EXPECT_EQ(start + 30, s._mapStart);
  // The offset counts from the start of the medium, not from the last offset. Going from 30 back
  // to 10 gives 20 bytes back to the map, 70 + 20 = 90.
  s.SetDataOffset(10);
  EXPECT_EQ(90, s._mapLength);
  EXPECT_EQ(start + 10, s._mapStart);
}

TEST(BaseStrategy, HasNoMedium) {
  c4_Strategy s;
  char buf[4];
  EXPECT_FALSE(s.IsBacked());
  EXPECT_EQ(-1, s.ReadAt(0, buf, 4));
  s.WriteAt(0, buf, 4);
  // A write without a medium is noted only here, so callers have to look at _failure after
  // writing.
  EXPECT_EQ(2, s._failure);
  EXPECT_EQ(0, s.StoreSize());
  EXPECT_EQ(1, s.Generation());
  EXPECT_EQ(-1, s.FindDataEnd(-1));
}

TEST(FileStrategy, OpenMissingFile) {
  TempFile t;
  {
    c4_FileStrategy s;
    // Mode 0 must not create the file.
    EXPECT_FALSE(s.OpenFile(t.path.c_str(), 0));
    EXPECT_FALSE(s.IsBacked());
    EXPECT_EQ(ENOENT, s.LastError());
    EXPECT_FALSE(t.Exists());
  }
  {
    c4_FileStrategy s;
    // False says that there was no file before, not that opening failed. IsBacked tells whether
    // the strategy can be used, and opening the now empty file again returns true.
    EXPECT_FALSE(s.OpenFile(t.path.c_str(), 1));
    EXPECT_TRUE(s.IsBacked());
    EXPECT_TRUE(t.Exists());
    EXPECT_EQ(0, s.StoreSize());
  }
  {
    c4_FileStrategy s;
    EXPECT_TRUE(s.OpenFile(t.path.c_str(), 1));
    EXPECT_TRUE(s.IsBacked());
  }
}

TEST(FileStrategy, MissingDirectoryIsNoFile) {
  c4_FileStrategy s;
  // Mode 1 creates a missing file but not the directory it would lie in.
  EXPECT_FALSE(s.OpenFile("/nonexistent-dir-for-varnel/x.db", 1));
  EXPECT_FALSE(s.IsBacked());
  EXPECT_NE(0, s.LastError());
}

TEST(FileStrategy, ClosesOnExec) {
  TempFile t;
  t.Write(EmptyDatafile());
  // The strategy's descriptor is the lowest free one after these.
  const int probe = dup(0);
  // Nothing may be opened between this close and OpenFile, or the number would go to another file.
  close(probe);
  c4_FileStrategy s;
  ASSERT_TRUE(s.OpenFile(t.path.c_str(), 0));
  const int flags = fcntl(probe, F_GETFD);
  // Has to come before the flag test: a failed fcntl returns -1, which has every bit set and would
  // pass it.
  ASSERT_GE(flags, 0);
  EXPECT_TRUE(flags & FD_CLOEXEC);
}

TEST(FileStrategy, MapsWholeFileAndFindsDatafile) {
  TempFile t;
  Bytes b(5000, 0x11);
  const Bytes d = EmptyDatafile();
  b.insert(b.end(), d.begin(), d.end());
  t.Write(b);
  c4_FileStrategy s;
  ASSERT_TRUE(s.OpenFile(t.path.c_str(), 0));
  ASSERT_NE(nullptr, s._mapStart);
  EXPECT_EQ(5027, s._mapLength);
  EXPECT_EQ(5027, s.StoreSize());
  EXPECT_EQ(5027, s.FindDataEnd(s.StoreSize()));
  EXPECT_EQ(5000, s._dataOffset);
  EXPECT_EQ(27, s._mapLength);
  EXPECT_EQ('J', s._mapStart[0]);
  uint8_t buf[8];
  // Positions count from the start of the datafile once it is found, so 0 here is byte 5000 of the
  // file.
  EXPECT_EQ(8, s.ReadAt(0, buf, 8));
  EXPECT_EQ(0, memcmp(buf, d.data(), 8));
  // Only 27 - 24 = 3 bytes are left.
  EXPECT_EQ(3, s.ReadAt(24, buf, 8));  // short read at the end
}

TEST(FileStrategy, WritesSyncsAndRemapsAfterGrowth) {
  TempFile t;
  c4_FileStrategy s;
  ASSERT_FALSE(s.OpenFile(t.path.c_str(), 1));
  EXPECT_EQ(nullptr, s._mapStart);  // nothing to map in an empty file
  Bytes big(10000);
  // The pattern repeats every 256 bytes, so the bytes at 5000 differ from those at 100, and the
  // copy below makes a visible change.
  for (size_t i = 0; i < big.size(); ++i) big[i] = (uint8_t)(i * 7);
  s.WriteAt(0, big.data(), 4096);
  s.WriteAt(4096, big.data() + 4096, (int)big.size() - 4096);  // longer than one piece
  s.Sync(10000);
  EXPECT_EQ(0, s._failure);
  ASSERT_NE(nullptr, s._mapStart);
  EXPECT_EQ(10000, s._mapLength);
  EXPECT_EQ(0, memcmp(s._mapStart, big.data(), big.size()));
  // A write inside the map shows through it without a remap; the source
  // may be the map itself.
  const uint8_t* map = s._mapStart;
  s.WriteAt(100, s._mapStart + 5000, 200);
  s.Sync(10000);
  EXPECT_EQ(map, s._mapStart);
  EXPECT_EQ(0, memcmp(s._mapStart + 100, big.data() + 5000, 200));
  // The write inside the file must not have changed its length.
  EXPECT_EQ(10000u, t.Read().size());
}

TEST(FileStrategy, ReadOnlyFileRefusesWrites) {
  TempFile t;
  t.Write(EmptyDatafile());
  c4_FileStrategy s;
  ASSERT_TRUE(s.OpenFile(t.path.c_str(), 0));
  const uint8_t x = 1;
  s.WriteAt(0, &x, 1);
  s.Sync(0);
  EXPECT_NE(0, s._failure);
  EXPECT_EQ(EmptyDatafile(), t.Read());
}

TEST(FileStrategy, NeverTruncatesAnExistingFile) {
  // A file that exists but cannot be opened for writing is left alone.
  TempFile t;
  // A directory at the path exists but cannot be opened for writing, even by root, whom permission
  // bits would not stop.
  ASSERT_EQ(0, mkdir(t.path.c_str(), 0700));
  c4_FileStrategy s;
  EXPECT_FALSE(s.OpenFile(t.path.c_str(), 1));
  EXPECT_FALSE(s.IsBacked());
  EXPECT_EQ(EISDIR, s.LastError());
  // The destructor's unlink does not remove a directory.
  rmdir(t.path.c_str());
}

TEST(FileStrategy, OverAGivenFile) {
  FILE* f = tmpfile();
  fwrite("abcdef", 1, 6, f);
  // The bytes must leave the stdio buffer first, as the size and the map come from the file
  // itself.
  fflush(f);
  {
    c4_FileStrategy s(f);
    EXPECT_TRUE(s.IsBacked());
    EXPECT_EQ(6, s.StoreSize());
    ASSERT_NE(nullptr, s._mapStart);
    EXPECT_EQ('c', s._mapStart[2]);
  }
  // A given file is not closed by the strategy.
  EXPECT_EQ(0, fseek(f, 0, SEEK_SET));
  fclose(f);
}

TEST(StreamStrategy, BufferDropsBytesPastItsEnd) {
  c4_StreamStrategy s(10);
  EXPECT_TRUE(s.IsBacked());
  EXPECT_EQ(10, s._mapLength);
  EXPECT_EQ(s.Buffer(), s._mapStart);
  s.WriteAt(6, "abcdef", 6);
  // The write runs from 6 to 12. The size counts all of it, though only "abcd" fits into the 10
  // bytes.
  EXPECT_EQ(12, s.StoreSize());
  EXPECT_EQ(0, memcmp(s.Buffer() + 6, "abcd", 4));
  // The bytes fall on positions -2, -1 and 0, so only 'z' is kept.
  s.WriteAt(-2, "xyz", 3);  // bytes before the start are dropped too
  EXPECT_EQ('z', s.Buffer()[0]);
  char buf[8] = {0};
  EXPECT_EQ(2, s.ReadAt(8, buf, 8));
  EXPECT_EQ(0, memcmp(buf, "cd", 2));
  EXPECT_GE(0, s.ReadAt(20, buf, 8));
  EXPECT_EQ(-1, s.ReadAt(-5, buf, 8));
  // Neither the dropped bytes nor the reads out of range count as failures.
  EXPECT_EQ(0, s._failure);
}

class MemoryStream : public c4_Stream {
 public:
  // A negative limit means none.
  explicit MemoryStream(Bytes in = {}, int limit = -1) : data(in), _limit(limit) {}
  int ReadBlock(void* buffer, int length) override {
    int n = (int)data.size() - _pos;
    if (n > length) n = length;
    memcpy(buffer, data.data() + _pos, (size_t)n);
    _pos += n;
    return n;
  }
  bool WriteBlock(const void* buffer, int length) override {
    // A block that would pass the limit is refused whole, with nothing of it stored.
    if (_limit >= 0 && (int)data.size() + length > _limit) return false;
    data.insert(data.end(), (const uint8_t*)buffer, (const uint8_t*)buffer + length);
    return true;
  }
  Bytes data;

 private:
  int _pos = 0;
  int _limit;
};

TEST(StreamStrategy, StreamIsWrittenInOrder) {
  MemoryStream out({}, 8);
  c4_StreamStrategy s(&out);
  EXPECT_EQ(nullptr, s._mapStart);
  s.WriteAt(999, "abcd", 4);  // positions are ignored
  s.WriteAt(0, "efgh", 4);
  EXPECT_EQ(0, s._failure);
  EXPECT_EQ(8, s.StoreSize());
  // The two writes before used up the limit of 8, so this ninth byte fails and the stream keeps
  // its contents.
  s.WriteAt(0, "i", 1);
  EXPECT_EQ(1, s._failure);
  EXPECT_EQ(Bytes({'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'}), out.data);

  MemoryStream in(Bytes({1, 2, 3}));
  c4_StreamStrategy r(&in);
  uint8_t buf[8];
  EXPECT_EQ(3, r.ReadAt(100, buf, 8));
  // The stream is used up, and giving position 0 does not take it back to the start.
  EXPECT_EQ(0, r.ReadAt(0, buf, 8));
  EXPECT_EQ(3, r.StoreSize());
}

TEST(FileStream, ReadsAndWritesThroughStdio) {
  FILE* f = tmpfile();
  {
    c4_FileStream s(f);
    EXPECT_TRUE(s.WriteBlock("hello", 5));
    // Stdio requires a repositioning between writing and reading the same file.
    rewind(f);
    char buf[8];
    EXPECT_EQ(5, s.ReadBlock(buf, 8));
    EXPECT_EQ(0, memcmp(buf, "hello", 5));
    EXPECT_EQ(0, s.ReadBlock(buf, 8));
  }
  // The stream above left f open. This one takes it over, so there must be no fclose here.
  c4_FileStream owned(f, true);  // closes f
}

}  // namespace
