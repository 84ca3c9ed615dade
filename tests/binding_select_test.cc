// Selection on views that narrow searches: the rows a keyed view names as
// candidates are the only ones examined, -count limits matches rather than
// the rows examined, and a condition over several properties (which holds
// when any one of them matches) is not taken as a key.

#include <gtest/gtest.h>
#include <tcl.h>

#include <string>
#include <vector>

#include "binding/selector.h"
#include "engine/derived/custom.h"
#include "engine/view.h"

namespace {

const c4_StringProp pName("name");
const c4_StringProp pOther("other");

// Rows sorted on name; LookupKey answers the run of rows whose name equals
// the key's (a key without a name cannot be narrowed). Counts the rows read.
class SortedNames : public c4_CustomViewer {
 public:
  SortedNames(const c4_View& rows, int* reads) : _rows(rows), _reads(reads) {}
  c4_View GetStructure() override { return _rows.EmptyCopy(); }
  int RowCount() override { return _rows.GetSize(); }
  int LookupKey(c4_Cursor key, int& count) override {
    if ((*key).Container().FindProperty(pName.GetId()) < 0) return -1;
    c4_StandaloneRow name;
    pName(name) = (const char*)pName(*key);
    int first = 0;
    count = _rows.Locate(name, &first);
    return first;
  }
  bool GetCellAt(int row, int column, c4_Bytes& out) override {
    if (column == 0) ++*_reads;
    return _rows.GetCellAt(row, column, out);
  }

 private:
  c4_View _rows;
  int* _reads;
};

class SelectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Tcl_FindExecutable(nullptr);
    _interp = Tcl_CreateInterp();
    c4_View rows;
    rows.AddColumn(pName);
    rows.AddColumn(pOther);
    const char* names[][2] = {{"amy", "bob"}, {"amy", "x"},   {"bob", "x"}, {"bob", "y"},
                              {"bob", "z"},   {"cal", "bob"}, {"dan", "x"}};
    for (auto& n : names) {
      c4_StandaloneRow row;
      pName(row) = n[0];
      pOther(row) = n[1];
      rows.Append(row);
    }
    _view = c4_View(new SortedNames(rows, &_reads));
  }
  void TearDown() override { Tcl_DeleteInterp(_interp); }

  // The matching rows of a selection with the given words, as text.
  std::string Select(const std::vector<std::string>& words) {
    std::vector<Tcl_Obj*> objs;
    for (const std::string& w : words) {
      objs.push_back(Tcl_NewStringObj(w.c_str(), -1));
      Tcl_IncrRefCount(objs.back());
    }
    std::string result;
    {
      vnbind::TclSelector sel(_interp, _view);
      if (sel.ParseArgs(objs.data(), (int)objs.size()) != TCL_OK) {
        result = std::string("error: ") + Tcl_GetStringResult(_interp);
      } else {
        Tcl_Obj* list = sel.MatchesAsList();
        Tcl_IncrRefCount(list);
        result = Tcl_GetString(list);
        Tcl_DecrRefCount(list);
      }
    }
    for (Tcl_Obj* o : objs) Tcl_DecrRefCount(o);
    return result;
  }

  Tcl_Interp* _interp = nullptr;
  c4_View _view;
  int _reads = 0;
};

TEST_F(SelectTest, OnlyTheCandidatesAreExamined) {
  EXPECT_EQ("2 3 4", Select({"name", "bob"}));
  EXPECT_EQ(3, _reads);
  _reads = 0;
  EXPECT_EQ("3", Select({"name", "BOB", "-exact", "other", "y"}));
  EXPECT_EQ(3, _reads);
  _reads = 0;
  EXPECT_EQ("", Select({"name", "eve"}));
  EXPECT_EQ(0, _reads);
}

TEST_F(SelectTest, CountLimitsTheMatchesNotTheRowsExamined) {
  struct Case {
    std::vector<std::string> words;
    const char* rows;
  } cases[] = {
      {{"name", "bob", "-count", "1"}, "2"},
      {{"name", "bob", "-count", "2"}, "2 3"},
      {{"name", "bob", "-first", "3", "-count", "1"}, "3"},
      {{"name", "bob", "-first", "5"}, ""},
      {{"name", "cal", "-first", "1", "-count", "1"}, "5"},
      {{"name", "bob", "-count", "0"}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(c.rows, Select(c.words)) << c.words.size();
}

TEST_F(SelectTest, AConditionOverSeveralPropertiesIsNoKey) {
  // Rows whose name or other is bob, although the view narrows on name.
  EXPECT_EQ("0 2 3 4 5", Select({"name other", "bob"}));
  EXPECT_EQ("0 5", Select({"name other", "bob", "-exact", "other", "bob"}));
}

}  // namespace
