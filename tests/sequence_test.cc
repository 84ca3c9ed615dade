// Sequences and views: row counts, insertion and removal with missing and
// extra properties, row assignment, copies, moving rows, counting and the
// column map.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/format.h"
#include "tests/persist_support.h"
#include "tests/seq_support.h"

namespace {

c4_IntProp pX("seq_x");
c4_StringProp pY("seq_y");
c4_IntProp pZ("seq_z");
c4_ViewProp pSub("seq_sub");

c4_View Ints(const std::vector<int>& values) {
  c4_View v;
  for (int x : values) v.Append(pX[x]);
  return v;
}

std::vector<int> Xs(const c4_View& v) {
  std::vector<int> out;
  for (int i = 0; i < v.GetSize(); ++i) out.push_back(pX(v[i]));
  return out;
}

// Every column of a stored view must hold exactly one value per row (a
// longer integer column would be stored with a wrong width); integer
// columns can tell.
void ExpectColumnsMatchRows(const c4_View& v) {
  c4_Sequence* seq = v.Sequence();
  for (int c = 0; c < seq->NumHandlers(); ++c) {
    c4_FormatX* h = dynamic_cast<c4_FormatX*>(&seq->NthHandler(c));
    if (h != nullptr) {
      EXPECT_EQ(h->Column().RowCount(), v.GetSize()) << "column " << c;
    }
  }
}

TEST(Sequence, SetSizeWithoutPropertiesOnlyCountsRows) {
  c4_View v;
  v.SetSize(5);
  EXPECT_EQ(v.GetSize(), 5);
  EXPECT_EQ(v.NumProperties(), 0);

  c4_View w(pX);
  w.SetSize(5);
  EXPECT_EQ(Xs(w), std::vector<int>(5, 0));
  ExpectColumnsMatchRows(w);
  w.SetSize(2);
  EXPECT_EQ(w.GetSize(), 2);
  ExpectColumnsMatchRows(w);
}

TEST(Sequence, InsertingARowAddsItsMissingPropertiesAndDefaultsTheRest) {
  c4_View v = Ints({1, 2, 3});
  v.InsertAt(1, pX[9] + pY["new"]);
  ASSERT_EQ(v.NumProperties(), 2);
  EXPECT_EQ(Xs(v), (std::vector<int>{1, 9, 2, 3}));
  EXPECT_STREQ((const char*)pY(v[1]), "new");
  EXPECT_STREQ((const char*)pY(v[0]), "");
  EXPECT_STREQ((const char*)pY(v[3]), "");
  ExpectColumnsMatchRows(v);

  // A row lacking a property stores its default there; several copies at
  // once.
  v.InsertAt(0, pY["only"], 3);
  EXPECT_EQ(v.GetSize(), 7);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ((int32_t)pX(v[i]), 0);
    EXPECT_STREQ((const char*)pY(v[i]), "only");
  }
  ExpectColumnsMatchRows(v);
}

TEST(Sequence, InsertingAViewsOwnRows) {
  c4_View v = Ints({1, 2, 3});
  v.InsertAt(0, v[2]);
  EXPECT_EQ(Xs(v), (std::vector<int>{3, 1, 2, 3}));
  v.InsertAt(1, v);
  EXPECT_EQ(Xs(v), (std::vector<int>{3, 3, 1, 2, 3, 1, 2, 3}));
  ExpectColumnsMatchRows(v);

  // Through a view derived from it, which follows the rows being opened.
  std::vector<std::string> log;
  c4_View w = Ints({1, 2});
  c4_View derived(new RecordingSeq(*w.Sequence(), "d", log));
  w.InsertAt(1, derived);
  EXPECT_EQ(Xs(w), (std::vector<int>{1, 1, 2, 2}));
}

TEST(Sequence, RowAssignmentBetweenViewsWithDifferentProperties) {
  c4_View a;
  a.Append(pX[1] + pY["a"]);
  c4_View b;
  b.Append(pY["b"] + pZ[7]);
  a[0] = b[0];
  ASSERT_EQ(a.NumProperties(), 3);
  EXPECT_EQ((int32_t)pX(a[0]), 0);  // a's own property b lacks
  EXPECT_STREQ((const char*)pY(a[0]), "b");
  EXPECT_EQ((int32_t)pZ(a[0]), 7);
  EXPECT_EQ(b.NumProperties(), 2);
  // Within one view, and to itself.
  c4_View c = Ints({4, 5});
  c[1] = c[0];
  c[0] = c[0];
  EXPECT_EQ(Xs(c), (std::vector<int>{4, 4}));
}

TEST(Sequence, CopiesAreIndependent) {
  c4_View v;
  v.Append(pY["s"] + pX[1]);
  c4_View empty = v.EmptyCopy();
  ASSERT_EQ(empty.NumProperties(), 2);
  EXPECT_EQ(empty.GetSize(), 0);
  EXPECT_EQ(empty.PropertyAt(0).GetId(), pY.GetId());
  EXPECT_EQ(empty.PropertyAt(1).GetId(), pX.GetId());

  c4_View deep = v.DeepCopy();
  pX(deep[0]) = 2;
  EXPECT_EQ((int32_t)pX(v[0]), 1);
  EXPECT_EQ((int32_t)pX(deep[0]), 2);
  EXPECT_EQ(v.FindPropertyByName("SEQ_X"), 1);
  EXPECT_EQ(v.FindPropertyByName("nope"), -1);

  c4_Bytes cell;
  ASSERT_TRUE(deep.GetCellAt(0, 1, cell));
  int32_t nine = 9;
  deep.SetCellAt(0, 1, c4_Bytes(&nine, 4));
  EXPECT_EQ((int32_t)pX(deep[0]), 9);
}

TEST(Sequence, MoveRowsTo) {
  struct Case {
    int from, count, pos;
    std::vector<int> want;
  } cases[] = {
      {3, 2, 1, {0, 3, 4, 1, 2, 5}},   // to an earlier position
      {0, 2, 5, {2, 3, 4, 0, 1, 5}},   // to a later position
      {1, 1, 1, {0, 1, 2, 3, 4, 5}},   // to where it is
      {4, -1, 0, {4, 5, 0, 1, 2, 3}},  // a negative count takes the rest
      {0, 1, -1, {1, 2, 3, 4, 5, 0}},  // a negative position is the end
      {2, 0, 0, {0, 1, 2, 3, 4, 5}},   // nothing
  };
  for (const Case& c : cases) {
    c4_View v = Ints({0, 1, 2, 3, 4, 5});
    v.MoveRowsTo(c.from, c.count, v, c.pos);
    EXPECT_EQ(Xs(v), c.want) << c.from << " " << c.count << " " << c.pos;
    ExpectColumnsMatchRows(v);
  }

  c4_View src = Ints({0, 1, 2, 3});
  c4_View dst = Ints({10, 11});
  src.MoveRowsTo(1, 2, dst, 1);
  EXPECT_EQ(Xs(src), (std::vector<int>{0, 3}));
  EXPECT_EQ(Xs(dst), (std::vector<int>{10, 1, 2, 11}));
}

// A dependent that takes no changes, as filtered and sorted views do.
class ReadOnlySeq : public c4_DerivedSeq {
 public:
  explicit ReadOnlySeq(c4_Sequence& base) : c4_DerivedSeq(base) {}
  void InsertAt(int, c4_Cursor, int) override {}
  void RemoveAt(int, int) override {}
  void SetAt(int, c4_Cursor) override {}
};

TEST(Sequence, MovingRowsToAViewThatTakesNoneKeepsThem) {
  c4_View v = Ints({0, 1, 2});
  c4_View other = Ints({7});
  c4_View readOnly(new ReadOnlySeq(*other.Sequence()));
  v.MoveRowsTo(0, 2, readOnly, 0);
  EXPECT_EQ(Xs(v), (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(Xs(other), (std::vector<int>{7}));
  // A size below 0 empties the view.
  v.SetSize(-4);
  EXPECT_EQ(v.GetSize(), 0);
}

TEST(Sequence, MovedRowsTakeTheirSubviewsAlong) {
  c4_View v;
  for (int i = 0; i < 3; ++i) {
    c4_StandaloneRow row = pX[i];
    pSub(row) = Ints({i, i});
    v.Append(row);
  }
  c4_Sequence* kept = ((c4_View)pSub(v[0])).Sequence();
  v.MoveRowsTo(0, 1, v, 3);
  EXPECT_EQ(Xs(v), (std::vector<int>{1, 2, 0}));
  c4_View moved = pSub(v[2]);
  EXPECT_EQ(moved.Sequence(), kept);  // exchanged, not copied
  EXPECT_EQ(Xs(moved), (std::vector<int>{0, 0}));
  EXPECT_EQ(Xs(pSub(v[0])), (std::vector<int>{1, 1}));

  // Between views whose columns do not correspond the rows are copied by
  // property.
  c4_View other;
  other.Append(pY["keep"] + pX[7]);
  v.MoveRowsTo(0, 1, other, 0);
  EXPECT_EQ(v.GetSize(), 2);
  EXPECT_EQ((int32_t)pX(other[0]), 1);
  EXPECT_EQ(Xs(pSub(other[0])), (std::vector<int>{1, 1}));
  ExpectColumnsMatchRows(other);
}

TEST(Sequence, CountsKeepSequencesAliveAndNoLonger) {
  c4_Sequence* seq;
  {
    c4_View v = Ints({1});
    seq = v.Sequence();
    EXPECT_EQ(seq->RefCount(), 1);
    c4_View w = v;
    c4_View z;
    z = w;
    z = z;
    EXPECT_EQ(seq->RefCount(), 3);
  }
  // A derived sequence keeps its base alive after the last view is gone.
  std::vector<std::string> log;
  RecordingSeq* dep;
  {
    c4_View v = Ints({1, 2});
    dep = new RecordingSeq(*v.Sequence(), "d", log);
    dep->IncRef();
    EXPECT_EQ(v.Sequence()->RefCount(), 2);
  }
  EXPECT_EQ(dep->RowCount(), 2);
  EXPECT_EQ(dep->Base().RefCount(), 1);
  c4_View through(dep);
  EXPECT_EQ(Xs(through), (std::vector<int>{1, 2}));
  dep->DecRef();
}

TEST(Sequence, RemovingADependentMovesTheLastIntoItsPlace) {
  std::vector<std::string> log;
  c4_View v = Ints({1});
  c4_Sequence* base = v.Sequence();
  c4_View d1(new RecordingSeq(*base, "d1", log));
  c4_View d2(new RecordingSeq(*base, "d2", log));
  c4_View d3(new RecordingSeq(*base, "d3", log));
  ASSERT_EQ(base->GetDependencies()->GetSize(), 3);
  d1 = c4_View();
  c4_PtrArray* deps = base->GetDependencies();
  ASSERT_EQ(deps->GetSize(), 2);
  EXPECT_EQ(deps->GetAt(0), d3.Sequence());
  EXPECT_EQ(deps->GetAt(1), d2.Sequence());
  d2 = c4_View();
  d3 = c4_View();
  EXPECT_EQ(base->GetDependencies(), nullptr);
}

TEST(Sequence, ColumnMapCachesOnlyHits) {
  // Enough names that the last ids lie beyond the first 8 map entries.
  std::vector<c4_IntProp> props;
  for (int i = 0; i < 20; ++i) props.emplace_back(("map_p" + std::to_string(i)).c_str());
  const c4_IntProp& high = props.back();
  ASSERT_GE(high.GetId(), 8);

  c4_HandlerSeq* seq = new c4_HandlerSeq(nullptr);
  c4_View v(seq);
  EXPECT_EQ(seq->FindProperty(high.GetId()), -1);
  // A column added behind the map's back is still found: the miss above
  // was not remembered.
  seq->AppendHandler(new VecHandler(high));
  EXPECT_EQ(seq->FindProperty(high.GetId()), 0);
  seq->AppendHandler(new VecHandler(props[0]));
  EXPECT_EQ(seq->FindProperty(props[0].GetId()), 1);
  EXPECT_EQ(seq->FindProperty(high.GetId()), 0);
  EXPECT_EQ(seq->PropIdAt(1), props[0].GetId());
}

}  // namespace

namespace {

// A storage with one view of every type, for comparing two ways of filling
// rows: the cells' values and the bytes a save writes must agree.
struct FillTarget {
  c4_Storage storage;
  c4_View view;
  FillTarget() { view = storage.ViewByDescription("fill[i:I,l:L,f:F,d:D,s:S,b:B,sub[x:I]]"); }
  Bytes Saved() {
    MemStream out;
    EXPECT_TRUE(storage.SaveToStream(&out));
    return out.data;
  }
};

}  // namespace

TEST(Sequence, InsertRowValuesLeavesWhatInsertingAndSettingLeaves) {
  // Small integers keep the column at 1 to 4 bits, where stale bits of a
  // last byte would show in the saved bytes.
  for (int seed = 1; seed <= 6; ++seed) {
    FillTarget oneStep, twoSteps;
    unsigned state = (unsigned)seed * 2654435761u;
    auto next = [&state]() {
      state = state * 1103515245u + 12345u;
      return (int)((state >> 8) & 0xffff);
    };
    c4_View follower = seed % 2 ? c4_View() : oneStep.view.Select(c4_IntProp("i")[1]);
    for (int r = 0; r < 40; ++r) {
      int32_t i = seed < 3 ? next() % 4 : next() - 30000;
      int64_t l = (int64_t)next() << 40;
      int64_t later = -l - 1;
      float f = (float)next() / 7;
      double d = -next() / 3.0;
      std::string s = std::string((size_t)(next() % 30), (char)('a' + r % 26));
      std::string b = r % 5 ? std::string("\x00\x01", 2) : std::string();
      c4_Bytes values[7] = {c4_Bytes(&i, 4),
                            c4_Bytes(&l, 8),
                            c4_Bytes(&f, 4),
                            c4_Bytes(&d, 8),
                            c4_Bytes(s.c_str(), (int)s.size() + 1),
                            c4_Bytes(b.data(), (int)b.size()),
                            c4_Bytes(&later, 8)};
      // Some cells are left to their defaults; column 1 is given twice.
      int cols[7] = {0, 1, 2, 3, 4, 5, 1};
      int count = r % 3 == 0 ? 4 : 7;
      int at = r % 4 == 0 ? 0 : oneStep.view.GetSize();
      oneStep.view.Sequence()->InsertRowValues(at, cols, values, count);
      twoSteps.view.InsertAt(at, c4_StandaloneRow());
      for (int k = 0; k < count; ++k) twoSteps.view.SetCellAt(at, cols[k], values[k]);
    }
    EXPECT_EQ(DumpView(oneStep.view), DumpView(twoSteps.view)) << "seed " << seed;
    EXPECT_EQ(oneStep.Saved(), twoSteps.Saved()) << "seed " << seed;
    if (follower.NumProperties() > 0) {
      // The derived view followed the insertions.
      int ones = 0;
      for (int r = 0; r < oneStep.view.GetSize(); ++r)
        ones += c4_IntProp("i")(oneStep.view[r]) == 1;
      EXPECT_EQ(follower.GetSize(), ones);
    }
  }
}
