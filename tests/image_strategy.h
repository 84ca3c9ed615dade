// A datafile held in memory, for format tests: positioned reads and writes
// on a byte vector, and (when mapped) a read-only image of it that, like a
// file map, is replaced only by Remap().

#ifndef DOVRAN_TESTS_IMAGE_STRATEGY_H
#define DOVRAN_TESTS_IMAGE_STRATEGY_H

#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/strategy.h"

class ImageStrategy : public c4_Strategy {
 public:
  explicit ImageStrategy(std::vector<uint8_t> bytes = {}, bool mapped = true)
      : data(std::move(bytes)), _mapped(mapped) {
    Remap();
  }
  ~ImageStrategy() override {
    _mapStart = nullptr;
    _mapLength = 0;
  }

  bool IsBacked() const override { return true; }

  int ReadAt(int32_t position, void* buffer, int length) override {
    int64_t at = (int64_t)_dataOffset + position;
    if (at < 0 || length < 0) return -1;
    int64_t n = (int64_t)data.size() - at;
    if (n > length) n = length;
    if (n <= 0) return 0;
    std::memcpy(buffer, data.data() + at, (size_t)n);
    return (int)n;
  }

  void WriteAt(int32_t position, const void* buffer, int length) override {
    int64_t at = (int64_t)_dataOffset + position;
    if (at < 0 || length < 0) {
      ++_failure;
      return;
    }
    if ((size_t)(at + length) > data.size()) data.resize((size_t)(at + length));
    std::memcpy(data.data() + at, buffer, (size_t)length);
  }

  void Sync(int32_t newSize) override {
    if (newSize > 0) Remap();
  }

  void Remap() override {
    _mapStart = nullptr;
    _mapLength = 0;
    if (!_mapped || (int64_t)data.size() <= _dataOffset) return;
    _image = data;
    _mapStart = _image.data() + _dataOffset;
    _mapLength = (int32_t)data.size() - _dataOffset;
  }

  int32_t StoreSize() override { return (int32_t)data.size(); }

  std::vector<uint8_t> data;

 private:
  bool _mapped;
  std::vector<uint8_t> _image;
};

#endif  // DOVRAN_TESTS_IMAGE_STRATEGY_H
