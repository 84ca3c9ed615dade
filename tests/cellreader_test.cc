// Typed column reads and cell tests against the generic cell access they
// stand for: on random rows of every type (integers at every packed width,
// texts that lie across column pieces, long texts in memo columns), in
// memory, reopened from a datafile, and seen through sorted, sliced and
// projected views, a run of reads gives what the rows' cells give one at a time, every
// text of a run stays valid until the next run, a single cell is what the
// sequence hands out, and c4_CellTest answers as c4_Handler::CompareValues
// does.

#include "engine/cellreader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/handler.h"
#include "engine/storage.h"

namespace {

const char kLayout[] = "t[w1:I,w4:I,w8:I,w16:I,w32:I,l:L,f:F,d:D,s:S,b:B]";
const int kRows = 700;

void Fill(c4_View& v, std::mt19937& rng) {
  c4_IntProp w1("w1"), w4("w4"), w8("w8"), w16("w16"), w32("w32");
  c4_LongProp l("l");
  c4_FloatProp f("f");
  c4_DoubleProp d("d");
  c4_StringProp s("s");
  c4_BytesProp b("b");
  v.SetSize(kRows);
  for (int r = 0; r < kRows; ++r) {
    c4_RowRef row = v[r];
    w1(row) = (int32_t)(rng() % 2);
    w4(row) = (int32_t)(rng() % 16);
    w8(row) = (int32_t)(rng() % 256) - 128;
    w16(row) = (int32_t)(rng() % 65536) - 32768;
    w32(row) = (int32_t)rng();
    l(row) = (int64_t)(((uint64_t)rng() << 32) | rng());
    f(row) = rng() % 5 == 0 ? NAN : (double)((int)(rng() % 1000) - 500) / 4;
    d(row) = rng() % 5 == 0 ? -INFINITY : (double)((int)(rng() % 1000) - 500) / 3;
    // Texts up to several thousand bytes lie across pieces; some pass the
    // memo threshold once stored.
    size_t n = rng() % 7 == 0 ? 2000 + rng() % 11000 : rng() % 20;
    std::string text;
    for (size_t i = 0; i < n; ++i) text += (char)("aBcD"[rng() % 4]);
    s(row) = text.c_str();
    std::string bytes(rng() % 6, '\0');
    for (char& c : bytes) c = (char)(rng() % 3);
    b(row) = c4_Bytes(bytes.data(), (int)bytes.size());
  }
}

// Every column of v read in runs and row by row agrees with the cells. The
// runs of every column are read first, in row order, as a selection reads
// them (on a view just loaded, texts then come from their sizes as they
// go), and compared afterwards.
void CompareReads(const c4_View& v, const char* what) {
  c4_Sequence& seq = *v.Sequence();
  int n = v.GetSize();
  const int kRun = 97;
  std::vector<std::vector<int64_t>> ints((size_t)seq.NumHandlers());
  std::vector<std::vector<double>> reals((size_t)seq.NumHandlers());
  std::vector<std::vector<std::string>> texts((size_t)seq.NumHandlers());
  for (int col = 0; col < seq.NumHandlers(); ++col) {
    c4_CellReader runs(seq, col);
    char type = runs.Type();
    for (int from = 0; from < n; from += kRun) {
      int count = n - from < kRun ? n - from : kRun;
      std::vector<int64_t> i((size_t)count);
      std::vector<double> r((size_t)count);
      std::vector<const uint8_t*> t((size_t)count);
      std::vector<int> lengths((size_t)count);
      if (type == 'I' || type == 'L') runs.Integers(from, count, i.data());
      if (type == 'F' || type == 'D') runs.Reals(from, count, r.data());
      if (type == 'S' || type == 'B') runs.Texts(from, count, t.data(), lengths.data());
      ints[(size_t)col].insert(ints[(size_t)col].end(), i.begin(), i.end());
      reals[(size_t)col].insert(reals[(size_t)col].end(), r.begin(), r.end());
      // Copied only once the whole run is read: each text of a run stays
      // valid until the next run.
      for (int k = 0; k < count && (type == 'S' || type == 'B'); ++k)
        texts[(size_t)col].emplace_back((const char*)t[(size_t)k], (size_t)lengths[(size_t)k]);
    }
  }
  for (int col = 0; col < seq.NumHandlers(); ++col) {
    c4_CellReader single(seq, col), values(seq, col), cells(seq, col);
    char type = single.Type();
    for (int row = 0; row < n; ++row) {
      int length = 0;
      const uint8_t* p = values.Value(row, length);
      c4_Bytes cell(p, length, true);
      // The cell as the sequence hands it out, byte for byte; asking the
      // memory for rows first changes nothing.
      cells.Prefetch(n - 1 - row, row % 2 == 0);
      c4_Bytes given, read;
      ASSERT_TRUE(seq.GetCell(row, seq.PropIdAt(col), given));
      std::string want((const char*)given.Contents(), (size_t)given.Size());
      ASSERT_TRUE(cells.Cell(row, read)) << what << " col " << col << " row " << row;
      ASSERT_EQ(want, std::string((const char*)read.Contents(), (size_t)read.Size()))
          << what << " col " << col << " row " << row;
      if (type == 'I' || type == 'L') {
        int64_t want = 0;
        memcpy(&want, cell.Contents(), (size_t)std::min(cell.Size(), type == 'I' ? 4 : 8));
        if (type == 'I') want = (int32_t)want;
        ASSERT_EQ(want, ints[(size_t)col][(size_t)row]) << what << " col " << col << " row " << row;
        ASSERT_EQ(want, single.Integer(row)) << what << " col " << col << " row " << row;
      } else if (type == 'F' || type == 'D') {
        double want = 0;
        if (type == 'F') {
          float x = 0;
          memcpy(&x, cell.Contents(), 4);
          want = x;
        } else {
          memcpy(&want, cell.Contents(), 8);
        }
        double got = reals[(size_t)col][(size_t)row];
        ASSERT_TRUE(want == got || (want != want && got != got))
            << what << " col " << col << " row " << row;
        double one = single.Real(row);
        ASSERT_TRUE(want == one || (want != want && one != one))
            << what << " col " << col << " row " << row;
      } else if (type == 'S' || type == 'B') {
        std::string want((const char*)cell.Contents(), (size_t)cell.Size());
        if (type == 'S') want = want.substr(0, want.find('\0'));
        ASSERT_EQ(want, texts[(size_t)col][(size_t)row])
            << what << " col " << col << " row " << row;
        int one = 0;
        const uint8_t* q = single.Text(row, one);
        ASSERT_EQ(want, std::string((const char*)q, (size_t)one))
            << what << " col " << col << " row " << row;
      }
    }
  }
}

// c4_CellTest on every column against CompareValues, for values taken
// from the rows (of the column's type and of other types) and without a
// reader.
void CompareTests(const c4_View& v, std::mt19937& rng, const char* what) {
  c4_Sequence& seq = *v.Sequence();
  int n = v.GetSize();
  const c4_CellTest::Relation relations[] = {c4_CellTest::kEqual, c4_CellTest::kAtLeast,
                                             c4_CellTest::kAtMost};
  for (int col = 0; col < seq.NumHandlers(); ++col) {
    c4_CellReader reader(seq, col), values(seq, col);
    for (int round = 0; round < 12; ++round) {
      int from = (int)(rng() % n);
      int other = round % 4 == 3 ? (int)(rng() % seq.NumHandlers()) : col;
      c4_CellReader source(seq, other);
      int length = 0;
      const uint8_t* p = source.Value(from, length);
      c4_Bytes value(p, length, true);
      char type = source.Type();
      c4_CellTest::Relation relation = relations[rng() % 3];
      bool absent = round % 6 == 5;
      c4_CellTest test(absent ? nullptr : &reader, type, value, relation);
      std::vector<uint8_t> flags((size_t)n, 7);
      test.Mark(0, n, flags.data());
      for (int row = 0; row < n; ++row) {
        c4_Bytes cell;
        if (absent) {
          static const uint8_t zeros[16] = {0};
          cell = c4_Bytes(zeros, c4_Handler::DefaultSize(type));
        } else {
          int m = 0;
          const uint8_t* q = values.Value(row, m);
          cell = c4_Bytes(q, m, true);
        }
        int f = c4_Handler::CompareValues(type, value, cell);
        bool want = relation == c4_CellTest::kEqual     ? f == 0
                    : relation == c4_CellTest::kAtLeast ? f <= 0
                                                        : f >= 0;
        ASSERT_EQ(want ? 1 : 0, flags[(size_t)row])
            << what << " col " << col << " value of col " << other << " relation " << relation
            << " row " << row;
      }
    }
  }
}

TEST(CellReader, RunsOfReadsAgreeWithTheCellsEverywhere) {
  std::mt19937 rng(7);
  std::string path = "cellreader-" + std::to_string((int)getpid()) + ".db";
  unlink(path.c_str());
  {
    c4_Storage memory;
    c4_View v = memory.ViewByDescription(kLayout);
    Fill(v, rng);
    CompareReads(v, "in memory");
    CompareTests(v, rng, "in memory");
    // Texts across pieces are gathered into the one scratch buffer of
    // their sequence, which the next such read reuses.
    CompareReads(v.Slice(1, kRows, 2), "sliced in memory");
    c4_Storage file(path.c_str(), 1);
    c4_View stored = file.ViewByDescription(kLayout);
    stored.InsertAt(0, v);
    ASSERT_TRUE(file.Commit());
  }
  {
    c4_Storage reopened(path.c_str(), 0);
    c4_View v = reopened.View("t");
    ASSERT_EQ(kRows, v.GetSize());
    CompareReads(v, "from the datafile");
    CompareTests(v, rng, "from the datafile");
    c4_View keys;
    keys.AddColumn(c4_DoubleProp("d"));
    CompareReads(v.SortByKeys(keys), "sorted");
    CompareTests(v.SortByKeys(keys), rng, "sorted");
    CompareReads(v.Slice(3, kRows - 5, 3), "sliced");
    CompareTests(v.Slice(3, kRows - 5, 3), rng, "sliced");
    // Views whose rows follow each other in the columns are read in runs
    // of the columns' own rows.
    c4_View texts;
    texts.AddColumn(c4_StringProp("s"));
    texts.AddColumn(c4_IntProp("w16"));
    CompareReads(v.Slice(5, kRows - 2), "sliced by one");
    CompareReads(v.Project(texts), "projected");
    CompareReads(v.Slice(1, kRows - 1).Project(texts), "sliced and projected");
  }
  unlink(path.c_str());
}

}  // namespace
