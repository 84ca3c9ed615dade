// Test support for datafiles: a canonical text of a whole storage (every
// property and every cell, subviews included), temporary files, and a
// memory stream.

#ifndef DOVRAN_TESTS_PERSIST_SUPPORT_H
#define DOVRAN_TESTS_PERSIST_SUPPORT_H

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/storage.h"
#include "engine/strategy.h"
#include "engine/view.h"

typedef std::vector<uint8_t> Bytes;

// A numeric cell of type T as text, printed as Shown; 0 unless the value
// has exactly T's size.
template <typename T, typename Shown>
std::string NumberText(const uint8_t* p, int n, const char* format) {
  T v = 0;
  if (n == (int)sizeof v) memcpy(&v, p, sizeof v);
  char buf[64];
  snprintf(buf, sizeof buf, format, (Shown)v);
  return buf;
}

// Every cell of a view, by type, recursively. Byte values are shown by
// length and a checksum, so large memos stay short.
inline std::string DumpView(const c4_View& view, int depth = 0) {
  std::string out;
  const char* description = view.Description();
  out += "{";
  out += description != nullptr ? description : "-";
  out += "}";
  if (depth > 50) return out + "...";
  char buf[64];
  for (int r = 0; r < view.GetSize(); ++r) {
    out += "\n";
    out.append((size_t)depth * 2, ' ');
    for (int c = 0; c < view.NumProperties(); ++c) {
      const c4_Property& prop = view.PropertyAt(c);
      c4_Bytes value;
      view.GetCellAt(r, c, value);
      const uint8_t* p = value.Contents();
      const int n = value.Size();
      out += prop.Name();
      out += "=";
      switch (prop.Type()) {
        case 'I':
          out += NumberText<int32_t, int>(p, n, "%d");
          break;
        case 'L':
          out += NumberText<int64_t, long long>(p, n, "%lld");
          break;
        case 'F':
          out += NumberText<float, double>(p, n, "%.9g");
          break;
        case 'D':
          out += NumberText<double, double>(p, n, "%.17g");
          break;
        case 'S':
          out += "'";
          out.append((const char*)p, n > 0 && p[n - 1] == 0 ? (size_t)n - 1 : (size_t)n);
          out += "'";
          break;
        case 'V': {
          c4_Sequence* seq = nullptr;
          if (n == (int)sizeof seq) memcpy(&seq, p, sizeof seq);
          out += seq != nullptr ? DumpView(c4_View(seq), depth + 1) : std::string("{}");
          break;
        }
        default: {
          uint32_t sum = 0;
          for (int i = 0; i < n; ++i) sum = sum * 31 + p[i];
          snprintf(buf, sizeof buf, "#%d/%08x", n, sum);
          out += buf;
        }
      }
      out += " ";
    }
  }
  return out;
}

// A file name in the current directory that is removed again.
struct TempPath {
  std::string path;
  explicit TempPath(const char* tag) {
    char name[256];
    snprintf(name, sizeof name, "%s-%d.db", tag, (int)getpid());
    path = name;
    unlink(name);
  }
  ~TempPath() { unlink(path.c_str()); }
  const char* c_str() const { return path.c_str(); }
};

inline Bytes ReadFileBytes(const std::string& path) {
  Bytes b;
  FILE* f = fopen(path.c_str(), "rb");
  if (f == nullptr) return b;
  uint8_t buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) b.insert(b.end(), buf, buf + n);
  fclose(f);
  return b;
}

inline void WriteFileBytes(const std::string& path, const Bytes& b) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!b.empty()) fwrite(b.data(), 1, b.size(), f);
  fclose(f);
}

// A stream over memory; reads what was written (or given), and can refuse
// writes beyond a limit.
class MemStream : public c4_Stream {
 public:
  explicit MemStream(Bytes in = {}, long limit = -1) : data(std::move(in)), _limit(limit) {}
  int ReadBlock(void* buffer, int length) override {
    long n = (long)data.size() - pos;
    if (n > length) n = length;
    if (n <= 0) return 0;
    memcpy(buffer, data.data() + pos, (size_t)n);
    pos += n;
    return (int)n;
  }
  bool WriteBlock(const void* buffer, int length) override {
    if (_limit >= 0 && (long)data.size() + length > _limit) return false;
    data.insert(data.end(), (const uint8_t*)buffer, (const uint8_t*)buffer + length);
    return true;
  }
  Bytes data;
  long pos = 0;

 private:
  long _limit;
};

inline uint32_t Big32(const Bytes& b, size_t at) {
  return ((uint32_t)b[at] << 24) | ((uint32_t)b[at + 1] << 16) | ((uint32_t)b[at + 2] << 8) |
         b[at + 3];
}

#endif  // DOVRAN_TESTS_PERSIST_SUPPORT_H
