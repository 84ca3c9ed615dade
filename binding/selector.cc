#include "binding/selector.h"

#include <cstring>

#include "binding/convert.h"
#include "binding/property_type.h"

namespace vnbind {

namespace {

bool IsAlnum(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

unsigned char Lower(unsigned char c) { return (c >= 'A' && c <= 'Z') ? (unsigned char)(c + 32) : c; }
unsigned char Upper(unsigned char c) { return (c >= 'a' && c <= 'z') ? (unsigned char)(c - 32) : c; }

bool SameCaseless(const char* a, const char* b, int n) {
  for (int i = 0; i < n; ++i) {
    if (Lower((unsigned char)a[i]) != Lower((unsigned char)b[i])) return false;
  }
  return true;
}

// Sets the cell of prop in a key row from a condition value, converted by
// the type of the searched view's column. A subview on either side has no
// value to compare with: the key's cell would take the value's bytes for a
// sequence pointer. False when there is no key cell.
bool SetKeyCell(const c4_RowRef& key, c4_Sequence& seq, const c4_Property& prop, Tcl_Obj* value) {
  const char type = EffectiveType(seq, prop);
  if (type == 'V' || prop.Type() == 'V') return false;
  c4_Bytes data;
  double scratch = 0;
  if (ValueBytes(nullptr, type, value, data, scratch) != SetResult::kOk) return false;
  c4_Reference(key, prop).SetData(data);
  return true;
}

}  // namespace

bool KeywordMatch(const char* t, int tLength, const char* w, int wLength) {
  if (wLength == 0) return true;
  int last = tLength - wLength;
  unsigned char lower = Lower((unsigned char)w[0]);
  unsigned char upper = Upper((unsigned char)w[0]);
  for (int p = 0; p <= last; ++p) {
    if (p > 0) {
      unsigned char c = (unsigned char)t[p];
      if ((c != lower && c != upper) || IsAlnum((unsigned char)t[p - 1])) continue;
    }
    if (SameCaseless(t + p, w, wLength)) return true;
  }
  return false;
}

TclSelector::TclSelector(Tcl_Interp* interp, const c4_View& view)
    : _interp(interp), _view(view), _scratch(Tcl_NewObj()), _first(0), _count(-1), _matchError(false) {
  Tcl_IncrRefCount(_scratch);
}

TclSelector::~TclSelector() {
  ReleasePrepared();
  Tcl_DecrRefCount(_scratch);
}

int TclSelector::ParseArgs(Tcl_Obj* const* words, int count) {
  static const char* const kOptions[] = {"-min",   "-max",   "-exact", "-glob",
                                         "-regexp", "-keyword", "-first", "-count",
                                         "-sort",  "-rsort", "-globnc", nullptr};
  int i = 0;
  while (count - i >= 2) {
    int kind = kEqual;
    if (Tcl_GetString(words[i])[0] == '-') {
      if (Tcl_GetIndexFromObj(_interp, words[i], kOptions, "option", 0, &kind) != TCL_OK) {
        return TCL_ERROR;
      }
      ++i;
    }
    switch (kind) {
      case kFirst:
      case kCount: {
        int value = 0;
        if (Tcl_GetIntFromObj(_interp, words[i], &value) != TCL_OK) return TCL_ERROR;
        (kind == kFirst ? _first : _count) = value;
        ++i;
        break;
      }
      case kSort:
      case kRsort: {
        c4_View props;
        if (!PropertyList(_interp, words[i], _view, props)) return TCL_ERROR;
        for (int k = 0; k < props.NumProperties(); ++k) {
          _sortProps.AddColumn(props.PropertyAt(k));
          if (kind == kRsort) _descProps.AddColumn(props.PropertyAt(k));
        }
        ++i;
        break;
      }
      default: {
        if (count - i < 2) {
          Tcl_AppendResult(_interp, "not enough arguments", (char*)nullptr);
          return TCL_ERROR;
        }
        c4_View props;
        if (!PropertyList(_interp, words[i], _view, props)) return TCL_ERROR;
        // Each condition keeps a value of its own: what it prepares (the
        // compiled pattern of -regexp above all) lives in the value's
        // internal form, which a later condition converting the same object
        // to another type would free in the middle of the run.
        if (props.NumProperties() > 0)
          _conditions.emplace_back(kind, props, Tcl_DuplicateObj(words[i + 1]));
        i += 2;
        break;
      }
    }
  }
  return TCL_OK;
}

void TclSelector::Prepare() {
  c4_Sequence& seq = *_view.Sequence();
  for (Condition& cond : _conditions) {
    int n = 0;
    const char* text = Tcl_GetStringFromObj(cond.value, &n);
    cond.text.assign(text, n);
    if (cond.kind == kEqual || cond.kind == kMin || cond.kind == kMax) {
      for (int k = 0; k < cond.props.NumProperties(); ++k) {
        // Values that do not convert make rows fail to match; the
        // interpreter keeps no message of it.
        std::unique_ptr<c4_StandaloneRow> key(new c4_StandaloneRow);
        if (!SetKeyCell(*key, seq, cond.props.PropertyAt(k), cond.value)) key.reset();
        cond.keys.push_back(std::move(key));
      }
    } else if (cond.kind == kRegexp) {
      cond.regexp = Tcl_GetRegExpFromObj(_interp, cond.value, TCL_REG_ADVANCED);
      if (!cond.regexp) _matchError = true;
    }
  }
}

void TclSelector::ReleasePrepared() {
  for (Condition& cond : _conditions) {
    cond.keys.clear();
    cond.regexp = nullptr;
  }
}

const std::string& TclSelector::StringForm(int row, const c4_Property& prop) {
  c4_RowRef ref = _view[row];
  char type = EffectiveType(*_view.Sequence(), prop);
  if (type == 'S') {
    c4_Bytes data;
    c4_Reference(ref, prop).GetData(data);
    const char* p = (const char*)data.Contents();
    int n = 0;
    if (p && data.Size() > 0) {
      const void* nul = memchr(p, 0, data.Size());
      n = nul ? (int)((const char*)nul - p) : data.Size();
    }
    _scratchText.assign(n > 0 ? p : "", n);
    return _scratchText;
  }
  // The scratch value takes each converted cell in turn, so one object
  // serves the whole run.
  if (!SetFromCell(_scratch, ref, prop)) {
    _scratchText.clear();
    return _scratchText;
  }
  int n = 0;
  const char* text = Tcl_GetStringFromObj(_scratch, &n);
  _scratchText.assign(text, n);
  return _scratchText;
}

bool TclSelector::HoldsFor(Condition& cond, int row) {
  c4_RowRef tested = _view[row];
  for (int k = 0; k < cond.props.NumProperties(); ++k) {
    switch (cond.kind) {
      case kEqual:
      case kMin:
      case kMax: {
        c4_StandaloneRow* key = cond.keys[k].get();
        if (!key) continue;
        bool holds = cond.kind == kEqual ? *key == tested
                     : cond.kind == kMin ? *key <= tested
                                         : *key >= tested;
        if (holds) return true;
        break;
      }
      default: {
        const std::string& text = StringForm(row, cond.props.PropertyAt(k));
        bool holds = false;
        switch (cond.kind) {
          case kExact:
            holds = text == cond.text;
            break;
          case kGlob:
            holds = Tcl_StringMatch(text.c_str(), cond.text.c_str()) != 0;
            break;
          case kGlobNoCase:
            holds = Tcl_StringCaseMatch(text.c_str(), cond.text.c_str(), TCL_MATCH_NOCASE) != 0;
            break;
          case kRegexp:
            if (cond.regexp) {
              int status = Tcl_RegExpExec(_interp, cond.regexp, text.c_str(), text.c_str());
              if (status < 0) _matchError = true;
              holds = status == 1;
            }
            break;
          case kKeyword:
            holds = KeywordMatch(text.data(), (int)text.size(), cond.text.data(),
                                 (int)cond.text.size());
            break;
        }
        if (holds) return true;
        break;
      }
    }
  }
  return false;
}

bool TclSelector::Matches(int row) {
  for (Condition& cond : _conditions) {
    if (!HoldsFor(cond, row)) return false;
  }
  return true;
}

std::vector<int> TclSelector::Scan() {
  int size = _view.GetSize();
  int first = _first < 0 ? 0 : _first > size ? size : _first;
  int count = _count < 0 ? size : _count;
  if (count > size - first) count = size - first;

  // Plain and -exact keys let hashed and ordered views narrow the rows to
  // examine. A condition over several properties holds when any one of
  // them matches, so only single-property conditions may narrow.
  c4_Sequence& seq = *_view.Sequence();
  c4_StandaloneRow key;
  bool keyed = false;
  for (Condition& cond : _conditions) {
    if (cond.kind != kEqual && cond.kind != kExact) continue;
    if (cond.props.NumProperties() != 1) continue;
    for (int k = 0; k < cond.props.NumProperties(); ++k) {
      if (SetKeyCell(key, seq, cond.props.PropertyAt(k), cond.value)) keyed = true;
    }
  }
  // The narrowed range is the rows that can match from first on; count
  // stays the limit on matches, whatever the range.
  int end = size;
  if (keyed) {
    int from = first;
    int span = size - first;
    if (_view.NarrowSearch(key, from, span) < 0) span = 0;
    if (from > first) first = from;
    if (span < end - from) end = from + span;
  }

  // A pattern that fails while matching only makes rows fail to match; the
  // interpreter result is put back as it was.
  Tcl_InterpState saved = Tcl_SaveInterpState(_interp, TCL_OK);
  _matchError = false;
  Prepare();
  std::vector<int> rows;
  for (int row = first; row < end && (int)rows.size() < count; ++row) {
    if (Matches(row)) rows.push_back(row);
  }
  ReleasePrepared();
  if (_matchError) {
    Tcl_RestoreInterpState(_interp, saved);
  } else {
    Tcl_DiscardInterpState(saved);
  }
  return rows;
}

c4_View TclSelector::IndexView(const std::vector<int>& rows) const {
  c4_IntProp index("index");
  c4_View view(index);
  view.SetSize((int)rows.size());
  for (size_t i = 0; i < rows.size(); ++i) index(view[(int)i]) = rows[i];
  return view;
}

Tcl_Obj* TclSelector::MatchesAsList() {
  std::vector<int> rows = Scan();
  Tcl_Obj* list = Tcl_NewObj();
  if (rows.empty() || !Sorting()) {
    for (int row : rows) Tcl_ListObjAppendElement(nullptr, list, Tcl_NewIntObj(row));
    return list;
  }
  c4_View mapped = _view.RemapWith(IndexView(rows));
  c4_View sorted = mapped.SortByKeysReversing(_sortProps, _descProps);
  for (int i = 0; i < sorted.GetSize(); ++i) {
    int at = mapped.IndexOfRow(sorted[i]);
    if (at < 0 || at >= (int)rows.size()) continue;
    Tcl_ListObjAppendElement(nullptr, list, Tcl_NewIntObj(rows[at]));
  }
  return list;
}

c4_View TclSelector::MatchesAsView(bool* own) {
  std::vector<int> rows = Scan();
  bool sorted = !rows.empty() && Sorting();
  if (own) *own = sorted;
  if (!sorted) return IndexView(rows);
  c4_View mapped = _view.RemapWith(IndexView(rows));
  return mapped.SortByKeysReversing(_sortProps, _descProps);
}

}  // namespace vnbind
