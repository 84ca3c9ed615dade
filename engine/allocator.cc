// The free-space map of a datafile.
//
// The map is a flat ascending array of range bounds, so finding a position
// is one bisection and the common commit (a few columns rewritten) touches
// a few entries. It is rebuilt from the locations read on every load and by
// every mode-1 commit, so ranges given up to keep it small are only lost
// until then.

#include "engine/check.h"
#include "engine/persist.h"

namespace {

const int kMaxEntries = 7500;   // above this the smallest ranges are dropped
const int kDropGoal = 5000;     // ... until fewer entries than this remain
const int kDropHighShift = 12;  // first threshold: used limit / 4096
const int kDropLowShift = 6;    // last threshold: used limit / 64

}  // namespace

c4_Allocator::c4_Allocator() : _overflow(false) { Reset(1); }

void c4_Allocator::Reset(int32_t first) {
  SetSize(4);
  SetAt(0, 0);
  SetAt(1, 0);
  SetAt(2, first > 0 ? first : kMaxPos);
  SetAt(3, kMaxPos);
  _overflow = false;
}

int c4_Allocator::FindSlot(int32_t position) const {
  int lo = 0;
  int hi = GetSize();
  while (lo < hi) {
    const int mid = lo + (hi - lo) / 2;
    if (GetAt(mid) < position)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

int32_t c4_Allocator::TakeSpace(int32_t length) {
  if (length <= 0) return 0;
  const int n = GetSize();
  for (int i = 2; i + 1 < n; i += 2) {
    const int32_t start = GetAt(i);
    const int32_t end = GetAt(i + 1);
    if ((int64_t)end >= (int64_t)start + length) {
      const bool final = i + 2 >= n;
      if (start + length == end && !final)
        RemoveAt(i, 2);
      else
        SetAt(i, start + length);
      return start;
    }
  }
  // Nothing fits below the 32-bit limit: the image cannot be written.
  _overflow = true;
  return -1;
}

void c4_Allocator::MarkUsed(int32_t position, int32_t length) {
  if (length <= 0) return;
  int64_t from = position;
  int64_t to = (int64_t)position + length;
  if (to > kMaxPos) {
    _overflow = true;
    to = kMaxPos;
  }
  if (from < 1) from = 1;
  if (from >= to) return;

  // Cuts [from, to) out of every free range it touches. A well-formed
  // datafile only ever marks areas inside one free range or inside used
  // space; overlapping locations (a damaged walk) still never leave used
  // bytes marked free.
  int i = FindSlot((int32_t)from);
  if (i & 1) --i;  // inside a free range (or at its end): start with that pair
  if (i < 2) i = 2;
  while (i + 1 < GetSize()) {
    const int32_t start = GetAt(i);
    const int32_t end = GetAt(i + 1);
    if (start >= to) break;
    const bool final = i + 2 >= GetSize();
    if (end <= from) {
      i += 2;
    } else if (start < from && end > to) {
      SetAt(i + 1, (int32_t)from);
      AddFreeRange(i + 2, (int32_t)to, end);
      break;
    } else if (start < from) {
      SetAt(i + 1, (int32_t)from);
      if (final) {
        // Only an area reaching the 32-bit limit gets here: the map must
        // still end with a range up to it.
        InsertAt(i + 2, kMaxPos, 2);
        break;
      }
      i += 2;
    } else if (end > to || final) {
      SetAt(i, (int32_t)to);
      break;
    } else {
      RemoveAt(i, 2);
    }
  }
}

void c4_Allocator::MarkFree(int32_t position, int32_t length) {
  if (position < 1 || length <= 0 || (int64_t)position + length > kMaxPos) return;
  const int32_t end = position + length;
  const int i = FindSlot(end);
  if (i >= GetSize()) return;
  if (GetAt(i) == end)
    SetAt(i, position);
  else if (GetAt(i - 1) == position)
    SetAt(i - 1, end);
  else
    AddFreeRange(i, position, end);
  if (i >= 2 && i < GetSize() && GetAt(i - 1) == GetAt(i)) RemoveAt(i - 1, 2);
}

void c4_Allocator::AddFreeRange(int i, int32_t from, int32_t to) {
  if (i < GetSize() && to >= GetAt(i)) return;
  InsertAt(i, from, 2);
  SetAt(i + 1, to);
  if (GetSize() > kMaxEntries) DropSmallRanges(kDropGoal, kDropHighShift, kDropLowShift);
}

int32_t c4_Allocator::DropSmallRanges(int goal, int highShift, int lowShift) {
  int64_t loss = 0;
  for (int shift = highShift; shift >= lowShift; --shift) {
    const int32_t limit = UsedLimit();
    const int32_t threshold = limit > 0 ? limit >> shift : 0;
    if (threshold == 0) continue;
    const int n = GetSize();
    const int32_t finalStart = GetAt(n - 2);
    const int32_t finalEnd = GetAt(n - 1);
    int kept = 2;
    for (int i = 2; i + 3 < n; i += 2) {
      const int32_t start = GetAt(i);
      const int32_t end = GetAt(i + 1);
      if (end - start > threshold) {
        SetAt(kept++, start);
        SetAt(kept++, end);
      } else {
        loss += end - start;
      }
    }
    SetAt(kept++, finalStart);
    SetAt(kept++, finalEnd);
    SetSize(kept);
    if (GetSize() < goal) break;
  }
  return loss > kMaxPos ? kMaxPos : (int32_t)loss;
}

int32_t c4_Allocator::UsedLimit() const {
  if (_overflow) return -1;
  return GetAt(GetSize() - 2);
}

int c4_Allocator::FreeSummary(int32_t* bytes) const {
  const int n = GetSize();
  if (bytes != nullptr) {
    int64_t total = 0;
    for (int i = 2; i + 3 < n; i += 2) total += GetAt(i + 1) - GetAt(i);
    *bytes = total > kMaxPos ? kMaxPos : (int32_t)total;
  }
  return n / 2 - 2;
}

void c4_Allocator::CopyFrom(const c4_Allocator& other) {
  const int n = other.GetSize();
  SetSize(n);
  for (int i = 0; i < n; ++i) SetAt(i, other.GetAt(i));
  _overflow = other._overflow;
}

bool c4_Allocator::SameAs(const c4_Allocator& other) const {
  const int n = GetSize();
  if (n != other.GetSize() || _overflow != other._overflow) return false;
  for (int i = 0; i < n; ++i)
    if (GetAt(i) != other.GetAt(i)) return false;
  return true;
}

bool c4_Allocator::IsFree(int32_t position, int32_t length) const {
  if (length <= 0) return true;
  if (position < 1) return false;
  // The first entry not below position: a free range starting there (even
  // index), or the end of the free range position lies in (odd index).
  const int i = FindSlot(position);
  if (i >= GetSize()) return false;
  const int64_t end = (int64_t)position + length;
  if ((i & 1) == 0) return GetAt(i) == position && end <= GetAt(i + 1);
  return end <= GetAt(i);
}

bool c4_Allocator::Validate(int32_t first, int32_t end) const {
  const int n = GetSize();
  VARNEL_ASSERT(n >= 4 && (n & 1) == 0);
  VARNEL_ASSERT(GetAt(0) == 0 && GetAt(1) == 0);
  VARNEL_ASSERT(GetAt(n - 2) >= 1 && GetAt(n - 1) == kMaxPos);
  int32_t previous = 0;
  for (int i = 2; i + 3 < n; i += 2) {
    const int32_t start = GetAt(i);
    const int32_t stop = GetAt(i + 1);
    // Adjacent ranges are merged, so a used byte separates any two.
    VARNEL_ASSERT(start > previous && start < stop);
    VARNEL_ASSERT(start >= first && stop <= end);
    previous = stop;
  }
  VARNEL_ASSERT(n == 4 || GetAt(n - 2) > previous);
  return true;
}
