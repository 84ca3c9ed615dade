// The persistence manager: construction and the services that columns use.
// Loading, committing and streams are in datafile.cc.

#include "engine/persist.h"

#include <cstdlib>

#include "engine/aside.h"
#include "engine/check.h"
#include "engine/strategy.h"

namespace {

const int kHeaderSize = 8;  // the header mark at datafile position 0
const int kTailSize = 16;   // skip mark and commit mark at the end

}  // namespace

c4_Persistence::c4_Persistence(c4_Strategy& strategy, bool owned, int mode)
    : _space(nullptr),
      _strategy(strategy),
      _root(nullptr),
      _aside(nullptr),
      _asideFor(nullptr),
      _autoCommit(false),
      _mode(static_cast<c4_StorageMode>(mode)),
      _owned(owned),
      _legacyBuffer(nullptr),
      _legacyCursor(nullptr),
      _legacyLimit(nullptr),
      _legacySeek(-1),
      _dataEnd(0),
      _columnEnd(0),
      _scratchEnd(0),
      _damaged(false),
      _rowsAdmitted(0),
      _subviewsAdmitted(0),
      _bytesAdmitted(0),
      _committing(false) {
  VARNEL_ASSERT(mode >= kModeReadOnly && mode <= kModeExtend);
  if (_mode == kModeReadWrite) {
    _space = new c4_Allocator;
    _space->Reset(1);
  }
}

void c4_Persistence::MarkSpaceUsed(int32_t position, int32_t length) {
  VARNEL_ASSERT(!_committing);
  if (_space != nullptr) _space->MarkUsed(position, length);
}

int32_t c4_Persistence::AsideOrigin(int32_t id) const {
  return _aside != nullptr ? _aside->ReadFrom(id) : 0;
}

void c4_Persistence::ApplyAsideEdits(int32_t id, c4_Column& column) {
  if (_aside != nullptr) {
    _aside->ApplyTo(id, column);
  } else {
    // The log went (a full rollback) while a column of the old root still
    // referred to it: there is nothing to lay over the zeros.
    _damaged = true;
  }
}

bool c4_Persistence::CheckLocation(int32_t position, int32_t length) {
  if (length == 0) return true;
  if (position < 0) {
    // An aside reference: only an attached log can resolve it.
    const bool fits = length > 0 && _aside != nullptr && _aside->Fits(~position, length);
    if (!fits) _damaged = true;
    return fits;
  }
  const int64_t end = (int64_t)position + length;
  const bool inside = length > 0 && position >= kHeaderSize && end <= (int64_t)_columnEnd;
  if (!inside) _damaged = true;
  return inside;
}

bool c4_Persistence::AdmitLocation(int32_t position, int32_t length) {
  if (!CheckLocation(position, length)) return false;
  if (length <= 0) return true;
  if (_bytesAdmitted + length > 2 * StoredBytes()) {
    _damaged = true;
    return false;
  }
  _bytesAdmitted += length;
  return true;
}

bool c4_Persistence::ValidateSpace(bool exact) const {
  if (_space == nullptr) return true;
  // An older-style datafile's load marks the whole medium used, and records
  // no tail marks.
  if (!exact || _dataEnd <= 0 || _strategy._rootLen < 0)
    return _space->Validate(_dataEnd > 0 ? kHeaderSize : 1, c4_Allocator::kMaxPos);
  VARNEL_ASSERT(_space->UsedLimit() <= _dataEnd);
  return _space->Validate(kHeaderSize, _dataEnd - kTailSize);
}

int64_t c4_Persistence::StoredBytes() const {
  const int64_t own = _dataEnd > 0 ? _dataEnd : 0;
  return own + (_aside != nullptr ? _aside->Bytes() : 0);
}

bool c4_Persistence::AdmitRows(int32_t rows) {
  if (rows <= 0) return true;
  const int64_t budget = kRowSlack + 8 * StoredBytes();
  if (_rowsAdmitted + rows > budget) {
    _damaged = true;
    return false;
  }
  _rowsAdmitted += rows;
  return true;
}

bool c4_Persistence::AdmitSubviews(int64_t cells) {
  if (cells <= 0) return true;
  if (_subviewsAdmitted + cells > StoredBytes()) {
    _damaged = true;
    return false;
  }
  _subviewsAdmitted += cells;
  return true;
}

int c4_Persistence::FreeSpace(int32_t* bytes) const {
  if (_space == nullptr) return -1;
  return _space->FreeSummary(bytes);
}

bool c4_Persistence::AutoCommit(bool flag) {
  const bool previous = _autoCommit;
  _autoCommit = flag;
  return previous;
}

c4_Storage* c4_Persistence::AsideStorage() const {
  return _aside != nullptr ? &_aside->Storage() : nullptr;
}

c4_Persistence::~c4_Persistence() {
  // A storage holding another's log is kept alive by that log.
  VARNEL_ASSERT(_asideFor == nullptr);
  // The root lets go of its columns (and tells this manager it is going
  // away) before it destroys the manager, so no column still points into
  // the strategy's image here. The log's share of the aside storage goes
  // first: ending that storage may commit it.
  delete _aside;
  _aside = nullptr;
  if (_owned) delete &_strategy;
  delete _space;
  EndLegacy();
}

void c4_Persistence::EndLegacy() {
  free(_legacyBuffer);
  _legacyBuffer = nullptr;
  _legacyCursor = _legacyLimit = nullptr;
  _legacySeek = -1;
}
