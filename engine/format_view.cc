// Subview handler: one nested stored sequence per row, parsed from the
// rows' sub-walks on first use.

#include <cstring>

#include "engine/check.h"
#include "engine/format.h"
#include "engine/persist.h"

namespace {

// More rows than this cannot be held in the per-row array.
const int kMaxRows = INT32_MAX / (int)sizeof(void*) - 1;

}  // namespace

c4_FormatV::c4_FormatV(const c4_Property& prop, c4_HandlerSeq& owner)
    : c4_FormatHandler(prop, owner), _data(owner.Persist()), _inited(false) {}

c4_FormatV::~c4_FormatV() { ForgetAll(); }

c4_HandlerSeq* c4_FormatV::At(int index) const {
  if (index < 0 || index >= _subSeqs.GetSize()) return nullptr;
  return (c4_HandlerSeq*)_subSeqs.GetAt(index);
}

c4_HandlerSeq& c4_FormatV::SubSequence(int index) {
  if (index >= _subSeqs.GetSize()) {
    // One step to the row count: rows are often touched in order.
    int rows = Owner().RowCount();
    _subSeqs.SetSize(index < rows ? rows : index + 1);
  }
  c4_HandlerSeq* seq = At(index);
  if (seq == nullptr) {
    seq = new c4_HandlerSeq(Owner(), this);
    seq->IncRef();
    _subSeqs.SetAt(index, seq);
  }
  return *seq;
}

void c4_FormatV::ForgetSubview(int index) {
  c4_HandlerSeq* seq = At(index);
  if (seq == nullptr) return;
  _subSeqs.SetAt(index, nullptr);
  seq->CutFromParent();
  seq->CutFromStorage(true);
  seq->DecRef();
}

void c4_FormatV::ForgetAll() {
  for (int i = 0; i < _subSeqs.GetSize(); ++i) ForgetSubview(i);
}

int c4_FormatV::Depth() const {
  int depth = 0;
  const c4_HandlerSeq* seq = &Owner();
  while (seq->Parent() != nullptr && seq->Parent() != seq && depth <= c4_HandlerSeq::kMaxNesting) {
    seq = seq->Parent();
    ++depth;
  }
  return depth;
}

// Each row's sub-walk: 0, the row count, then (when above 0) the entries of
// the subview's fields. A damaged sub-walk (or a negative row count) leaves
// that row and the rest without subviews and marks the datafile damaged.
void c4_FormatV::SetUpSubviews() {
  if (_inited) return;
  _inited = true;
  int32_t size = _data.ColSize();
  if (size <= 0) return;
  c4_Bytes bytes;
  const uint8_t* p = _data.ReadRange(0, size, bytes, true);
  c4_WalkCursor walk(p, p + size);
  int rows = _subSeqs.GetSize();
  for (int r = 0; r < rows && !walk.damaged; ++r) {
    c4_WalkCursor ahead = walk;
    c4_Column::DecodeNumber(ahead);
    int32_t count = c4_Column::DecodeNumber(ahead);
    if (ahead.damaged || count < 0) {
      walk.Damage();
      break;
    }
    if (count == 0) {
      walk = ahead;
      continue;
    }
    SubSequence(r).LoadStructure(&walk, false);
  }
  if (walk.damaged && Persist() != nullptr) Persist()->MarkDamaged();
}

void c4_FormatV::DefineLayout(int rows, c4_WalkCursor* walk) {
  if (rows < 0) rows = 0;
  ForgetAll();
  _inited = false;
  if (rows > kMaxRows) {
    if (walk != nullptr) walk->Damage();
    rows = 0;
  }
  if (walk != nullptr && !walk->damaged) {
    // Every row's sub-walk takes at least two bytes (0 0 for no rows), and
    // all of them lie inside the datafile (or an attached aside log). This also holds when the
    // manager refused the location (the column then stays empty and the rows have no subviews), so
    // that a damaged row count cannot make every later pass over the rows arbitrarily long.
    int64_t walked = _data.ReadLocation(*walk);
    int64_t least = 2 * (int64_t)rows;
    if (walked < least || (Persist() != nullptr && Persist()->StoredBytes() < least))
      walk->Damage();
  } else {
    _data.AssignLocation(0, 0);
  }
  if (walk != nullptr && walk->damaged) {
    _data.AssignLocation(0, 0);
    rows = 0;
  }
  // Without sub-walks every row reads as having no subview, and the entries
  // are made as subviews appear.
  _subSeqs.SetSize(0);
  if (_data.ColSize() > 0) _subSeqs.SetSize(rows);
}

void c4_FormatV::DefineOldLayout(char, c4_Persistence* persist) {
  int rows = Owner().RowCount();
  if (rows < 0 || rows > kMaxRows) rows = 0;
  ForgetAll();
  // Entries are made as rows turn out to have subviews: a row count read
  // from a damaged walk costs nothing until numbers back it up.
  _subSeqs.SetSize(0);
  _data.AssignLocation(0, 0);
  _inited = true;
  if (persist == nullptr) return;
  for (int r = 0; r < rows; ++r) {
    int32_t n = persist->ReadLegacyNumber();
    if (persist->IsDamaged() || n < 0) {
      persist->MarkDamaged();
      break;
    }
    if (n == 0) continue;
    if (Depth() >= c4_HandlerSeq::kMaxNesting) {
      persist->MarkDamaged();
      break;
    }
    c4_HandlerSeq& sub = SubSequence(r);
    if (!sub.AdmitLoadedRows(n)) break;
    sub.SetRowCount(n);
    sub.LoadOldStructure();
  }
}

void c4_FormatV::MatchRows() {
  int rows = Owner().RowCount();
  for (int i = rows; i < _subSeqs.GetSize(); ++i) ForgetSubview(i);
  if (_subSeqs.GetSize() != rows) _subSeqs.SetSize(rows);
}

int c4_FormatV::ValueSize(int index) {
  SetUpSubviews();
  c4_HandlerSeq* seq = At(index);
  return seq != nullptr ? seq->RowCount() : 0;
}

const void* c4_FormatV::GetValue(int index, int* length) {
  SetUpSubviews();
  SubSequence(index);
  if (length != nullptr) *length = (int)sizeof(void*);
  return &_subSeqs.ElementAt(index);
}

void c4_FormatV::SetValue(int index, const c4_Bytes& value) {
  SetUpSubviews();
  c4_Sequence* source = nullptr;
  if (value.Size() == (int)sizeof source) std::memcpy(&source, value.Contents(), sizeof source);
  // The bytes of a subview cell are a pointer by contract: whoever sets one
  // must hand over a real sequence, never bytes of some other value.
  VARNEL_ASSERT(source == nullptr || c4_Sequence::IsLive(source));
  if (source != At(index)) ReplaceSubview(index, source);
}

// The copy is made before the old subview goes: the source may be held by
// it (a subview of the subview being replaced).
void c4_FormatV::ReplaceSubview(int index, c4_Sequence* source) {
  c4_HandlerSeq* fresh = nullptr;
  if (source != nullptr) {
    fresh = new c4_HandlerSeq(Owner(), this);
    fresh->IncRef();
    int rows = source->RowCount();
    fresh->Resize(rows);
    for (int c = 0; c < source->NumHandlers(); ++c) {
      const c4_Property& prop = source->NthHandler(c).Property();
      int col = fresh->EnsureColumn(prop);
      if (col < 0) continue;
      c4_Handler& target = fresh->NthHandler(col);
      if (target.Property().Type() != prop.Type()) continue;
      c4_Bytes cell;
      for (int r = 0; r < rows; ++r)
        if (source->GetCell(r, prop.GetId(), cell)) target.SetValue(r, cell);
    }
  }
  ForgetSubview(index);
  if (index >= _subSeqs.GetSize()) _subSeqs.SetSize(index + 1);
  _subSeqs.SetAt(index, fresh);
}

void c4_FormatV::InsertValues(int index, const c4_Bytes&, int count) {
  if (count <= 0 || index < 0) return;
  SetUpSubviews();
  if (index > _subSeqs.GetSize()) _subSeqs.SetSize(index);
  _subSeqs.InsertAt(index, nullptr, count);
  _data.SetBuffer(0);
}

void c4_FormatV::RemoveValues(int index, int count) {
  if (count <= 0 || index < 0) return;
  SetUpSubviews();
  int n = _subSeqs.GetSize() - index;
  if (n > count) n = count;
  if (n > 0) {
    for (int k = 0; k < n; ++k) ForgetSubview(index + k);
    _subSeqs.RemoveAt(index, n);
  }
  _data.SetBuffer(0);
}

void c4_FormatV::SwapByteOrder() {
  SetUpSubviews();
  for (int r = 0; r < Owner().RowCount(); ++r) SubSequence(r).SwapAllByteOrders();
}

bool c4_FormatV::SubviewExists(int index) const {
  const_cast<c4_FormatV*>(this)->SetUpSubviews();
  return At(index) != nullptr;
}

void c4_FormatV::ReleaseColumns() {
  if (_inited) {
    for (int r = 0; r < _subSeqs.GetSize(); ++r) {
      c4_HandlerSeq* seq = At(r);
      if (seq == nullptr) continue;
      seq->ReleaseAllColumns();
      if (seq->RowCount() == 0 && seq->RefCount() == 1) ForgetSubview(r);
    }
  }
  _data.DropSegments();
}

void c4_FormatV::SaveTo(c4_CommitContext& context) {
  SetUpSubviews();
  MatchRows();

  c4_Column walk(nullptr);
  c4_Column* saved = context.SetWalk(&walk);
  for (int r = 0; r < _subSeqs.GetSize(); ++r) {
    c4_HandlerSeq* seq = At(r);
    if (seq != nullptr) {
      context.SaveSequence(*seq, false);
      // An empty subview that nobody else holds is not kept around.
      if (seq->RowCount() == 0 && seq->RefCount() == 1) ForgetSubview(r);
    } else {
      context.StoreNumber(0);
      context.StoreNumber(0);
    }
  }
  context.SetWalk(saved);

  int32_t n = walk.ColSize();
  c4_Bytes fresh;
  const uint8_t* p = walk.ReadRange(0, n, fresh, true);
  bool same = n == _data.ColSize();
  if (same && n > 0) {
    c4_Bytes old;
    same = std::memcmp(p, _data.ReadRange(0, n, old, false), (size_t)n) == 0;
  }
  if (!same) {
    _data.SetBuffer(n);
    _data.WriteRange(0, fresh);
  }
  context.SaveColumn(_data);
}

int c4_FormatV::DoCompare(const c4_Bytes& a, const c4_Bytes& b) {
  return c4_Handler::CompareValues('V', a, b);
}
