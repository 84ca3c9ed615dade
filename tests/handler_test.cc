// Handlers and stored sequences: nested sequences, descriptions, loading a
// structure walk (damaged ones included), restructuring, cutting from
// storage, exchanging rows and moving values.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/column.h"
#include "engine/field.h"
#include "engine/format.h"
#include "engine/persist.h"
#include "engine/strategy.h"
#include "tests/seq_support.h"

namespace {

using Log = std::vector<std::string>;

// A column that only records how it is laid out: each DefineLayout with a
// walk reads one number from it.
class ProbeHandler : public c4_Handler {
 public:
  ProbeHandler(const c4_Property& prop, Log& log) : c4_Handler(prop), _log(log) {}

  // Logs the column name and row count, then how the walk was used: "a 1 -" for a layout without a
  // walk, "a 2 11" for a number read, "a 2 !" when the walk ran out or was bad.
  void DefineLayout(int rows, c4_WalkCursor* walk) override {
    std::string entry = std::string(Property().Name()) + " " + std::to_string(rows);
    if (walk == nullptr) {
      entry += " -";
    } else {
      // Decoding also moves the cursor on, so the next column reads the number after this one. The
      // damaged flag has to be looked at after the decode, since v means nothing once it is set.
      int32_t v = c4_Column::DecodeNumber(*walk);
      entry += walk->damaged ? " !" : " " + std::to_string(v);
    }
    _log.push_back(entry);
  }
  // The value methods keep nothing and log nothing, so inserting or removing rows leaves no trace
  // and the log holds layout calls alone.
  int ValueSize(int) override { return 0; }
  const void* GetValue(int, int* length) override {
    *length = 0;
    return "";
  }
  void SetValue(int, const c4_Bytes&) override {}
  void InsertValues(int, const c4_Bytes&, int) override {}
  void RemoveValues(int, int) override {}

 private:
  // Held by reference, so the log must outlive the sequence that owns the column. The tests
  // declare the log before the view for this reason, as locals are destroyed in reverse order.
  Log& _log;
};

// Makes a ProbeHandler for each column asked of it. All of them share one log, so the entries also
// show the order in which columns are laid out.
class ProbeSeq : public c4_HandlerSeq {
 public:
  explicit ProbeSeq(Log& log) : c4_HandlerSeq(nullptr), _log(log) {}
  c4_Handler* MakeHandler(const c4_Property& prop) override { return new ProbeHandler(prop, _log); }

 private:
  Log& _log;
};

// Builds the bytes of a structure walk piece by piece. Each call returns the object itself, so a
// whole walk can be written as one expression in a table of cases.
struct Walk {
  std::vector<uint8_t> bytes;
  Walk& Num(int32_t v) {
    uint8_t buf[c4_Column::kMaxNumberBytes];
    uint8_t* p = buf;
    // EncodeNumber moves p past the bytes it wrote, so buf up to p is exactly the encoded number,
    // whatever its length.
    c4_Column::EncodeNumber(p, v);
    bytes.insert(bytes.end(), buf, p);
    return *this;
  }
  // Adds the characters alone, with no length and no closing zero. The caller writes the length
  // first, as in Num(7).Text("a:I,b:S"), and can give a wrong one to make a damaged walk.
  Walk& Text(const std::string& s) {
    bytes.insert(bytes.end(), s.begin(), s.end());
    return *this;
  }
};

// A root stored sequence in memory, with a definition.
c4_HandlerSeq* NewRoot(const char* description) {
  c4_HandlerSeq* root = new c4_HandlerSeq(nullptr);
  // Being a root gives the sequence its single row, which is why tests can use row 0 at once
  // without appending anything.
  root->MakeRoot();
  root->Reshape(*c4_Field::FromDescription(description), false);
  return root;
}

// Lists the columns actually present, in handler order, written as in a description. Undeclared
// columns show up here but not in Description().
std::vector<std::string> ColumnNames(const c4_Sequence& seq) {
  std::vector<std::string> out;
  for (int c = 0; c < seq.NumHandlers(); ++c) {
    const c4_Property& p = seq.NthHandler(c).Property();
    out.push_back(std::string(p.Name()) + ":" + p.Type());
  }
  return out;
}

TEST(HandlerSeq, NestedSequenceFollowsItsField) {
  c4_View hold(NewRoot("v[a:I,b:S,c:D]"));
  c4_HandlerSeq& root = *(c4_HandlerSeq*)hold.Sequence();
  EXPECT_STREQ(root.Description(), "v[a:I,b:S,c:D]");
  c4_HandlerSeq& nested = root.SubviewAt(0, 0);
  EXPECT_EQ(ColumnNames(nested), (std::vector<std::string>{"a:I", "b:S", "c:D"}));
  EXPECT_EQ(nested.RowCount(), 0);
  EXPECT_EQ(nested.Parent(), &root);
  // Compares addresses: the nested sequence refers to the very field object inside its parent's
  // definition, not to an equal copy.
  EXPECT_EQ(nested.Definition(), &root.FieldAt(0));
  EXPECT_STREQ(nested.Description(), "a:I,b:S,c:D");

  c4_View free;
  EXPECT_EQ(free.Description(), nullptr);
}

// A walk here is a 0, the description's length and text, the row count, then what each column
// reads. In "whole", both columns are first laid out for the root's one row without a walk, then
// for 2 rows, reading 11 and 22. In "cut in a field", column b finds the walk used up, so both
// columns are laid out again with 1 row and no walk.
TEST(HandlerSeq, LoadStructure) {
  const std::string desc = "a:I,b:S";
  struct Case {
    const char* name;
    Walk walk;
    bool damaged;
    int rows;
    Log log;
  } cases[] = {
      {"whole",
       Walk().Num(0).Num(7).Text(desc).Num(2).Num(11).Num(22),
       false,
       2,
       {"a 1 -", "b 1 -", "a 2 11", "b 2 22"}},
      // no rows: the handlers read nothing from the walk
      {"no rows", Walk().Num(0).Num(7).Text(desc).Num(0), false, 1, {"a 1 -", "b 1 -"}},
      // a root keeps the one row its top-level views hang on
      {"cut in a field",
       Walk().Num(0).Num(7).Text(desc).Num(2).Num(11),
       true,
       1,
       {"a 1 -", "b 1 -", "a 2 11", "b 2 !", "a 1 -", "b 1 -"}},
      {"description past the end", Walk().Num(0).Num(50).Text("a:I"), true, 1, {}},
      {"negative description length", Walk().Num(0).Num(-1), true, 1, {}},
      {"negative rows", Walk().Num(0).Num(0).Num(-3), true, 1, {}},
      {"cut in the prefix", Walk(), true, 1, {}},
      {"cut in the row count", Walk().Num(0).Num(0), true, 1, {}},
  };
  for (Case& c : cases) {
    Log log;
    ProbeSeq* root = new ProbeSeq(log);
    c4_View hold(root);
    root->MakeRoot();
    const uint8_t* p = c.walk.bytes.data();
    c4_WalkCursor walk(p, p + c.walk.bytes.size());
    root->LoadStructure(&walk, true);
    EXPECT_EQ(walk.damaged, c.damaged) << c.name;
    EXPECT_EQ(root->RowCount(), c.rows) << c.name;
    EXPECT_EQ(log, c.log) << c.name;
    // A sound walk must be used up to its last byte. A damaged one may stop anywhere, so its
    // position is not checked.
    if (!c.damaged) {
      EXPECT_TRUE(walk.AtEnd()) << c.name;
    }
  }

  Log log;
  // Without a walk there is nothing to load: the call must return without laying out a single
  // column.
  c4_View hold(new ProbeSeq(log));
  ((c4_HandlerSeq*)hold.Sequence())->LoadStructure(nullptr, true);
  EXPECT_TRUE(log.empty());
}

// The top sequence is at depth 0 and the loop adds kMaxNesting + 1 more below it, so the last one
// lies one level past the limit. Loading it must mark the walk as damaged and leave it without
// rows, while the same bytes load at depth 1.
TEST(HandlerSeq, DeeplyNestedSequencesAreNotLoaded) {
  std::vector<c4_HandlerSeq*> chain;
  c4_HandlerSeq* top = new c4_HandlerSeq(nullptr);
  // No view holds these sequences, so the test takes a reference on each and gives it back at the
  // end.
  top->IncRef();
  chain.push_back(top);
  for (int i = 0; i <= c4_HandlerSeq::kMaxNesting; ++i) {
    c4_HandlerSeq* next = new c4_HandlerSeq(*chain.back(), nullptr);
    next->IncRef();
    chain.push_back(next);
  }
  Walk w;
  // Loaded with false as the second argument, the walk carries no description: after the leading 0
  // comes the row count, here 1.
  w.Num(0).Num(1);
  c4_WalkCursor walk(w.bytes.data(), w.bytes.data() + w.bytes.size());
  chain.back()->LoadStructure(&walk, false);
  EXPECT_TRUE(walk.damaged);
  EXPECT_EQ(chain.back()->RowCount(), 0);

  // A fresh cursor is needed because the first one keeps its damaged mark.
  c4_WalkCursor shallow(w.bytes.data(), w.bytes.data() + w.bytes.size());
  chain[1]->LoadStructure(&shallow, false);
  EXPECT_FALSE(shallow.damaged);
  EXPECT_EQ(chain[1]->RowCount(), 1);
  // Released from the deepest up, so that no sequence goes before the ones nested in it. Testing i
  // before lowering it lets the unsigned index reach 0 and stop.
  for (size_t i = chain.size(); i-- > 0;) chain[i]->DecRef();
}

TEST(HandlerSeq, ReshapeOrdersDeclaredColumnsFirst) {
  c4_IntProp pa("hs_a");
  c4_StringProp pb("hs_b");
  c4_IntProp pc("hs_c");
  c4_StringProp pd("hs_d");
  c4_View v(NewRoot("hs_a:I,hs_b:S,hs_c:I"));
  c4_HandlerSeq& seq = *(c4_HandlerSeq*)v.Sequence();
  pa(v[0]) = 1;
  pb(v[0]) = "two";
  pc(v[0]) = 3;
  // Addresses taken before the reshape prove that the columns are moved to their new places with
  // their values, not made anew.
  c4_Handler* ha = &seq.NthHandler(0);
  c4_Handler* hc = &seq.NthHandler(2);

  seq.Reshape(*c4_Field::FromDescription("hs_c:I,hs_a:I,hs_d:S"), false);
  EXPECT_EQ(ColumnNames(seq), (std::vector<std::string>{"hs_c:I", "hs_a:I", "hs_d:S", "hs_b:S"}));
  EXPECT_EQ(&seq.NthHandler(0), hc);
  EXPECT_EQ(&seq.NthHandler(1), ha);
  // Three fields are declared, though four columns exist: hs_b has lost its field and stands last.
  EXPECT_EQ(seq.NumFields(), 3);
  EXPECT_EQ((int32_t)pa(v[0]), 1);
  EXPECT_EQ((int32_t)pc(v[0]), 3);
  EXPECT_STREQ((const char*)pd(v[0]), "");
  EXPECT_STREQ((const char*)pb(v[0]), "two");  // undeclared, kept until commit
  EXPECT_STREQ(v.Description(), "hs_c:I,hs_a:I,hs_d:S");
}

TEST(HandlerSeq, ReshapeReusesAColumnOfAnotherType) {
  c4_IntProp pa("hs_reuse");
  c4_View v(NewRoot("hs_reuse:I"));
  c4_HandlerSeq& seq = *(c4_HandlerSeq*)v.Sequence();
  pa(v[0]) = 42;
  c4_Handler* h = &seq.NthHandler(0);
  // The name matches regardless of letter case, so the existing integer column is kept with its 42
  // instead of being converted to text or replaced.
  seq.Reshape(*c4_Field::FromDescription("HS_REUSE:S"), false);
  ASSERT_EQ(seq.NumHandlers(), 1);
  EXPECT_EQ(&seq.NthHandler(0), h);
  EXPECT_EQ(seq.ColumnType(0), 'I');
  EXPECT_EQ((int32_t)pa(v[0]), 42);
  // The description tells the column's type, which is what gets stored.
  EXPECT_STREQ(v.Description(), "HS_REUSE:I");
}

TEST(HandlerSeq, ReshapeReachesLoadedSubviews) {
  c4_ViewProp pt("hs_t");
  c4_StringProp pname("hs_name");
  c4_ViewProp pkids("hs_kids");
  c4_IntProp page("hs_age");
  c4_StringProp pextra("hs_extra");
  c4_View root(NewRoot("hs_t[hs_name:S,hs_kids[hs_age:I]]"));
  // Taken before the reshape and used after it: the loaded subview must be restructured in place,
  // so that views already open on it stay valid.
  c4_View t = pt(root[0]);
  for (int i = 0; i < 3; ++i) {
    c4_View kids;
    kids.Append(page[i * 10]);
    c4_StandaloneRow row = pname[("n" + std::to_string(i)).c_str()];
    pkids(row) = kids;
    t.Append(row);
  }
  ((c4_HandlerSeq*)root.Sequence())
      ->Reshape(*c4_Field::FromDescription("hs_t[hs_kids[hs_age:I,hs_extra:S],hs_name:S]"), false);
  EXPECT_EQ(ColumnNames(*t.Sequence()), (std::vector<std::string>{"hs_kids:V", "hs_name:S"}));
  for (int i = 0; i < 3; ++i) {
    c4_View kids = pkids(t[i]);
    EXPECT_EQ(ColumnNames(*kids.Sequence()), (std::vector<std::string>{"hs_age:I", "hs_extra:S"}));
    EXPECT_EQ((int32_t)page(kids[0]), i * 10);
    EXPECT_STREQ((const char*)pname(t[i]), ("n" + std::to_string(i)).c_str());
    EXPECT_STREQ(kids.Description(), "hs_age:I,hs_extra:S");
  }
}

TEST(HandlerSeq, CutFromStorageDropsUndeclaredStoredColumns) {
  c4_Strategy strategy;
  c4_Persistence* persist = new c4_Persistence(strategy, false, 0);
  c4_HandlerSeq* root = new c4_HandlerSeq(persist);
  root->MakeRoot();
  persist->SetRoot(root);
  c4_View v(root);
  root->Reshape(*c4_Field::FromDescription("cs_a:I,cs_b:S"), false);
  // Added through the view and absent from the definition, so this column is the one the first cut
  // must drop.
  v.AddColumn(c4_IntProp("cs_temp"));
  ASSERT_EQ(root->NumHandlers(), 3);

  root->CutFromStorage(false);
  EXPECT_EQ(ColumnNames(*root), (std::vector<std::string>{"cs_a:I", "cs_b:S"}));

  // After this reshape cs_a is still present but undeclared, which makes it the next column to be
  // cut.
  root->Reshape(*c4_Field::FromDescription("cs_b:S"), false);
  root->CutFromStorage(false);
  EXPECT_EQ(ColumnNames(*root), (std::vector<std::string>{"cs_b:S"}));
  EXPECT_EQ(root->Persist(), persist);

  // With true, every column goes, declared or not, and the sequence is detached from its
  // persistence manager.
  root->CutFromStorage(true);
  EXPECT_EQ(root->NumHandlers(), 0);
  EXPECT_EQ(root->Persist(), nullptr);
  // The root no longer reaches the manager; it is ours to delete.
  delete persist;
}

TEST(HandlerSeq, ExchangeRowsSwapsSubviewsWithoutCopying) {
  c4_ViewProp pt("ex_t");
  c4_ViewProp pu("ex_u");
  c4_ViewProp psub("ex_sub");
  c4_IntProp px("ex_x");
  c4_View root(NewRoot("ex_t[ex_sub[ex_x:I]],ex_u[ex_sub[ex_x:I]]"));
  c4_View t = pt(root[0]);
  c4_View u = pu(root[0]);
  // Appends rows that each hold a one-row subview with its own number: t gets 0, 1 and 2, and u
  // gets 100. The number then tells which subview a row ended up with.
  auto fill = [&](c4_View& view, int base, int rows) {
    for (int i = 0; i < rows; ++i) {
      c4_View sub;
      sub.Append(px[base + i]);
      c4_StandaloneRow row;
      psub(row) = sub;
      view.Append(row);
    }
  };
  fill(t, 0, 3);
  fill(u, 100, 1);
  c4_HandlerSeq& ts = *(c4_HandlerSeq*)t.Sequence();
  c4_HandlerSeq& us = *(c4_HandlerSeq*)u.Sequence();

  c4_HandlerSeq* s0 = &ts.SubviewAt(0, 0);
  c4_HandlerSeq* s2 = &ts.SubviewAt(0, 2);
  ts.ExchangeRows(0, ts, 2);
  EXPECT_EQ(&ts.SubviewAt(0, 0), s2);
  EXPECT_EQ(&ts.SubviewAt(0, 2), s0);
  EXPECT_EQ((int32_t)px(((c4_View)psub(t[0]))[0]), 2);

  c4_HandlerSeq* su = &us.SubviewAt(0, 0);
  // Between two sequences the subviews change owner, so their parent and definition must be
  // switched to the new sequence as well. Row 1 of t was not part of the first exchange, so u
  // receives 1 and t receives 100.
  ts.ExchangeRows(1, us, 0);
  c4_HandlerSeq& moved = us.SubviewAt(0, 0);
  c4_HandlerSeq& back = ts.SubviewAt(0, 1);
  EXPECT_EQ(&back, su);
  EXPECT_EQ(back.Parent(), &ts);
  EXPECT_EQ(moved.Parent(), &us);
  EXPECT_EQ(back.Definition(), &ts.FieldAt(0));
  EXPECT_EQ(moved.Definition(), &us.FieldAt(0));
  EXPECT_EQ((int32_t)px(((c4_View)psub(u[0]))[0]), 1);
  EXPECT_EQ((int32_t)px(((c4_View)psub(t[1]))[0]), 100);
}

TEST(Handler, MoveValue) {
  struct Case {
    // The target is a position counted before the value is taken out. Moving 2 to 5 puts the value
    // in front of old row 5, so it ends in row 4; 7 means the end, and moving 3 to 3 changes
    // nothing.
    int from, to;
    std::vector<int> want;
  } cases[] = {
      {2, 5, {0, 1, 3, 4, 2, 5, 6}},
      {5, 2, {0, 1, 5, 2, 3, 4, 6}},
      {0, 7, {1, 2, 3, 4, 5, 6, 0}},
      {3, 3, {0, 1, 2, 3, 4, 5, 6}},
  };
  c4_IntProp px("mv_x");
  c4_StringProp ps("mv_s");
  c4_ViewProp pv("mv_v");
  for (const Case& c : cases) {
    c4_View v;
    for (int i = 0; i < 7; ++i) {
      c4_View sub;
      // Row i holds the number i, a text of i letters and a subview of i rows, so each column
      // shows on its own which row a value came from.
      sub.SetSize(i);
      c4_StandaloneRow row = px[i] + ps[std::string(i, 'x').c_str()];
      pv(row) = sub;
      v.Append(row);
    }
    // MoveValue shifts a single column, so moving a whole row takes one call per column.
    for (int col = 0; col < v.NumProperties(); ++col)
      v.Sequence()->NthHandler(col).MoveValue(c.from, c.to);
    for (int i = 0; i < 7; ++i) {
      EXPECT_EQ((int32_t)px(v[i]), c.want[(size_t)i]) << c.from << "->" << c.to << " row " << i;
      EXPECT_EQ(std::string((const char*)ps(v[i])), std::string((size_t)c.want[(size_t)i], 'x'));
      EXPECT_EQ(((c4_View)pv(v[i])).GetSize(), c.want[(size_t)i]);
    }
  }
}

// The default is all zero bytes in the size of the type. A text has one byte, its closing zero,
// while bytes and an unknown type such as X have none.
TEST(Handler, DefaultValues) {
  struct Case {
    char type;
    int size;
  } cases[] = {
      {'I', 4}, {'L', 8}, {'F', 4}, {'D', 8}, {'S', 1}, {'B', 0}, {'V', (int)sizeof(void*)},
      {'X', 0}};
  for (const Case& c : cases) {
    VecHandler h(c4_Property(c.type, "dv_p"));
    c4_Bytes def;
    h.DefaultValue(def);
    ASSERT_EQ(def.Size(), c.size) << c.type;
    for (int i = 0; i < def.Size(); ++i) EXPECT_EQ(def.Contents()[i], 0);
  }
}

}  // namespace
