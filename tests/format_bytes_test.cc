// Byte string and text cells against a model: random stores, row inserts and
// removals, runs of rows filled in order (forwards and backwards), copies
// between rows of one column, commits and reopenings, all checked against a
// plain vector of strings. Item lengths cross every threshold: empty, the
// sizes the stores copy before moving bytes, and the memo sizes.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/format.h"
#include "engine/storage.h"
#include "engine/view.h"
#include "tests/image_strategy.h"
#include "tests/persist_support.h"

namespace {

c4_BytesProp pB("b");
c4_StringProp pS("s");

std::string BytesOf(const c4_RowRef& row) {
  c4_Bytes b = pB(row);
  return std::string((const char*)b.Contents(), (size_t)b.Size());
}

c4_Bytes AsBytes(const std::string& s) { return c4_Bytes(s.data(), (int)s.size()); }

// One row of the model: the bytes cell and the text cell.
struct Cells {
  std::string b;
  std::string s;
  bool operator==(const Cells& o) const { return b == o.b && s == o.s; }
};

class Generator {
 public:
  explicit Generator(unsigned seed) : _rng(seed) {}

  int Below(int n) { return n <= 0 ? 0 : (int)(_rng() % (unsigned)n); }

  // Mostly short items, now and then one at a threshold: 100 and 101 on
  // either side of the smallest memo, 150 a memo once rows are many, 4096
  // and 4097 on either side of the copy limit, 10000 and 10001 on either
  // side of the memo that every row count makes.
  int Length() {
    static const int kEdges[] = {0, 1, 100, 101, 150, 4096, 4097, 10000, 10001};
    int pick = Below(20);
    if (pick < 4) return 0;
    if (pick < 17) return 1 + Below(24);
    return kEdges[Below((int)(sizeof kEdges / sizeof kEdges[0]))];
  }

  std::string Bytes() {
    std::string out((size_t)Length(), '\0');
    for (char& c : out) c = (char)_rng();
    return out;
  }

  // Texts hold no NUL of their own.
  std::string Text() {
    std::string out((size_t)Length(), 'a');
    for (char& c : out) c = (char)('a' + Below(26));
    return out;
  }

 private:
  std::mt19937 _rng;
};

// The column pair under test and its model, with the storage around it
// (none for a view that lives in memory only).
class Subject {
 public:
  Subject(bool stored, int rows) : _stored(stored) {
    if (_stored) {
      _storage.reset(new c4_Storage(_strategy, false, 1));
      _storage->SetLayout("t[b:B,s:S]");
      _view = _storage->View("t");
    } else {
      _view = c4_View(pB);
      _view.AddColumn(pS);
    }
    _view.SetSize(rows);
    model.resize((size_t)rows);
  }

  const c4_View& View() const { return _view; }
  bool Stored() const { return _stored; }

  void Set(int row, const Cells& cells) {
    pB(_view[row]) = AsBytes(cells.b);
    pS(_view[row]) = cells.s.c_str();
    model[(size_t)row] = cells;
  }

  void SetBytes(int row, const std::string& b) {
    pB(_view[row]) = AsBytes(b);
    model[(size_t)row].b = b;
  }

  void SetText(int row, const std::string& s) {
    pS(_view[row]) = s.c_str();
    model[(size_t)row].s = s;
  }

  void Insert(int at, int count, const Cells& cells) {
    c4_StandaloneRow row;
    pB(row) = AsBytes(cells.b);
    pS(row) = cells.s.c_str();
    _view.InsertAt(at, row, count);
    model.insert(model.begin() + at, (size_t)count, cells);
  }

  void Remove(int at, int count) {
    _view.RemoveAt(at, count);
    model.erase(model.begin() + at, model.begin() + at + count);
  }

  void Resize(int rows) {
    _view.SetSize(rows);
    model.resize((size_t)rows);
  }

  // The whole row, read from the column itself as the source of the store.
  void Copy(int from, int to) {
    _view[to] = _view[from];
    model[(size_t)to] = model[(size_t)from];
  }

  bool Commit(bool full) {
    if (!_stored) return true;
    bool ok = _storage->Commit(full);
    _view = _storage->View("t");
    return ok;
  }

  bool Reopen() {
    if (!_stored) return true;
    _view = c4_View();
    _storage.reset(new c4_Storage(_strategy, false, 1));
    _view = _storage->View("t");
    return !_storage->IsDamaged();
  }

  void Expect(int row, const char* what) const {
    ASSERT_LT(row, (int)model.size()) << what;
    const Cells& want = model[(size_t)row];
    ASSERT_EQ(want.b, BytesOf(_view[row])) << what << ", bytes of row " << row;
    ASSERT_EQ((int)want.b.size(), pB(_view[row]).GetSize()) << what << ", row " << row;
    ASSERT_EQ(want.s, std::string((const char*)pS(_view[row]))) << what << ", text of row " << row;
  }

  void ExpectAll(const char* what) const {
    ASSERT_EQ((int)model.size(), _view.GetSize()) << what;
    for (int r = 0; r < (int)model.size(); ++r) ASSERT_NO_FATAL_FAILURE(Expect(r, what));
  }

  // The rows around a change, where a misplaced offset shows first.
  void ExpectAround(int row, int count, const char* what) const {
    int size = (int)model.size();
    int from = std::max(0, row - 2), to = std::min(size, row + count + 2);
    for (int r = from; r < to; ++r) ASSERT_NO_FATAL_FAILURE(Expect(r, what));
    if (size > 0) {
      ASSERT_NO_FATAL_FAILURE(Expect(size - 1, what));
    }
  }

  std::vector<Cells> model;

 private:
  bool _stored;
  ImageStrategy _strategy;
  std::unique_ptr<c4_Storage> _storage;
  c4_View _view;
};

// One random step; the rows it touched are checked right away.
void Step(Subject& subject, Generator& gen) {
  int rows = (int)subject.model.size();
  int op = gen.Below(100);
  if (rows == 0 || op < 10) {
    int at = gen.Below(rows + 1);
    int count = 1 + gen.Below(gen.Below(4) == 0 ? 50 : 3);
    Cells cells;
    if (gen.Below(3) > 0) cells = {gen.Bytes(), gen.Text()};
    subject.Insert(at, count, cells);
    ASSERT_NO_FATAL_FAILURE(subject.ExpectAround(at, count, "after an insert"));
  } else if (op < 18) {
    int at = gen.Below(rows);
    int count = std::min(rows - at, 1 + gen.Below(gen.Below(4) == 0 ? 50 : 3));
    subject.Remove(at, count);
    ASSERT_NO_FATAL_FAILURE(subject.ExpectAround(at, 0, "after a removal"));
  } else if (op < 50) {
    int at = gen.Below(rows);
    if (gen.Below(2) == 0)
      subject.SetBytes(at, gen.Bytes());
    else
      subject.SetText(at, gen.Text());
    ASSERT_NO_FATAL_FAILURE(subject.ExpectAround(at, 1, "after a store"));
  } else if (op < 70) {
    // A run of neighbouring rows filled forwards or backwards, with reads
    // of rows far away in between now and then.
    int at = gen.Below(rows);
    int count = std::min(rows - at, 1 + gen.Below(200));
    bool backwards = gen.Below(2) == 0;
    for (int k = 0; k < count; ++k) {
      int row = backwards ? at + count - 1 - k : at + k;
      subject.Set(row, {gen.Bytes(), gen.Text()});
      if (gen.Below(16) == 0) {
        ASSERT_NO_FATAL_FAILURE(subject.Expect(gen.Below(rows), "mid-run"));
      }
    }
    ASSERT_NO_FATAL_FAILURE(subject.ExpectAround(at, count, "after a run of stores"));
  } else if (op < 85) {
    int from = gen.Below(rows), to = gen.Below(rows);
    subject.Copy(from, to);
    ASSERT_NO_FATAL_FAILURE(subject.ExpectAround(to, 1, "after a row copy"));
  } else if (op < 90) {
    int size = std::max(0, rows + gen.Below(61) - 30);
    subject.Resize(size);
    ASSERT_NO_FATAL_FAILURE(subject.ExpectAround(std::min(rows, size), 0, "after a resize"));
  } else {
    int at = gen.Below(rows);
    ASSERT_NO_FATAL_FAILURE(subject.Expect(at, "a read"));
  }
}

struct ModelCase {
  unsigned seed;
  bool stored;
  // Rows to begin with, all empty: enough of them make 150-byte items memos.
  int rows;
  int steps;
};

class FormatBytesModelTest : public ::testing::TestWithParam<ModelCase> {};

TEST_P(FormatBytesModelTest, CellsMatchTheModel) {
  const ModelCase& c = GetParam();
  Generator gen(c.seed);
  Subject subject(c.stored, c.rows);
  for (int step = 0; step < c.steps; ++step) {
    ASSERT_NO_FATAL_FAILURE(Step(subject, gen)) << "step " << step;
    if (step % 100 == 99) {
      ASSERT_NO_FATAL_FAILURE(subject.ExpectAll("in memory")) << "step " << step;
      if (!subject.Stored()) continue;
      ASSERT_TRUE(subject.Commit(gen.Below(4) == 0)) << "step " << step;
      ASSERT_NO_FATAL_FAILURE(subject.ExpectAll("after a commit")) << "step " << step;
      if (gen.Below(2) == 0) {
        ASSERT_TRUE(subject.Reopen()) << "step " << step;
        ASSERT_NO_FATAL_FAILURE(subject.ExpectAll("reopened")) << "step " << step;
      }
    }
  }
  ASSERT_TRUE(subject.Commit(false));
  ASSERT_TRUE(subject.Reopen());
  ASSERT_NO_FATAL_FAILURE(subject.ExpectAll("at the end"));
}

INSTANTIATE_TEST_SUITE_P(Seeds, FormatBytesModelTest,
                         ::testing::Values(ModelCase{1, true, 0, 1500},
                                           ModelCase{2, true, 40, 1500},
                                           ModelCase{3, false, 0, 1500},
                                           ModelCase{4, true, 7000, 600},
                                           ModelCase{5, false, 7000, 400}));

// Every cell of many existing rows filled in order, then refilled backwards
// with other lengths, through a commit and a reopening: the way scripts fill
// a new column of a loaded view.
TEST(FormatBytesTest, FillingExistingRowsInEitherOrder) {
  const int kRows = 20000;
  Subject subject(true, kRows);
  for (int r = 0; r < kRows; ++r)
    subject.Set(r, {std::string((size_t)(r % 13), (char)r), std::string((size_t)(r % 7), 'x')});
  ASSERT_NO_FATAL_FAILURE(subject.ExpectAll("filled forwards"));
  ASSERT_TRUE(subject.Commit(false));
  ASSERT_TRUE(subject.Reopen());
  ASSERT_NO_FATAL_FAILURE(subject.ExpectAll("reopened"));
  for (int r = kRows - 1; r >= 0; --r)
    subject.Set(
        r, {std::string((size_t)(r % 5), 'y'), std::string((size_t)(r % 11 == 0 ? 150 : 2), 'z')});
  ASSERT_NO_FATAL_FAILURE(subject.ExpectAll("refilled backwards"));
  ASSERT_TRUE(subject.Commit(false));
  ASSERT_NO_FATAL_FAILURE(subject.ExpectAll("after the commit"));
  ASSERT_TRUE(subject.Reopen());
  ASSERT_NO_FATAL_FAILURE(subject.ExpectAll("reopened again"));
}

// Stores that alternate between the two ends of a column, and a store in a
// row beyond every row stored so far, each read back across the whole view.
TEST(FormatBytesTest, StoresFarApart) {
  Subject subject(false, 500);
  for (int k = 0; k < 50; ++k) {
    subject.SetBytes(k, std::string((size_t)(k % 9), 'a'));
    subject.SetBytes(499 - k, std::string((size_t)(k % 4 + 1), 'b'));
    subject.SetText(250 + (k % 2 == 0 ? k : -k), std::string((size_t)k, 'c'));
  }
  ASSERT_NO_FATAL_FAILURE(subject.ExpectAll("ends filled"));
  subject.Resize(900);
  subject.SetBytes(899, "last");
  subject.SetBytes(600, "middle");
  subject.SetBytes(0, "");
  ASSERT_NO_FATAL_FAILURE(subject.ExpectAll("grown"));
}

// Columns whose rows are all empty are loaded without per-row entries; the
// entries appear with the first stored item. Stores and inserts on such a
// column, reopened from a datafile or added to rows that exist already.
TEST(FormatBytesTest, ColumnsOfEmptyRowsLoadedOrAdded) {
  for (bool added : {false, true}) {
    SCOPED_TRACE(added ? "columns added to existing rows" : "empty columns reopened");
    ImageStrategy strategy;
    {
      c4_Storage st(strategy, false, 1);
      st.SetLayout(added ? "t[i:I]" : "t[i:I,b:B,s:S]");
      c4_View t = st.View("t");
      t.SetSize(300);
      ASSERT_TRUE(st.Commit());
    }
    c4_Storage st(strategy, false, 1);
    if (added) st.SetLayout("t[i:I,b:B,s:S]");
    c4_View t = st.View("t");
    std::vector<Cells> model(300);
    c4_StandaloneRow first;
    pB(first) = AsBytes("front");
    pS(first) = "head";
    t.InsertAt(0, first);
    model.insert(model.begin(), Cells{"front", "head"});
    const int rows[] = {5, 299, 6, 150, 1, 300};
    for (int r : rows) {
      std::string b((size_t)(r % 17 + 1), 'q'), s((size_t)(r % 3), 'r');
      pB(t[r]) = AsBytes(b);
      pS(t[r]) = s.c_str();
      model[(size_t)r] = {b, s};
    }
    t.RemoveAt(2, 3);
    model.erase(model.begin() + 2, model.begin() + 5);
    ASSERT_EQ((int)model.size(), t.GetSize());
    for (int r = 0; r < t.GetSize(); ++r) {
      ASSERT_EQ(model[(size_t)r].b, BytesOf(t[r])) << "row " << r;
      ASSERT_EQ(model[(size_t)r].s, std::string((const char*)pS(t[r]))) << "row " << r;
    }
    ASSERT_TRUE(st.Commit());
    c4_Storage again(strategy, false, 0);
    c4_View u = again.View("t");
    ASSERT_EQ((int)model.size(), u.GetSize());
    for (int r = 0; r < u.GetSize(); ++r) {
      ASSERT_EQ(model[(size_t)r].b, BytesOf(u[r])) << "reopened, row " << r;
      ASSERT_EQ(model[(size_t)r].s, std::string((const char*)pS(u[r]))) << "reopened, row " << r;
    }
  }
}

// Memo columns that a commit leaves alone keep their place: commits of
// other changes write neither them nor the memo walk, and the space they
// occupy is never handed to other columns. Memos changed or read in part
// (through their own columns), stream saves in between, and reopenings
// must all show the same cells.
class CountingImage : public ImageStrategy {
 public:
  void WriteAt(int32_t position, const void* buffer, int length) override {
    written += length;
    ImageStrategy::WriteAt(position, buffer, length);
  }
  int64_t written = 0;
};

TEST(FormatBytesTest, MemosLeftAloneKeepTheirPlace) {
  c4_IntProp pI("i");
  const int kRows = 40;
  CountingImage strategy;
  c4_Storage st(strategy, false, 1);
  st.SetLayout("t[i:I,b:B]");
  c4_View t = st.View("t");
  std::vector<std::string> model;
  for (int r = 0; r < kRows; ++r) {
    std::string b = r % 4 == 0 ? std::string(12000 + r, (char)('a' + r % 26))
                               : "inline item " + std::to_string(r);
    c4_StandaloneRow row;
    pI(row) = r;
    pB(row) = AsBytes(b);
    t.Append(row);
    model.push_back(b);
  }
  ASSERT_TRUE(st.Commit());

  auto expect = [&](c4_View v, const char* what, int k) {
    ASSERT_EQ(kRows, v.GetSize()) << what << " " << k;
    for (int r = 0; r < kRows; ++r)
      ASSERT_EQ(model[(size_t)r], BytesOf(v[r])) << what << " " << k << " row " << r;
  };
  for (int k = 0; k < 60; ++k) {
    const int row = (k * 7) % kRows;
    switch (k % 5) {
      case 0:
      case 3: {
        pI(t[row]) = k;
        if (k % 5 == 3) {
          // A stream save walks every item, memos included.
          MemStream out;
          ASSERT_TRUE(st.SaveToStream(&out));
          c4_Storage copy;
          MemStream in(out.data);
          ASSERT_TRUE(copy.LoadFromStream(&in));
          ASSERT_NO_FATAL_FAILURE(expect(copy.View("t"), "stream copy", k));
        }
        const int64_t before = strategy.written;
        ASSERT_TRUE(st.Commit());
        EXPECT_LT(strategy.written - before, 1000) << "only the integers and the walk, " << k;
        break;
      }
      case 1: {
        // Rewritten in part, in place or growing.
        std::string part = "part" + std::to_string(k);
        const int at = (int)model[(size_t)row].size() / 2;
        const int diff = k % 2 == 0 ? 0 : 3;
        ASSERT_TRUE(pB(t[row]).Modify(AsBytes(part), at, diff));
        // The growth goes in at the end of the written bytes.
        std::string& m = model[(size_t)row];
        m = m.substr(0, (size_t)at) + part + m.substr((size_t)at + part.size() - (size_t)diff);
        ASSERT_TRUE(st.Commit());
        break;
      }
      case 2: {
        // Read in part: an inline item gets a column of its own for it.
        const int inlineRow = row % 4 == 0 ? row + 1 : row;
        c4_Bytes got = pB(t[inlineRow]).Access(2, 5);
        ASSERT_EQ(model[(size_t)inlineRow].substr(2, 5),
                  std::string((const char*)got.Contents(), (size_t)got.Size()));
        ASSERT_TRUE(st.Commit());
        break;
      }
      case 4:
        ASSERT_TRUE(st.Commit());
        break;
    }
    ASSERT_NO_FATAL_FAILURE(expect(t, "in the storage", k));
    ImageStrategy copy(strategy.data);
    c4_Storage reopened(copy, false, 0);
    ASSERT_FALSE(reopened.IsDamaged()) << k;
    ASSERT_NO_FATAL_FAILURE(expect(reopened.View("t"), "reopened", k));
  }
}

}  // namespace
