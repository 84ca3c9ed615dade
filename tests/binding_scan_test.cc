// Selection by typed passes over columns, against the row-by-row comparison
// it stands for. On random rows of every kind of column (integers at every
// packed width, negative ones, 64-bit integers, floats and doubles with
// NaN, infinities and -0, texts empty, long and in mixed letter case, bytes
// with zeros), held in memory, reopened from a datafile (columns in the
// file's map, long texts in columns of their own) and seen through derived
// views, every condition finds exactly the rows that comparing each row the
// generic way finds: an engine condition through a key row and the engine's
// row comparison, a string condition through each cell's string form.

#include <gtest/gtest.h>
#include <tcl.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "binding/convert.h"
#include "binding/property_type.h"
#include "binding/selector.h"
#include "engine/storage.h"
#include "engine/view.h"

namespace {

const char kLayout[] = "t[w1:I,w2:I,w4:I,w8:I,w16:I,w32:I,l:L,f:F,d:D,s:S,b:B]";
const char* const kProps[] = {"w1", "w2", "w4", "w8", "w16", "w32", "l", "f", "d", "s", "b"};
const int kRows = 1500;

class ScanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Tcl_FindExecutable(nullptr);
    _interp = Tcl_CreateInterp();
    _rng.seed(20261220);
  }
  void TearDown() override { Tcl_DeleteInterp(_interp); }

  std::string RandomText() {
    static const char kLetters[] = "aAbBzZ09 _-";
    int kind = (int)(_rng() % 20);
    size_t n = kind == 0 ? 0 : kind == 1 ? 300 + _rng() % 12000 : 1 + _rng() % 12;
    std::string t;
    for (size_t i = 0; i < n; ++i) t += kLetters[_rng() % (sizeof kLetters - 1)];
    return t;
  }

  void Fill(c4_View& v) {
    c4_IntProp w1("w1"), w2("w2"), w4("w4"), w8("w8"), w16("w16"), w32("w32");
    c4_LongProp l("l");
    c4_FloatProp f("f");
    c4_DoubleProp d("d");
    c4_StringProp s("s");
    c4_BytesProp b("b");
    const double specials[] = {NAN, INFINITY, -INFINITY, -0.0, 0.0, 1.5, -2.25};
    v.SetSize(kRows);
    for (int r = 0; r < kRows; ++r) {
      c4_RowRef row = v[r];
      w1(row) = (int32_t)(_rng() % 2);
      w2(row) = (int32_t)(_rng() % 4);
      w4(row) = (int32_t)(_rng() % 16);
      w8(row) = (int32_t)(_rng() % 256) - 128;
      w16(row) = (int32_t)(_rng() % 65536) - 32768;
      w32(row) = (int32_t)_rng();
      l(row) = _rng() % 3 == 0 ? (int64_t)(_rng() % 7) - 3
                               : (int64_t)(((uint64_t)_rng() << 32) | _rng());
      double x = _rng() % 4 == 0 ? specials[_rng() % 7] : ((double)(_rng() % 2001) - 1000) / 8;
      f(row) = x;
      d(row) = _rng() % 4 == 0 ? specials[_rng() % 7] : ((double)(_rng() % 2001) - 1000) / 3;
      s(row) = RandomText().c_str();
      std::string bytes;
      for (size_t i = 0, n = _rng() % 5; i < n; ++i) bytes += (char)(_rng() % 3);
      b(row) = c4_Bytes(bytes.data(), (int)bytes.size());
    }
  }

  // A condition value: another row's cell in its string form (so that
  // there are matches), with its letter case changed now and then, or a
  // form no cell has.
  std::string ValueFor(const c4_View& v, const char* prop) {
    int pick = (int)(_rng() % 10);
    if (pick == 0) {
      // Besides forms no cell has, the values just inside and just outside
      // what each packed width holds.
      static const char* const odd[] = {"007",
                                        "+5",
                                        " 3",
                                        "-0",
                                        "0",
                                        "",
                                        "abc",
                                        "1e3",
                                        "0x1F",
                                        "-2147483648",
                                        "9223372036854775807",
                                        "NaN",
                                        "Inf",
                                        "127",
                                        "128",
                                        "-128",
                                        "-129",
                                        "255",
                                        "32767",
                                        "32768",
                                        "-32768",
                                        "-32769",
                                        "2147483647",
                                        "-9223372036854775808"};
      return odd[_rng() % (sizeof odd / sizeof odd[0])];
    }
    Tcl_Obj* obj = Tcl_NewObj();
    Tcl_IncrRefCount(obj);
    vnbind::SetFromCell(obj, v[(int)(_rng() % v.GetSize())],
                        vnbind::PropertyOf(Tcl_NewStringObj(prop, -1), v));
    std::string text = Tcl_GetString(obj);
    Tcl_DecrRefCount(obj);
    if (pick == 1) {
      for (char& c : text)
        c = (char)(c >= 'a' && c <= 'z' ? c - 32 : c >= 'A' && c <= 'Z' ? c + 32 : c);
    }
    if (pick == 2 && !text.empty()) text.pop_back();
    return text;
  }

  // The string form of a cell, as a string condition sees it.
  std::string StringForm(const c4_View& v, int row, const c4_Property& prop) {
    Tcl_Obj* obj = Tcl_NewObj();
    Tcl_IncrRefCount(obj);
    std::string text;
    if (vnbind::SetFromCell(obj, v[row], prop)) text = Tcl_GetString(obj);
    Tcl_DecrRefCount(obj);
    return text;
  }

  struct Condition {
    std::string option;  // "" for the plain one
    std::vector<std::string> props;
    std::string value;
  };

  // What each row gets from the comparison done the generic way. The key
  // row of an engine condition is the same for every row: it is made once.
  struct Probe {
    const Condition* cond;
    c4_Property prop;
    bool engine;
    std::unique_ptr<c4_StandaloneRow> key;  // null: the value has no key cell
  };
  std::string Expected(const c4_View& v, const std::vector<Condition>& conds, int first,
                       int count) {
    c4_Sequence& seq = *v.Sequence();
    std::vector<std::vector<Probe>> probes;
    for (const Condition& c : conds) {
      probes.emplace_back();
      for (const std::string& name : c.props) {
        Probe probe{&c, vnbind::PropertyOf(Tcl_NewStringObj(name.c_str(), -1), v), false, nullptr};
        probe.engine = c.option.empty() || c.option == "-min" || c.option == "-max";
        char type = vnbind::EffectiveType(seq, probe.prop);
        if (probe.engine && type != 'V' && probe.prop.Type() != 'V') {
          c4_Bytes data;
          double scratch = 0;
          Tcl_Obj* value = Tcl_NewStringObj(c.value.c_str(), -1);
          Tcl_IncrRefCount(value);
          if (vnbind::ValueBytes(nullptr, type, value, data, scratch) == vnbind::SetResult::kOk) {
            probe.key.reset(new c4_StandaloneRow);
            c4_Reference(*probe.key, probe.prop).SetData(data);
          }
          Tcl_DecrRefCount(value);
        }
        probes.back().push_back(std::move(probe));
      }
    }
    std::vector<int> rows;
    int n = v.GetSize();
    for (int r = first; r < n && (count < 0 || (int)rows.size() < count); ++r) {
      bool all = true;
      for (const std::vector<Probe>& cond : probes) {
        bool any = false;
        for (const Probe& probe : cond) {
          const Condition& c = *probe.cond;
          if (probe.engine) {
            if (!probe.key) continue;
            c4_RowRef tested = v[r];
            const c4_RowRef& key = *probe.key;
            any = c.option.empty()     ? key == tested
                  : c.option == "-min" ? key <= tested
                                       : key >= tested;
          } else {
            std::string text = StringForm(v, r, probe.prop);
            if (c.option == "-exact") any = text == c.value;
            if (c.option == "-glob") any = Tcl_StringMatch(text.c_str(), c.value.c_str()) != 0;
            if (c.option == "-globnc")
              any = Tcl_StringCaseMatch(text.c_str(), c.value.c_str(), TCL_MATCH_NOCASE) != 0;
            if (c.option == "-keyword")
              any = vnbind::KeywordMatch(text.data(), (int)text.size(), c.value.data(),
                                         (int)c.value.size());
          }
          if (any) break;
        }
        if (!any) {
          all = false;
          break;
        }
      }
      if (all) rows.push_back(r);
    }
    std::string out;
    for (int r : rows) out += (out.empty() ? "" : " ") + std::to_string(r);
    return out;
  }

  std::string Selected(const c4_View& v, const std::vector<Condition>& conds, int first,
                       int count) {
    std::vector<Tcl_Obj*> words;
    auto add = [&words](const std::string& w) {
      words.push_back(Tcl_NewStringObj(w.c_str(), -1));
      Tcl_IncrRefCount(words.back());
    };
    for (const Condition& c : conds) {
      if (!c.option.empty()) add(c.option);
      std::string list;
      for (const std::string& p : c.props) list += (list.empty() ? "" : " ") + p;
      add(list);
      add(c.value);
    }
    add("-first");
    add(std::to_string(first));
    add("-count");
    add(std::to_string(count));
    std::string result;
    {
      vnbind::TclSelector sel(_interp, v);
      EXPECT_EQ(TCL_OK, sel.ParseArgs(words.data(), (int)words.size()));
      Tcl_Obj* list = sel.MatchesAsList();
      Tcl_IncrRefCount(list);
      result = Tcl_GetString(list);
      Tcl_DecrRefCount(list);
    }
    for (Tcl_Obj* w : words) Tcl_DecrRefCount(w);
    return result;
  }

  // Random selections on v, each compared with the generic answer.
  void Compare(const c4_View& v, const char* what, int cases) {
    static const char* const options[] = {"",       "",      "-min",    "-max",    "-exact",
                                          "-exact", "-glob", "-globnc", "-keyword"};
    for (int i = 0; i < cases; ++i) {
      std::vector<Condition> conds;
      int n = 1 + (int)(_rng() % 2);
      for (int k = 0; k < n; ++k) {
        Condition c;
        c.option = options[_rng() % (sizeof options / sizeof options[0])];
        c.props.push_back(kProps[_rng() % 11]);
        if (_rng() % 6 == 0) c.props.push_back(kProps[_rng() % 11]);
        if (_rng() % 15 == 0) c.props.push_back("missing");
        c.value = ValueFor(v, c.props[0].c_str());
        if (c.option == "-glob" || c.option == "-globnc") c.value = c.value.substr(0, 2) + "*";
        conds.push_back(c);
      }
      if (_rng() % 4 == 0) {
        // A range: a lower and an upper bound on one property, answered in
        // one pass (and an empty range now and then).
        Condition low, high;
        low.option = "-min";
        high.option = "-max";
        low.props.push_back(kProps[_rng() % 7]);
        high.props = low.props;
        low.value = ValueFor(v, low.props[0].c_str());
        high.value = ValueFor(v, low.props[0].c_str());
        conds.push_back(low);
        conds.insert(_rng() % 2 ? conds.end() : conds.begin(), high);
      }
      int first = _rng() % 4 == 0 ? (int)(_rng() % v.GetSize()) : 0;
      int count = _rng() % 4 == 0 ? (int)(_rng() % 5) : -1;
      std::string expected = Expected(v, conds, first, count);
      std::string got = Selected(v, conds, first, count);
      if (expected != got) {
        std::string words;
        for (const Condition& c : conds) {
          words += " " + c.option + " {";
          for (const std::string& p : c.props) words += p + " ";
          words += "} {" + c.value + "}";
        }
        ADD_FAILURE() << what << ":" << words << " -first " << first << " -count " << count
                      << "\n  expected: " << expected.substr(0, 300)
                      << "\n  got:      " << got.substr(0, 300);
        return;
      }
    }
  }

  // Every bound at the edges of the packed widths, on every integer
  // column: alone, as a range of two, and for equality.
  void CompareEdges(const c4_View& v, const char* what) {
    static const char* const props[] = {"w1", "w2", "w4", "w8", "w16", "w32", "l"};
    static const char* const edges[] = {"0",
                                        "1",
                                        "-1",
                                        "15",
                                        "16",
                                        "127",
                                        "128",
                                        "-128",
                                        "-129",
                                        "255",
                                        "256",
                                        "32767",
                                        "32768",
                                        "-32768",
                                        "-32769",
                                        "2147483647",
                                        "-2147483648",
                                        "9223372036854775807",
                                        "-9223372036854775808"};
    for (const char* prop : props) {
      for (const char* low : edges) {
        for (const char* option : {"", "-exact", "-min", "-max"}) {
          std::vector<Condition> conds = {{option, {prop}, low}};
          std::string expected = Expected(v, conds, 0, -1);
          EXPECT_EQ(expected, Selected(v, conds, 0, -1))
              << what << ": " << option << " " << prop << " " << low;
        }
        for (const char* high : edges) {
          std::vector<Condition> conds = {{"-min", {prop}, low}, {"-max", {prop}, high}};
          std::string expected = Expected(v, conds, 0, -1);
          EXPECT_EQ(expected, Selected(v, conds, 0, -1))
              << what << ": " << prop << " -min " << low << " -max " << high;
        }
      }
    }
  }

  Tcl_Interp* _interp = nullptr;
  std::mt19937 _rng;
};

TEST_F(ScanTest, InMemoryAndStoredColumnsSelectAsRowByRow) {
  std::string path = "scan-" + std::to_string((int)getpid()) + ".db";
  unlink(path.c_str());
  {
    c4_Storage memory;
    c4_View v = memory.ViewByDescription(kLayout);
    Fill(v);
    Compare(v, "in memory", 150);
    CompareEdges(v, "in memory");

    c4_Storage file(path.c_str(), 1);
    c4_View stored = file.ViewByDescription(kLayout);
    stored.InsertAt(0, v);
    ASSERT_TRUE(file.Commit());
  }
  {
    c4_Storage reopened(path.c_str(), 0);
    c4_View v = reopened.View("t");
    ASSERT_EQ(kRows, v.GetSize());
    Compare(v, "from the datafile", 150);
    CompareEdges(v, "from the datafile");
    // Rows that are not the columns' own: a sorted view, and a slice.
    c4_View byText;
    byText.AddColumn(c4_StringProp("s"));
    Compare(v.SortByKeys(byText), "sorted", 60);
    Compare(v.Slice(7, kRows - 3, 2), "sliced", 60);
  }
  unlink(path.c_str());
}

}  // namespace
