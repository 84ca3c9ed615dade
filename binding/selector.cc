// TclSelector: the rows of a view that satisfy a list of conditions.

#include "binding/selector.h"

#include <cstdint>
#include <cstring>

#include "binding/convert.h"
#include "binding/messages.h"
#include "binding/property_type.h"
#include "engine/check.h"
#include "engine/handler.h"

namespace vnbind {

namespace {

bool IsAlnum(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

unsigned char Lower(unsigned char c) {
  return (c >= 'A' && c <= 'Z') ? (unsigned char)(c + 32) : c;
}
unsigned char Upper(unsigned char c) {
  return (c >= 'a' && c <= 'z') ? (unsigned char)(c - 32) : c;
}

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
    : _interp(interp),
      _view(view),
      _scratch(Tcl_NewObj()),
      _first(0),
      _count(-1),
      _matchError(false) {
  Tcl_IncrRefCount(_scratch);
}

TclSelector::~TclSelector() {
  ReleasePrepared();
  Tcl_DecrRefCount(_scratch);
}

int TclSelector::ParseArgs(Tcl_Obj* const* words, int count) {
  static const char* const kOptions[] = {"-min",    "-max",     "-exact",  "-glob",
                                         "-regexp", "-keyword", "-first",  "-count",
                                         "-sort",   "-rsort",   "-globnc", nullptr};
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
          AppendMessage(_interp, kNotEnoughArgs);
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

namespace {

// The integer whose decimal form, as the interpreter writes integers, is
// exactly text: no sign but a leading "-", no leading zeros, no spaces.
bool CanonicalInteger(const std::string& text, int64_t& out) {
  size_t i = text.size() > 0 && text[0] == '-' ? 1 : 0;
  size_t digits = text.size() - i;
  if (digits == 0 || digits > 19) return false;
  if (text[i] == '0' && (digits > 1 || i == 1)) return false;
  uint64_t v = 0;
  for (size_t k = i; k < text.size(); ++k) {
    char c = text[k];
    if (c < '0' || c > '9') return false;
    v = v * 10 + (uint64_t)(c - '0');
  }
  // 19 digits stay below 2^64; what is left is the range of int64_t.
  if (i == 0 && v > (uint64_t)INT64_MAX) return false;
  if (i == 1 && v > (uint64_t)INT64_MAX + 1) return false;
  out = i == 1 ? (int64_t)(0 - v) : (int64_t)v;
  return true;
}

// The rows examined in one step: typed tests answer this many at a time,
// and a count of matches can still end the scan early.
const int kRun = 4096;

}  // namespace

c4_CellReader* TclSelector::ReaderFor(int col) {
  for (size_t i = 0; i < _readerColumns.size(); ++i) {
    if (_readerColumns[i] == col) return _readers[i].get();
  }
  _readerColumns.push_back(col);
  _readers.emplace_back(new c4_CellReader(*_view.Sequence(), col));
  return _readers.back().get();
}

void TclSelector::PrepareProbe(Condition& cond, int k, Probe& probe) {
  c4_Sequence& seq = *_view.Sequence();
  const c4_Property& prop = cond.props.PropertyAt(k);
  int col = seq.FindProperty(prop.GetId());
  if (col >= 0) probe.reader = ReaderFor(col);
  switch (cond.kind) {
    case kEqual:
    case kMin:
    case kMax: {
      // The key row the engine comparison would use; its one cell is the
      // value, compared with each row's cell by the key's type. Values
      // that do not convert make rows fail to match; the interpreter keeps
      // no message of it.
      c4_StandaloneRow key;
      if (!SetKeyCell(key, seq, prop, cond.value)) {
        probe.never = true;
        return;
      }
      c4_Cursor k0 = &key;
      c4_Handler& h = k0._seq->NthHandler(0);
      c4_Bytes value;
      h.GetValueBytes(0, value);
      c4_CellTest::Relation relation = cond.kind == kEqual ? c4_CellTest::kEqual
                                       : cond.kind == kMin ? c4_CellTest::kAtLeast
                                                           : c4_CellTest::kAtMost;
      // A key cell exists only when neither side is a subview, so a column
      // of the view is of the key's kind.
      probe.test.reset(new c4_CellTest(probe.reader, h.Property().Type(), value, relation));
      break;
    }
    case kExact: {
      if (!probe.reader) break;
      char type = probe.reader->Type();
      if (type == 'S') {
        probe.test.reset(new c4_CellTest(probe.reader, 'S',
                                         c4_Bytes(cond.text.data(), (int)cond.text.size()),
                                         c4_CellTest::kSame));
      } else if (type == 'I' || type == 'L') {
        int64_t v = 0;
        if (!CanonicalInteger(cond.text, v) || (type == 'I' && v != (int32_t)v)) {
          probe.never = true;
          break;
        }
        int32_t narrow = (int32_t)v;
        c4_Bytes value = type == 'I' ? c4_Bytes(&narrow, 4, true) : c4_Bytes(&v, 8, true);
        probe.test.reset(new c4_CellTest(probe.reader, type, value, c4_CellTest::kEqual));
      }
      break;
    }
    default:
      break;
  }
}

void TclSelector::Prepare() {
  for (Condition& cond : _conditions) {
    int n = 0;
    const char* text = Tcl_GetStringFromObj(cond.value, &n);
    cond.text.assign(text, n);
    if (cond.kind == kRegexp) {
      cond.regexp = Tcl_GetRegExpFromObj(_interp, cond.value, TCL_REG_ADVANCED);
      if (!cond.regexp) _matchError = true;
    }
    cond.probes.clear();
    cond.probes.resize((size_t)cond.props.NumProperties());
    for (int k = 0; k < cond.props.NumProperties(); ++k)
      PrepareProbe(cond, k, cond.probes[(size_t)k]);
  }
}

void TclSelector::JoinBounds() {
  // Conditions of one property each, ands of each other: a lower bound and
  // an upper bound on one column are answered in one pass.
  for (Condition& low : _conditions) {
    if (low.kind != kMin || low.probes.size() != 1 || !low.probes[0].test) continue;
    for (Condition& high : _conditions) {
      if (high.kind != kMax || high.probes.size() != 1 || !high.probes[0].test ||
          high.probes[0].joined)
        continue;
      if (low.probes[0].test->Join(*high.probes[0].test)) {
        high.probes[0].joined = true;
        break;
      }
    }
  }
}

void TclSelector::ReleasePrepared() {
  for (Condition& cond : _conditions) {
    cond.probes.clear();
    cond.regexp = nullptr;
  }
  _readers.clear();
  _readerColumns.clear();
}

const std::string& TclSelector::StringForm(int row, const c4_Property& prop,
                                           c4_CellReader* reader) {
  char type = reader ? reader->Type() : 0;
  if (type == 'S') {
    int n = 0;
    const uint8_t* p = reader->Text(row, n);
    _scratchText.assign(n > 0 ? (const char*)p : "", (size_t)n);
    return _scratchText;
  }
  // The scratch value takes each converted cell in turn, so one object
  // serves the whole run.
  bool set = true;
  switch (type) {
    case 'I':
      Tcl_SetIntObj(_scratch, (int)reader->Integer(row));
      break;
    case 'L':
      Tcl_SetWideIntObj(_scratch, (Tcl_WideInt)reader->Integer(row));
      break;
    case 'F':
    case 'D':
      Tcl_SetDoubleObj(_scratch, reader->Real(row));
      break;
    case 'B': {
      int n = 0;
      const uint8_t* p = reader->Text(row, n);
      Tcl_SetByteArrayObj(_scratch, p, n);
      break;
    }
    default:
      // Subviews, and properties the view lacks.
      set = SetFromCell(_scratch, _view[row], prop);
      break;
  }
  if (!set) {
    _scratchText.clear();
    return _scratchText;
  }
  int n = 0;
  const char* text = Tcl_GetStringFromObj(_scratch, &n);
  _scratchText.assign(text, n);
  return _scratchText;
}

bool TclSelector::StringHolds(Condition& cond, int p, int row) {
  Probe& probe = cond.probes[(size_t)p];
  if (probe.constant >= 0) return probe.constant != 0;
  const std::string& text = StringForm(row, cond.props.PropertyAt(p), probe.reader);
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
      holds = KeywordMatch(text.data(), (int)text.size(), cond.text.data(), (int)cond.text.size());
      break;
  }
  // Without a column the string form is the same for every row.
  if (!probe.reader) probe.constant = holds;
  return holds;
}

bool TclSelector::HoldsFor(Condition& cond, int row, int k) {
  for (size_t p = 0; p < cond.probes.size(); ++p) {
    Probe& probe = cond.probes[p];
    if (probe.never) continue;
    bool holds = probe.test ? probe.flags[(size_t)k] != 0 : StringHolds(cond, (int)p, row);
    if (holds) return true;
  }
  return false;
}

bool TclSelector::Matches(int row, int k) {
  for (Condition& cond : _conditions) {
    if (!HoldsFor(cond, row, k)) return false;
  }
  return true;
}

class TclSelector::VectorSink : public RowSink {
 public:
  void Add(const int* found, int n) override {
    rows.insert(rows.end(), found, found + n);
    _count += n;
  }
  std::vector<int> rows;
};

// Makes the list of row numbers as the rows come, a run at a time, so
// that no other copy of the rows is made.
class TclSelector::ListSink : public RowSink {
 public:
  ListSink() : list(Tcl_NewObj()) {}
  void Add(const int* found, int n) override {
    if (n == 0) return;
    if ((int)_piece.size() < n) _piece.resize((size_t)n);
    for (int i = 0; i < n; ++i) _piece[(size_t)i] = Tcl_NewIntObj(found[i]);
    Tcl_ListObjReplace(nullptr, list, _count, 0, n, _piece.data());
    _count += n;
  }
  Tcl_Obj* const list;

 private:
  std::vector<Tcl_Obj*> _piece;
};

namespace {

// Eight bytes as a number whose lowest byte is the first of them.
inline uint64_t LittleEndian(uint64_t x) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  return __builtin_bswap64(x);
#else
  return x;
#endif
}

// Eight answers of 0 or 1 (as LittleEndian gives them) as the bits of one
// byte, the first answer lowest: the product gathers bit 8i into bit 56 + i.
inline unsigned AnswerBits(uint64_t eight) {
  return (unsigned)((eight * 0x0102040810204080ull) >> 56);
}

// For each byte of answer bits, the positions of its 1 bits, lowest first
// (the rest 0), and how many there are: the matches of eight rows are
// written without a branch per row.
struct BitPositions {
  uint8_t at[256][8];
  uint8_t count[256];
};

constexpr BitPositions MakeBitPositions() {
  BitPositions t{};
  for (int bits = 0; bits < 256; ++bits) {
    int n = 0;
    for (int b = 0; b < 8; ++b)
      if ((bits >> b) & 1) t.at[bits][n++] = (uint8_t)b;
    t.count[bits] = (uint8_t)n;
  }
  return t;
}

constexpr BitPositions kBitPositions = MakeBitPositions();

// The rows base + k whose flags[k] (0 or 1) is not 0, for k below n, into
// rows; returns how many. rows has room for n.
int MatchingRows(const uint8_t* flags, int n, int base, int* rows) {
  int m = 0;
  int k = 0;
  for (; k + 16 <= n; k += 16) {
    uint64_t low, high;
    memcpy(&low, flags + k, 8);
    memcpy(&high, flags + k + 8, 8);
    // Sixteen rows that all fail are stepped over at once.
    if ((low | high) == 0) continue;
    VARNEL_ASSERT(((low | high) & ~0x0101010101010101ull) == 0);
    // Each group of eight writes all eight places; only the first count
    // are kept. m stays at most k, so the writes stay below k + 16.
    unsigned bits = AnswerBits(LittleEndian(low));
    for (int i = 0; i < 8; ++i) rows[m + i] = base + k + kBitPositions.at[bits][i];
    m += kBitPositions.count[bits];
    bits = AnswerBits(LittleEndian(high));
    for (int i = 0; i < 8; ++i) rows[m + i] = base + k + 8 + kBitPositions.at[bits][i];
    m += kBitPositions.count[bits];
  }
  for (; k < n; ++k) {
    rows[m] = base + k;
    m += flags[k] != 0;
  }
  return m;
}

}  // namespace

std::vector<int> TclSelector::Scan() {
  VectorSink sink;
  Scan(sink);
  return std::move(sink.rows);
}

void TclSelector::Scan(RowSink& sink) {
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
  // Whether every condition is answered by typed tests alone: the rows of
  // a run then match by their flags, and-ed over the conditions.
  bool typed = true;
  for (Condition& cond : _conditions)
    for (Probe& probe : cond.probes)
      if (!probe.test && !probe.never) typed = false;
  if (typed) JoinBounds();
  std::vector<uint8_t> pass, any;
  if (typed) {
    pass.resize((size_t)kRun);
    any.resize((size_t)kRun);
  }
  // The matching rows of the current run.
  std::vector<int> found((size_t)kRun);
  for (int base = first; base < end && sink.Count() < count; base += kRun) {
    int n = end - base < kRun ? end - base : kRun;
    const int wanted = count - sink.Count();
    int m = 0;
    if (!typed) {
      for (Condition& cond : _conditions)
        for (Probe& probe : cond.probes)
          if (probe.test) {
            probe.flags.resize((size_t)kRun);
            probe.test->Mark(base, n, probe.flags.data());
          }
      for (int k = 0; k < n && m < wanted; ++k)
        if (Matches(base + k, k)) found[(size_t)m++] = base + k;
      sink.Add(found.data(), m);
      continue;
    }
    // The first condition's answers are set, the others' and-ed to them.
    bool first = true;
    for (Condition& cond : _conditions) {
      if (cond.probes.size() == 1 && cond.probes[0].joined) continue;
      // A condition holds where any of its properties' tests does.
      int tests = 0;
      for (Probe& probe : cond.probes)
        if (probe.test) ++tests;
      if (tests == 1) {
        for (Probe& probe : cond.probes)
          if (probe.test)
            probe.test->Mark(base, n, pass.data(), first ? c4_CellTest::kSet : c4_CellTest::kAnd);
        first = false;
        continue;
      }
      std::fill(any.begin(), any.begin() + n, 0);
      for (Probe& probe : cond.probes)
        if (probe.test) probe.test->Mark(base, n, any.data(), c4_CellTest::kOr);
      for (int k = 0; k < n; ++k)
        pass[(size_t)k] = first ? any[(size_t)k] : pass[(size_t)k] & any[(size_t)k];
      first = false;
    }
    // No condition at all: every row.
    if (first) std::fill(pass.begin(), pass.begin() + n, 1);
    // The whole run is walked; only the matches wanted are kept.
    int* rows = found.data();
    m = MatchingRows(pass.data(), n, base, rows);
    sink.Add(rows, m < wanted ? m : wanted);
  }
  ReleasePrepared();
  if (_matchError) {
    Tcl_RestoreInterpState(_interp, saved);
  } else {
    Tcl_DiscardInterpState(saved);
  }
}

c4_View TclSelector::IndexView(const std::vector<int>& rows) const {
  c4_IntProp index("index");
  c4_View view(index);
  view.SetSize((int)rows.size());
  // A new view that nothing follows yet: its column takes the numbers
  // directly.
  c4_Handler& column = view.Sequence()->NthHandler(0);
  for (size_t i = 0; i < rows.size(); ++i) {
    int32_t row = rows[i];
    column.SetValue((int)i, c4_Bytes(&row, sizeof row));
  }
  return view;
}

Tcl_Obj* TclSelector::MatchesAsList() {
  if (!Sorting()) {
    ListSink sink;
    Scan(sink);
    return sink.list;
  }
  std::vector<int> rows = Scan();
  Tcl_Obj* list = Tcl_NewObj();
  if (rows.empty()) return list;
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
