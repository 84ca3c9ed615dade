// The aside log: recording a storage's commits in a second storage, and
// laying them over the datafile again when columns load.

#include "engine/aside.h"

#include <cstring>
#include <memory>

#include "engine/check.h"
#include "engine/column.h"
#include "engine/field.h"
#include "engine/handler.h"
#include "engine/persist.h"

namespace {

const char kLayout[] = "_C[_O:I,_D[_K:I,_R:I,_B:B]]";

// Overwrites a column's bytes with zeros, piece by piece.
void ClearColumn(c4_Column& column) {
  static const uint8_t kZeros[c4_Column::kSegMax] = {0};
  const int32_t size = column.ColSize();
  for (int32_t at = 0; at < size;) {
    int32_t n = size - at;
    if (n > c4_Column::kSegMax) n = c4_Column::kSegMax;
    column.WriteRange(at, c4_Bytes(kZeros, n));
    at += n;
  }
}

}  // namespace

c4_AsideLog::c4_AsideLog(c4_Storage& aside, c4_Persistence& owner)
    : _owner(owner),
      _host(aside.Persist()),
      _storage(aside),
      _recorded(0),
      _rowsAtCommit(0),
      _pC("_C"),
      _pO("_O"),
      _pD("_D"),
      _pK("_K"),
      _pR("_R"),
      _pB("_B") {
  VARNEL_ASSERT(_host != nullptr && _host != &owner);
  _host->_asideFor = &owner;
  Follow();
}

c4_AsideLog::~c4_AsideLog() {
  // Releasing the share below may end the aside storage (committing it when
  // it auto-commits); by then it must no longer point back here.
  if (_host->_asideFor == &_owner) _host->_asideFor = nullptr;
}

void c4_AsideLog::Follow() {
  c4_HandlerSeq* root = _host->Root();
  if (root == nullptr) return;
  if (root != _storage.Sequence()) {
    _storage = c4_Storage(c4_View(root));
    // The aside storage went back to an earlier log: the next commit
    // records its root walk whatever the last one was.
    _owner._rootWalk = c4_Bytes();
  }
  _log = _storage.ViewByDescription(kLayout);
}

namespace {

// The subfield of field with this name (ignoring case), or null.
const c4_Field* SubFieldNamed(const c4_Field& field, const char* name) {
  for (int i = 0; i < field.NumSubFields(); ++i)
    if (c4_String::CompareCaseless(field.SubField(i).Name(), name) == 0) return &field.SubField(i);
  return nullptr;
}

bool HasType(const c4_Field& field, const char* name, char type) {
  const c4_Field* sub = SubFieldNamed(field, name);
  return sub != nullptr && sub->Type() == type;
}

}  // namespace

bool c4_AsideLog::Usable() const {
  std::unique_ptr<c4_Field> log(c4_Field::FromDescription(_log.Description()));
  const c4_Field* edits = SubFieldNamed(*log, "_D");
  return HasType(*log, "_O", 'I') && edits != nullptr && edits->Type() == 'V' &&
         HasType(*edits, "_K", 'I') && HasType(*edits, "_R", 'I') && HasType(*edits, "_B", 'B');
}

void c4_AsideLog::BeginCommit() {
  Follow();
  _rowsAtCommit = _log.GetSize();
}

int c4_AsideLog::NewEntry() {
  const int id = _log.GetSize();
  _log.SetSize(id + 1);
  return id;
}

void c4_AsideLog::AddEdit(int id, int32_t keep, int32_t resize, const c4_Bytes& bytes) {
  c4_View edits = _pD(_log[id]);
  const int n = edits.GetSize();
  edits.SetSize(n + 1);
  _pK(edits[n]) = keep;
  _pR(edits[n]) = resize;
  _pB(edits[n]) = bytes;
}

void c4_AsideLog::RecordColumn(int id, c4_Column& column) {
  VARNEL_ASSERT(HasEntry(id));
  const c4_RowRef entry = _log[id];
  // A column that already refers to this entry keeps the entry's origin.
  if (column.Position() >= 0) _pO(entry) = column.Position();
  c4_View edits = _pD(entry);
  edits.SetSize(0);
  const int32_t size = column.ColSize();
  c4_Bytes buffer;
  const uint8_t* bytes = column.ReadRange(0, size, buffer, false);
  AddEdit(id, 0, 0, c4_Bytes(bytes, size));
  _recorded += size;
}

int32_t c4_AsideLog::OriginOf(int id) {
  if (!HasEntry(id)) return 0;
  const int32_t origin = _pO(_log[id]);
  return origin > 0 ? origin : 0;
}

int32_t c4_AsideLog::ReadFrom(int id) {
  if (!HasEntry(id)) return 0;
  const c4_View edits = _pD(_log[id]);
  // One edit that keeps nothing and resizes nothing replaces every byte.
  if (edits.GetSize() == 1 && _pK(edits[0]) == 0 && _pR(edits[0]) == 0) return 0;
  const int32_t origin = OriginOf(id);
  return origin > 0 && _owner.CheckLocation(origin, 1) ? origin : 0;
}

bool c4_AsideLog::Fits(int id, int32_t size) {
  if (!HasEntry(id) || size < 0) return false;
  const c4_RowRef entry = _log[id];
  // The origin is where the column was when it was recorded; the column may
  // have grown since, so only the position itself must lie in the datafile.
  const int32_t origin = _pO(entry);
  if (origin < 0 || (origin > 0 && !_owner.CheckLocation(origin, 1))) return false;

  // The edits are simulated first: they must stay inside the column, end
  // exactly at its size, and never grow it beyond what the log itself
  // holds, so that replaying them allocates nothing a log could not back.
  const c4_View edits = _pD(entry);
  const int n = edits.GetSize();
  int64_t held = 0;
  for (int i = 0; i < n; ++i) held += _pB(edits[i]).GetSize();
  const int64_t most = (int64_t)size + held;
  int64_t offset = 0, current = size;
  for (int i = 0; i < n; ++i) {
    const int32_t keep = _pK(edits[i]);
    const int32_t resize = _pR(edits[i]);
    const int64_t length = _pB(edits[i]).GetSize();
    if (keep < 0 || length < 0) return false;
    offset += keep;
    if (offset > current) return false;
    if (resize < 0 && offset - (int64_t)resize > current) return false;
    current += resize;
    if (current > most || offset + length > current) return false;
    offset += length;
  }
  return offset == size && current == size;
}

void c4_AsideLog::ApplyTo(int id, c4_Column& column) {
  if (!Fits(id, column.ColSize())) {
    ClearColumn(column);
    _owner.MarkDamaged();
    return;
  }
  const c4_View edits = _pD(_log[id]);
  const int n = edits.GetSize();
  int32_t offset = 0;
  for (int i = 0; i < n; ++i) {
    offset += (int32_t)_pK(edits[i]);
    const int32_t resize = _pR(edits[i]);
    if (resize < 0) column.RemoveRange(offset, -resize);
    if (resize > 0) column.InsertRange(offset, resize, true);
    const c4_Bytes bytes = _pB(edits[i]);
    // Fits measured the same cells; the check only guards the write.
    if ((int64_t)offset + bytes.Size() > column.ColSize()) {
      ClearColumn(column);
      _owner.MarkDamaged();
      return;
    }
    column.WriteRange(offset, bytes);
    offset += bytes.Size();
  }
}

bool c4_AsideLog::LatestRoot(c4_Bytes& bytes) {
  const int n = _log.GetSize();
  if (n == 0 || !Usable()) return false;
  const c4_View edits = _pD(_log[n - 1]);
  if (edits.GetSize() == 0) return false;
  const c4_Bytes walk = _pB(edits[0]);
  bytes = c4_Bytes(walk.Contents(), walk.Size(), true);
  return true;
}

int32_t c4_AsideLog::Record(c4_Column& column) {
  const int32_t position = column.Position();
  const int id = position < 0 && HasEntry(~position) ? ~position : NewEntry();
  RecordColumn(id, column);
  return ~id;
}

void c4_AsideLog::RecordRoot(c4_Column& walk, bool changed) {
  // New entries can take ids that the last root walk already names (after
  // the aside storage rolled back, or rows were taken from the log), so the
  // walk is recorded whenever entries were added: loads take the last one.
  if (changed || _log.GetSize() != _rowsAtCommit) RecordColumn(NewEntry(), walk);
}

int64_t c4_AsideLog::Bytes() const { return (int64_t)_host->DataEnd() + _recorded; }
