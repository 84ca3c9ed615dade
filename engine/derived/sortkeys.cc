// The initial sort of a sorted view.

#include "engine/derived/sortkeys.h"

#include <algorithm>
#include <cstring>

#include "engine/cellreader.h"
#include "engine/handler.h"

namespace {

// The most the typed values of all columns may take; columns past it are
// compared through their handlers rather than copied.
const size_t kMaxValueBytes = (size_t)512 << 20;

// The most the sort's two arrays of entries may take.
const size_t kMaxEntryBytes = (size_t)256 << 20;

// Prefixes compare as unsigned numbers in the order of their values.
uint64_t IntPrefix(int64_t v) { return (uint64_t)v ^ ((uint64_t)1 << 63); }

uint64_t RealPrefix(double d) {
  if (d == 0) d = 0;  // -0 equals 0
  uint64_t bits;
  memcpy(&bits, &d, sizeof bits);
  return (bits >> 63) != 0 ? ~bits : bits | ((uint64_t)1 << 63);
}

// The first 8 bytes, zero-padded: a shorter value is a prefix of a longer
// one exactly when it compares below it on these bytes or ties on them.
uint64_t TextPrefix(const uint8_t* p, size_t n) {
  uint64_t v = 0;
  for (size_t i = 0; i < 8; ++i) v = (v << 8) | (i < n ? p[i] : 0);
  return v;
}

int Sign(int64_t f) { return f < 0 ? -1 : f > 0 ? 1 : 0; }

}  // namespace

struct c4_SortKeys::Column {
  enum Kind { kInt, kReal, kText, kHandler };

  Kind kind = kHandler;
  bool down = false;
  // The prefix is the whole value: equal prefixes mean equal values.
  bool whole = false;
  bool hasNaN = false;
  std::vector<int64_t> ints;
  std::vector<double> reals;
  std::vector<uint8_t> bytes;     // the texts, back to back
  std::vector<uint32_t> offsets;  // rows + 1 entries into bytes
  // Columns compared through their handler.
  c4_Handler* handler = nullptr;
  const c4_Sequence* context = nullptr;
  c4_Bytes buffer;

  bool HasPrefix() const { return kind == kInt || kind == kText || (kind == kReal && !hasNaN); }

  uint64_t Prefix(int row) const {
    switch (kind) {
      case kInt:
        return IntPrefix(ints[(size_t)row]);
      case kReal:
        return RealPrefix(reals[(size_t)row]);
      case kText:
        return TextPrefix(bytes.data() + offsets[(size_t)row],
                          offsets[(size_t)row + 1] - offsets[(size_t)row]);
      default:
        return 0;
    }
  }
};

template <int N>
struct c4_SortKeys::Entry {
  uint64_t prefix[N];
  int32_t row;
};

template <>
struct c4_SortKeys::Entry<0> {
  int32_t row;
};

c4_SortKeys::c4_SortKeys(c4_Sequence& seq, int rows, const c4_Bytes& down)
    : _seq(seq), _most(0), _first(0), _down0(false), _width(-1) {
  int props = seq.NumHandlers();
  _columns.resize((size_t)props);
  size_t n = rows > 0 ? (size_t)rows : 0;
  size_t budget = kMaxValueBytes;
  for (int k = 0; k < props; ++k) {
    Column& col = _columns[(size_t)k];
    col.down = k < down.Size() && down.Contents()[k] != 0;
    c4_CellReader reader(seq, k);
    char type = reader.Type();
    bool numeric = type == 'I' || type == 'L' || type == 'F' || type == 'D';
    if (numeric && n * 8 > budget) type = 0;
    if (numeric && type != 0) budget -= n * 8;
    switch (type) {
      case 'I':
      case 'L':
        col.kind = Column::kInt;
        col.whole = true;
        col.ints.resize(n);
        reader.Integers(0, (int)n, col.ints.data());
        break;
      case 'F':
      case 'D':
        col.kind = Column::kReal;
        col.reals.resize(n);
        reader.Reals(0, (int)n, col.reals.data());
        for (size_t r = 0; r < n; ++r) col.hasNaN = col.hasNaN || col.reals[r] != col.reals[r];
        col.whole = !col.hasNaN;
        break;
      case 'S':
      case 'B': {
        // At most half of what is left, so that later columns get theirs.
        size_t offsetBytes = 4 * (n + 1);
        if (budget / 2 <= offsetBytes) break;
        size_t room = budget / 2 - offsetBytes;
        col.kind = Column::kText;
        bool fold = reader.Type() == 'S';
        col.offsets.resize(n + 1);
        col.offsets[0] = 0;
        // Read a block of texts at a time; each is copied before the next
        // block's read may reuse what it points into.
        const int kTexts = 512;
        const uint8_t* texts[kTexts];
        int lengths[kTexts];
        for (size_t r = 0; r < n; r += kTexts) {
          int count = (int)std::min(n - r, (size_t)kTexts);
          reader.Texts((int)r, count, texts, lengths);
          size_t at = col.bytes.size(), total = 0;
          for (int i = 0; i < count; ++i) total += (size_t)lengths[i];
          if (at + total > room) {
            col.kind = Column::kHandler;
            break;
          }
          // The first block tells about how long the texts are: room for
          // all of them at that length, so that the block seldom moves.
          if (r == 0) col.bytes.reserve(std::min(room, total / (size_t)count * n * 9 / 8 + 64));
          col.bytes.resize(at + total);
          uint8_t* out = col.bytes.data() + at;
          for (int i = 0; i < count; ++i) {
            size_t length = (size_t)lengths[i];
            if (length > 0) memcpy(out, texts[i], length);
            if (fold)
              for (size_t j = 0; j < length; ++j)
                out[j] = (uint8_t)(out[j] + ((uint8_t)(out[j] - 'A') < 26 ? 32 : 0));
            out += length;
            at += length;
            col.offsets[r + (size_t)i + 1] = (uint32_t)at;
          }
        }
        if (col.kind != Column::kText) {
          std::vector<uint8_t>().swap(col.bytes);
          std::vector<uint32_t>().swap(col.offsets);
        } else {
          budget -= offsetBytes + col.bytes.size();
        }
        break;
      }
      default:
        break;
    }
    if (col.kind == Column::kHandler) {
      col.handler = &reader.Handler();
      col.context = seq.HandlerOwner(k);
    }
  }
  // Prefixes make the entries larger: a very long view sorts with fewer.
  _most = n * (2 * sizeof(Entry<2>)) <= kMaxEntryBytes   ? 2
          : n * (2 * sizeof(Entry<1>)) <= kMaxEntryBytes ? 1
                                                         : 0;
}

c4_SortKeys::~c4_SortKeys() {}

void c4_SortKeys::Sort(int32_t* run, int n, int& width) {
  if (n < 2) return;
  _width = width;
  int64_t low = 0;
  size_t range = 0;
  // Counted into stretches of one first-column value, the entries carry
  // the prefixes of the columns after it.
  _first = Countable(run, n, low, range) ? 1 : 0;
  int props = (int)_columns.size();
  int prefixed = 0;
  while (prefixed < _most && _first + prefixed < props &&
         _columns[(size_t)(_first + prefixed)].HasPrefix())
    ++prefixed;
  _down0 = _first < props && _columns[(size_t)_first].down;
  if (prefixed == 0)
    SortEntries<0>(run, n, low, range);
  else if (prefixed == 1)
    SortEntries<1>(run, n, low, range);
  else
    SortEntries<2>(run, n, low, range);
  width = _width;
}

bool c4_SortKeys::Countable(const int32_t* run, int n, int64_t& low, size_t& range) const {
  if (_columns.empty() || _columns[0].kind != Column::kInt) return false;
  // The order that comes out is the one the merge sort gives only when
  // every comparison is one consistent order; unordered floats and the
  // handlers' comparisons are left to the merge sort itself.
  for (const Column& col : _columns)
    if (col.kind == Column::kHandler || (col.kind == Column::kReal && col.hasNaN)) return false;
  const std::vector<int64_t>& ints = _columns[0].ints;
  int64_t lo = ints[(size_t)run[0]], hi = lo;
  for (int i = 1; i < n; ++i) {
    int64_t v = ints[(size_t)run[i]];
    lo = v < lo ? v : lo;
    hi = v > hi ? v : hi;
  }
  uint64_t span = (uint64_t)hi - (uint64_t)lo;
  if (span >= (uint64_t)n) return false;
  low = lo;
  range = (size_t)span + 1;
  return true;
}

template <int N>
void c4_SortKeys::SortEntries(int32_t* run, int n, int64_t low, size_t range) {
  std::vector<Entry<N>> entries((size_t)n);
  auto fill = [&](Entry<N>& e, int32_t row) {
    e.row = row;
    if constexpr (N > 0)
      for (int k = 0; k < N; ++k) e.prefix[k] = _columns[(size_t)(_first + k)].Prefix(row);
  };
  // Where each stretch of entries begins, and the end.
  std::vector<uint32_t> starts;
  if (_first == 0) {
    for (int i = 0; i < n; ++i) fill(entries[(size_t)i], run[i]);
    starts = {0, (uint32_t)n};
  } else {
    // A first column of few distinct whole numbers: the entries are
    // counted into one stretch per value, in the column's order, and only
    // the stretches are merge sorted, on the columns after the first. The
    // result is the merge sort's: its comparisons are one order, which has
    // one sorted arrangement. So is the decisive width: any correct
    // comparison sort compares each pair of rows that end up next to each
    // other, every other pair is decided no further right than some
    // neighbouring pair between them, and rows next to each other across
    // two stretches are decided by the first column.
    const std::vector<int64_t>& ints = _columns[0].ints;
    bool down = _columns[0].down;
    starts.assign(range + 1, 0);
    for (int i = 0; i < n; ++i) ++starts[(size_t)(ints[(size_t)run[i]] - low) + 1];
    size_t used = 0;
    for (size_t b = 1; b <= range; ++b) used += starts[b] != 0;
    if (down)
      for (size_t b = 0; b < range / 2; ++b) std::swap(starts[b + 1], starts[range - b]);
    for (size_t b = 1; b <= range; ++b) starts[b] += starts[b - 1];
    std::vector<uint32_t> next(starts.begin(), starts.end() - 1);
    for (int i = 0; i < n; ++i) {
      size_t b = (size_t)(ints[(size_t)run[i]] - low);
      if (down) b = range - 1 - b;
      fill(entries[next[b]++], run[i]);
    }
    if (used > 1 && _width < 0) _width = 0;
  }
  std::vector<Entry<N>> scratch;
  for (size_t b = 0; b + 1 < starts.size(); ++b) {
    uint32_t from = starts[b], size = starts[b + 1] - from;
    if (size < 2) continue;
    scratch.assign(entries.begin() + from, entries.begin() + from + size);
    MergeSortRows(entries.data() + from, (int)size, scratch.data());
  }
  for (int i = 0; i < n; ++i) run[i] = entries[(size_t)i].row;
}

// ---------------------------------------------------------------------------
// Comparisons

int c4_SortKeys::CompareColumn(int k, int a, int b) {
  Column& col = _columns[(size_t)k];
  switch (col.kind) {
    case Column::kInt: {
      int64_t x = col.ints[(size_t)a], y = col.ints[(size_t)b];
      return x < y ? -1 : x > y ? 1 : 0;
    }
    case Column::kReal: {
      // Unordered values rank as greater, as the handlers' comparison has it.
      double x = col.reals[(size_t)a], y = col.reals[(size_t)b];
      return x == y ? 0 : x < y ? -1 : 1;
    }
    case Column::kText: {
      size_t xa = col.offsets[(size_t)a], na = col.offsets[(size_t)a + 1] - xa;
      size_t xb = col.offsets[(size_t)b], nb = col.offsets[(size_t)b + 1] - xb;
      size_t m = na < nb ? na : nb;
      int f = m > 0 ? memcmp(col.bytes.data() + xa, col.bytes.data() + xb, m) : 0;
      if (f != 0) return Sign(f);
      return na == nb ? 0 : na < nb ? -1 : 1;
    }
    default:
      return CompareOne(col, a, b);
  }
}

int c4_SortKeys::CompareOne(Column& col, int a, int b) {
  int ma = _seq.IndexIn(a, col.context);
  int mb = _seq.IndexIn(b, col.context);
  if (mb >= 0)
    col.handler->GetValueBytes(mb, col.buffer, true);
  else
    col.handler->DefaultValue(col.buffer);
  if (ma >= 0) return col.handler->Compare(ma, col.buffer);
  c4_Bytes def;
  col.handler->DefaultValue(def);
  return c4_Handler::CompareValues(col.handler->Property().Type(), def, col.buffer);
}

bool c4_SortKeys::Decide(int k, int f) {
  if (_width < k) _width = k;
  return _columns[(size_t)k].down ? f > 0 : f < 0;
}

template <int N>
inline bool c4_SortKeys::RowLess(const Entry<N>& a, const Entry<N>& b) {
  if (a.row == b.row) return false;
  // The columns before _first are equal in the rows compared. Most
  // comparisons end at the first prefix.
  int k = _first;
  if constexpr (N > 0) {
    if (a.prefix[0] != b.prefix[0]) {
      if (_width < _first) _width = _first;
      return (a.prefix[0] < b.prefix[0]) != _down0;
    }
    for (int p = 0; p < N; ++p, ++k) {
      if (a.prefix[p] != b.prefix[p]) return Decide(k, a.prefix[p] < b.prefix[p] ? -1 : 1);
      if (!_columns[(size_t)k].whole) {
        int f = CompareColumn(k, a.row, b.row);
        if (f != 0) return Decide(k, f);
      }
    }
  }
  int props = (int)_columns.size();
  for (; k < props; ++k) {
    int f = CompareColumn(k, a.row, b.row);
    if (f != 0) return Decide(k, f);
  }
  _width = props;
  return a.row < b.row;
}

// ---------------------------------------------------------------------------
// The merge sort

template <int N>
bool c4_SortKeys::TestSwap(Entry<N>& a, Entry<N>& b) {
  if (!RowLess(b, a)) return false;
  Entry<N> t = a;
  a = b;
  b = t;
  return true;
}

// On entry scratch holds the same entries as run; on return run is sorted.
// Runs of 2, 3 and 4 use fixed exchange sequences; longer runs sort both
// halves of scratch (with run as their scratch) and merge them into run.
template <int N>
void c4_SortKeys::MergeSortRows(Entry<N>* run, int n, Entry<N>* scratch) {
  switch (n) {
    case 0:
    case 1:
      break;
    case 2:
      TestSwap(run[0], run[1]);
      break;
    case 3:
      TestSwap(run[0], run[1]);
      if (TestSwap(run[1], run[2])) TestSwap(run[0], run[1]);
      break;
    case 4:
      TestSwap(run[0], run[1]);
      TestSwap(run[2], run[3]);
      TestSwap(run[0], run[2]);
      TestSwap(run[1], run[3]);
      TestSwap(run[1], run[2]);
      break;
    default: {
      int h = n / 2;
      MergeSortRows(scratch, h, run);
      MergeSortRows(scratch + h, n - h, run + h);

      const Entry<N>* left = scratch;
      const Entry<N>* leftEnd = scratch + h;
      const Entry<N>* right = leftEnd;
      const Entry<N>* rightEnd = scratch + n;
      Entry<N>* out = run;
      // Whether a first prefix decided a comparison (RowLess's record of
      // the width, kept out of the loop).
      bool first = false;
      while (left < leftEnd && right < rightEnd) {
        bool fromLeft;
        if constexpr (N > 0) {
          // Most comparisons end at the first prefix.
          uint64_t a = left->prefix[0], b = right->prefix[0];
          if (a != b) {
            fromLeft = (a < b) != _down0;
            first = true;
          } else {
            fromLeft = RowLess(*left, *right);
          }
        } else {
          fromLeft = RowLess(*left, *right);
        }
        // Without a branch on the comparison, which no predictor guesses:
        // the entry taken is chosen by a mask.
        uintptr_t take = (uintptr_t)0 - (uintptr_t)fromLeft;
        *out++ = *(const Entry<N>*)(((uintptr_t)left & take) | ((uintptr_t)right & ~take));
        left += fromLeft;
        right += !fromLeft;
      }
      if (first && _width < _first) _width = _first;
      while (left < leftEnd) *out++ = *left++;
      while (right < rightEnd) *out++ = *right++;
      break;
    }
  }
}
