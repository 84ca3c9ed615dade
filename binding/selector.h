// TclSelector: the rows of a view that satisfy a list of conditions,
// optionally windowed and sorted.
//
// Conditions come in two families. Engine conditions (plain equality,
// -min, -max) convert the condition value to the property's type and
// compare with the engine's own ordering (texts ignore letter case). String
// conditions (-exact, -glob, -regexp, -keyword, -globnc) compare the
// cell's string form. A condition over several properties holds when any
// one of them satisfies it; a row matches when every condition holds.
#ifndef DOVRAN_BINDING_SELECTOR_H
#define DOVRAN_BINDING_SELECTOR_H

#include <tcl.h>

#include <memory>
#include <string>
#include <vector>

#include "binding/keep_ref.h"
#include "engine/cellreader.h"
#include "engine/view.h"

namespace vnbind {

class TclSelector {
 public:
  TclSelector(Tcl_Interp* interp, const c4_View& view);
  ~TclSelector();

  // Reads conditions and options from words, left to right. On failure
  // the message is in the interpreter result (the interpreter's own, or
  // "not enough arguments" appended) and the result is TCL_ERROR.
  int ParseArgs(Tcl_Obj* const* words, int count);

  // The matching row numbers, in scan order or, with sort options, in the
  // order of the sort.
  Tcl_Obj* MatchesAsList();
  // Without sort options a view with the integer property index holding
  // the matching row numbers; with them the sorted view of those rows.
  // *own (when given) tells which: true for the rows themselves.
  c4_View MatchesAsView(bool* own = nullptr);

 private:
  // Kinds are the positions in the option table; -1 is a plain condition.
  enum Kind {
    kEqual = -1,
    kMin = 0,
    kMax = 1,
    kExact = 2,
    kGlob = 3,
    kRegexp = 4,
    kKeyword = 5,
    kFirst = 6,
    kCount = 7,
    kSort = 8,
    kRsort = 9,
    kGlobNoCase = 10,
  };

  // One property of a condition, prepared for a run. Engine conditions,
  // and -exact on texts and whole numbers, are typed tests of the column,
  // answered for a run of rows at a time; other string conditions compare
  // the string form of each cell, read through the column's reader.
  struct Probe {
    std::unique_ptr<c4_CellTest> test;
    // Never holds: an engine condition whose value has no key cell, or an
    // -exact number that no cell's string form spells.
    bool never = false;
    // The column's reader, or null when the view lacks the property.
    c4_CellReader* reader = nullptr;
    // A string condition on a property the view lacks: its answer, the
    // same for every row, once known (-1 before).
    int constant = -1;
    // The test's answers for the rows of the current run.
    std::vector<uint8_t> flags;
    // The test was joined into another condition's, which answers for
    // both: this condition then holds wherever that one is asked.
    bool joined = false;
  };

  struct Condition {
    Condition(int k, const c4_View& p, Tcl_Obj* v) : kind(k), props(p), value(v) {}
    Condition(const Condition&) = delete;
    Condition(Condition&&) = default;
    int kind;
    c4_View props;
    KeepRef value;
    // Prepared for the run: one probe per property, the value's string, and
    // the compiled pattern of -regexp (null when it does not compile).
    std::vector<Probe> probes;
    std::string text;
    Tcl_RegExp regexp = nullptr;
  };

  TclSelector(const TclSelector&) = delete;
  TclSelector& operator=(const TclSelector&) = delete;

  void Prepare();
  void PrepareProbe(Condition& cond, int k, Probe& probe);
  void JoinBounds();
  c4_CellReader* ReaderFor(int col);
  void ReleasePrepared();
  // Where a scan puts the matching rows, in row order, a run's at a time.
  class RowSink {
   public:
    virtual ~RowSink() {}
    virtual void Add(const int* rows, int n) = 0;
    int Count() const { return _count; }

   protected:
    int _count = 0;
  };
  class VectorSink;
  class ListSink;

  // Window, narrowing and scan: the matching rows in row order.
  void Scan(RowSink& sink);
  std::vector<int> Scan();
  // Whether row (at position k of the current run) matches every condition.
  bool Matches(int row, int k);
  bool HoldsFor(Condition& cond, int row, int k);
  // A string condition on one property of one row.
  bool StringHolds(Condition& cond, int p, int row);
  // The string form of a cell, in _scratchText.
  const std::string& StringForm(int row, const c4_Property& prop, c4_CellReader* reader);
  bool Sorting() const { return _sortProps.NumProperties() > 0; }
  c4_View IndexView(const std::vector<int>& rows) const;

  std::vector<Condition> _conditions;
  Tcl_Interp* _interp;
  c4_View _view;
  // One reader per column that a condition reads, for the run.
  std::vector<std::unique_ptr<c4_CellReader>> _readers;
  std::vector<int> _readerColumns;
  // Reused for the string form of every non-text cell of a run.
  Tcl_Obj* _scratch;
  std::string _scratchText;
  c4_View _sortProps;
  c4_View _descProps;
  int _first;
  int _count;
  // A pattern failed to compile or to match during this run.
  bool _matchError;
};

// Whether text t matches keyword w: w occurs in t, ignoring ASCII case, at
// position 0 or at a position whose previous character is not an ASCII
// letter or digit.
bool KeywordMatch(const char* t, int tLength, const char* w, int wLength);

}  // namespace vnbind

#endif  // DOVRAN_BINDING_SELECTOR_H
