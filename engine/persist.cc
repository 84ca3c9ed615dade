// The persistence manager: construction and the services that columns use.
// Loading, committing and streams are in datafile.cc.

#include "engine/persist.h"

#include <cstdlib>

#include "engine/strategy.h"

namespace {

const int kHeaderSize = 8;  // the header mark at datafile position 0

}  // namespace

c4_Persistence::c4_Persistence(c4_Strategy& strategy, bool owned, int mode)
    : _space(nullptr),
      _strategy(strategy),
      _root(nullptr),
      _aside(nullptr),
      _autoCommit(false),
      _mode(mode),
      _owned(owned),
      _legacyBuffer(nullptr),
      _legacyCursor(nullptr),
      _legacyLimit(nullptr),
      _legacySeek(-1),
      _dataEnd(0),
      _columnEnd(0),
      _damaged(false),
      _rowsAdmitted(0) {
  if (_mode == 1) {
    _space = new c4_Allocator;
    _space->Reset(1);
  }
}

void c4_Persistence::MarkSpaceUsed(int32_t position, int32_t length) {
  if (_space != nullptr) _space->MarkUsed(position, length);
}

int32_t c4_Persistence::AsideOrigin(int32_t) const {
  // Positions below 0 refer to aside log entries; without a log there is no
  // origin to read from.
  return 0;
}

void c4_Persistence::ApplyAsideEdits(int32_t, c4_Column&) {}

bool c4_Persistence::CheckLocation(int32_t position, int32_t length) {
  if (length == 0) return true;
  // Without a datafile (a column that lives in memory, or an aside
  // reference) there is nothing to check against.
  if (position < 0) return length > 0;
  const int64_t end = (int64_t)position + length;
  const bool inside = length > 0 && position >= kHeaderSize &&
                      end <= (int64_t)_columnEnd;
  if (!inside) _damaged = true;
  return inside;
}

bool c4_Persistence::AdmitRows(int32_t rows) {
  if (rows <= 0) return true;
  const int64_t budget = kRowSlack + 8 * (int64_t)(_dataEnd > 0 ? _dataEnd : 0);
  if (_rowsAdmitted + rows > budget) {
    _damaged = true;
    return false;
  }
  _rowsAdmitted += rows;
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

c4_Storage* c4_Persistence::AsideStorage() const { return nullptr; }

c4_Persistence::~c4_Persistence() {
  // The root lets go of its columns (and tells this manager it is going
  // away) before it destroys the manager, so no column still points into
  // the strategy's image here.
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

