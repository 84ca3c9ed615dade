// A strategy over memory that can lose power: test helper for commit and
// crash tests.
//
// It keeps two images of the medium: `written` is what the operating
// system holds (it survives a killed process), `durable` is what reached
// the disk at the last Sync (it survives a power loss). Writes not yet
// synced are also kept as a list, so a test can rebuild any mix of them.
// After `SetBudget(k)` the k-th write or sync is the last one performed:
// everything after it is silently dropped, as if the machine had stopped.
// A power loss may also keep the size a write gave the medium but not its
// bytes (file systems may persist the size of an append before its data):
// such a write leaves zero bytes. A disk writes whole sectors: a power loss
// in the middle of a write that spans sectors may keep some of them and
// lose the others (a torn write).
// The image served as memory map is a private copy that, like a shared map,
// shows writes inside its range and changes size only on Remap().

#ifndef DOVRAN_TESTS_FAULT_STRATEGY_H
#define DOVRAN_TESTS_FAULT_STRATEGY_H

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "engine/strategy.h"

class FaultStrategy : public c4_Strategy {
 public:
  struct Write {
    int64_t at;
    std::vector<uint8_t> bytes;
  };

  explicit FaultStrategy(std::vector<uint8_t> image = {}, bool mapped = true)
      : written(image), durable(image), _mapped(mapped) {
    Remap();
  }
  ~FaultStrategy() override {
    _mapStart = nullptr;
    _mapLength = 0;
  }

  bool IsBacked() const override { return true; }

  int ReadAt(int32_t position, void* buffer, int length) override {
    const int64_t at = (int64_t)_dataOffset + position - base;
    if (at < 0 || length < 0) return -1;
    int64_t n = (int64_t)written.size() - at;
    if (n > length) n = length;
    if (n <= 0) return 0;
    memcpy(buffer, written.data() + at, (size_t)n);
    bytesRead += n;
    ++reads;
    return (int)n;
  }

  void WriteAt(int32_t position, const void* buffer, int length) override {
    if (!Step()) return;
    const int64_t at = (int64_t)_dataOffset + position - base;
    if (at < 0 || length < 0) {
      ++_failure;
      return;
    }
    if (failWrites || (failAfter >= 0 && writes >= failAfter)) {
      ++_failure;
      return;
    }
    // Under a file-size limit the system writes what fits below it and
    // fails only the rest (as it does under a full disk).
    const bool cut = sizeLimit >= 0 && at + length > sizeLimit;
    if (cut) {
      if (at < sizeLimit) Apply(at, (const uint8_t*)buffer, (int)(sizeLimit - at));
      ++_failure;
      return;
    }
    Apply(at, (const uint8_t*)buffer, length);
  }

  void Sync(int32_t newSize) override {
    if (!Step()) return;
    if (failSyncAfter >= 0 && syncs >= failSyncAfter) {
      ++_failure;
      return;
    }
    ++syncs;
    durable = written;
    pending.clear();
    if (newSize > 0) Remap();
  }

  void Remap() override {
    _mapStart = nullptr;
    _mapLength = 0;
    if (!_mapped || base != 0) return;
    _image = written;
    _image.push_back(0);  // a non-null map even for an empty medium
    if ((int64_t)written.size() > _dataOffset && !written.empty()) {
      _mapStart = _image.data() + _dataOffset;
      _mapLength = (int32_t)written.size() - _dataOffset;
    }
  }

  int32_t StoreSize() override {
    if (reportedSize >= 0) return (int32_t)reportedSize;
    return (int32_t)(base + (int64_t)written.size());
  }

  // The k-th write or sync from now on is the last one performed.
  void SetBudget(int64_t k) { _budget = k; }
  bool Crashed() const { return _budget == 0 && _dropped > 0; }
  int64_t Operations() const { return writes + syncs; }

  // What a disk would hold after losing power now with only some of the
  // unsynced writes applied (in any order; each is kept whole or lost).
  // With zeroFill a lost write that extended the medium still leaves it
  // that long, with zero bytes where the write would have been.
  std::vector<uint8_t> DurableWith(std::mt19937& rng, bool zeroFill = false) const {
    std::vector<uint8_t> image = durable;
    std::vector<size_t> order(pending.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::shuffle(order.begin(), order.end(), rng);
    const size_t size = ZeroFilled().size();
    for (size_t i : order) {
      if (rng() & 1) continue;
      const Write& w = pending[i];
      if ((size_t)w.at + w.bytes.size() > image.size()) image.resize((size_t)w.at + w.bytes.size());
      memcpy(image.data() + w.at, w.bytes.data(), w.bytes.size());
    }
    if (zeroFill && image.size() < size) image.resize(size);
    return image;
  }

  // What a disk would hold after losing power in the middle of unsynced
  // write `index` (the others lost): only its sectors before the first
  // sector boundary it crosses (first) or only those after it (!first).
  // Empty when that write lies within one sector.
  std::vector<uint8_t> Torn(size_t index, bool first) const {
    if (index >= pending.size()) return {};
    const Write& w = pending[index];
    const int64_t start = base + w.at;
    const int64_t boundary = (start / kSector + 1) * kSector;
    const int64_t n = (int64_t)w.bytes.size();
    if (start + n <= boundary) return {};
    std::vector<uint8_t> image = durable;
    const int64_t from = first ? 0 : boundary - start;
    const int64_t to = first ? boundary - start : n;
    if ((size_t)(w.at + to) > image.size()) image.resize((size_t)(w.at + to));
    memcpy(image.data() + w.at + from, w.bytes.data() + from, (size_t)(to - from));
    return image;
  }

  // What a disk would hold after losing power now when every unsynced
  // write kept the size it gave the medium and none of its bytes.
  std::vector<uint8_t> ZeroFilled() const {
    std::vector<uint8_t> image = durable;
    for (const Write& w : pending)
      if ((size_t)w.at + w.bytes.size() > image.size()) image.resize((size_t)w.at + w.bytes.size());
    return image;
  }

  std::vector<uint8_t> written;
  std::vector<uint8_t> durable;
  std::vector<Write> pending;
  // The medium's size as reported, when set (nothing is stored beyond the
  // image).
  int64_t reportedSize = -1;
  // The image holds the medium from this absolute position on; reads
  // below it see nothing. Such a medium is never mapped.
  int64_t base = 0;
  // Writes fail (and count as failures) while set, or from the given
  // number of writes on, or when they would take the medium past
  // sizeLimit (as under a file-size limit); syncs fail from the given
  // number of syncs on (nothing more reaches the disk).
  bool failWrites = false;
  int64_t failAfter = -1;
  int64_t sizeLimit = -1;
  int64_t failSyncAfter = -1;
  int64_t bytesWritten = 0;
  int64_t bytesRead = 0;
  int64_t writes = 0;
  int64_t syncs = 0;
  int64_t reads = 0;

  static const int64_t kSector = 512;

 private:
  void Apply(int64_t at, const uint8_t* src, int length) {
    if ((size_t)(at + length) > written.size()) written.resize((size_t)(at + length));
    memcpy(written.data() + at, src, (size_t)length);
    for (int i = 0; i < length; ++i)
      if ((size_t)(at + i) < _image.size()) _image[(size_t)(at + i)] = src[i];
    pending.push_back({at, std::vector<uint8_t>(src, src + length)});
    bytesWritten += length;
    ++writes;
  }

  bool Step() {
    if (_budget == 0) {
      ++_dropped;
      return false;
    }
    if (_budget > 0) --_budget;
    return true;
  }

  bool _mapped;
  std::vector<uint8_t> _image;
  int64_t _budget = -1;
  int64_t _dropped = 0;
};

#endif  // DOVRAN_TESTS_FAULT_STRATEGY_H
