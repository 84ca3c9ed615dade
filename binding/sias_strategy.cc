// SiasStrategy: a bytes cell of one storage as the medium of another.

#include "binding/sias_strategy.h"

#include <climits>
#include <cstring>

namespace vnbind {

SiasStrategy::SiasStrategy(const c4_Storage& storage, const c4_View& view, const c4_Property& memo,
                           int row)
    : _storage(storage), _view(view), _memo(memo.Name()), _row(row), _position(0) {
  BorrowImage();
}

SiasStrategy::~SiasStrategy() {
  // The handles go in member order; the image must not outlive them.
  _view = c4_View();
  _mapStart = nullptr;
  _mapLength = 0;
}

c4_BytesRef SiasStrategy::Cell() const { return _memo(_view[_row]); }

char SiasStrategy::ColumnType() const {
  const int column = _view.FindProperty(_memo.GetId());
  return column < 0 ? 0 : _view.PropertyAt(column).Type();
}

// The engine trusts row numbers, so every access checks first: rows before
// this one may have been removed since the strategy was made.
bool SiasStrategy::RowExists() const { return _row >= 0 && _row < _view.GetSize(); }

bool SiasStrategy::CellReadable() const { return RowExists() && ColumnType() != 'V'; }

bool SiasStrategy::CellWritable() const {
  const char type = ColumnType();
  return RowExists() && (type == 'B' || type == 'S');
}

int32_t SiasStrategy::CellSize() const {
  if (!CellReadable()) return 0;
  const int size = Cell().GetSize();
  return size > 0 ? size : 0;
}

int32_t SiasStrategy::StoreSize() { return CellSize(); }

void SiasStrategy::BorrowImage() {
  _mapStart = nullptr;
  _mapLength = 0;
  if (!CellReadable()) return;
  const c4_Strategy& outer = _storage.Strategy();
  if (outer._mapStart == nullptr || outer._mapLength <= 0) return;
  const int size = Cell().GetSize();
  if (size <= 0) return;

  const c4_Bytes whole = Cell().Access(0, size, true);
  const uintptr_t at = (uintptr_t)whole.Contents();
  const uintptr_t start = (uintptr_t)outer._mapStart;
  const uintptr_t limit = start + (uintptr_t)outer._mapLength;
  if (whole.Size() == size && at >= start && at < limit && (uintptr_t)size <= limit - at) {
    _mapStart = whole.Contents();
    _mapLength = size;
  }
}

void SiasStrategy::Remap() {
  _mapStart = nullptr;
  _mapLength = 0;
}

int SiasStrategy::ReadAt(int32_t position, void* buffer, int length) {
  if (position != -1) {
    const int64_t at = (int64_t)_dataOffset + position;
    if (position < 0 || at > INT32_MAX) return -1;
    _position = (int32_t)at;
  }
  if (length <= 0 || !CellReadable()) return 0;

  const c4_BytesRef cell = Cell();
  uint8_t* out = static_cast<uint8_t*>(buffer);
  int got = 0;
  while (got < length) {
    const int64_t at = (int64_t)_position + got;
    if (at > INT32_MAX) break;
    // Without a forced copy each piece is the next contiguous stretch of
    // the value, straight from the outer map where the value lies there.
    const c4_Bytes piece = cell.Access((int)at, length - got, true);
    int n = piece.Size();
    if (n <= 0) break;
    if (n > length - got) n = length - got;
    std::memcpy(out + got, piece.Contents(), (size_t)n);
    got += n;
  }
  _position += got;
  return got;
}

void SiasStrategy::WriteAt(int32_t position, const void* buffer, int length) {
  if (position != -1) {
    const int64_t at = (int64_t)_dataOffset + position;
    if (position < 0 || at > INT32_MAX) {
      ++_failure;
      return;
    }
    _position = (int32_t)at;
  }
  if (length < 0 || (length > 0 && buffer == nullptr) || !CellWritable()) {
    ++_failure;
    return;
  }
  // Writing nothing changes nothing, also past the end (as with files).
  if (length == 0) return;
  if ((int64_t)_position + length > INT32_MAX ||
      !Cell().Modify(c4_Bytes(buffer, length), _position, 0)) {
    ++_failure;
    return;
  }
  _position += length;
}

void SiasStrategy::Sync(int32_t newSize) {
  if (newSize <= 0) return;
  // newSize is a datafile size; the value also holds what precedes it.
  const int64_t size = (int64_t)_dataOffset + newSize;
  if (size > INT32_MAX || !CellWritable() || !Cell().Modify(c4_Bytes(), (int)size, 0)) {
    ++_failure;
    return;
  }
  // A storage carried in the cell lets go of the image before a commit
  // syncs with a size, so the image can be taken afresh here.
  BorrowImage();
}

bool SiasStrategy::Truncate() {
  if (!CellWritable()) return false;
  Cell().SetData(c4_Bytes());
  Remap();
  _position = 0;
  return true;
}

}  // namespace vnbind
