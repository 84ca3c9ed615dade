// The limit the script-level selections are measured against: a plain C++
// loop over the same column, laid out as a datafile holds it (32-bit
// integers back to back; texts back to back with their NULs, found through
// an array of offsets), collecting the numbers of the matching rows. The
// rows are those of bench/workloads/common.tcl: row i holds the integer
// (i * 7919) % 1000000 and the text t%09d of (i * 9973) % 1000000000, and
// the selections ask for what the workloads ask for.
//
//     scan_limit rows
//
// prints one line per selection: its workload name, the median time of
// seven runs in microseconds, and the number and the sum of the rows found
// (which the workloads' own checks give too).

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Found {
  long long count = 0;
  long long sum = 0;
};

Found Summary(const std::vector<int>& rows) {
  Found f;
  for (int r : rows) {
    ++f.count;
    f.sum += r;
  }
  return f;
}

template <typename Loop>
void Measure(const char* name, Loop loop) {
  std::vector<double> times;
  Found found;
  for (int run = 0; run < 7; ++run) {
    auto start = std::chrono::steady_clock::now();
    std::vector<int> rows = loop();
    auto end = std::chrono::steady_clock::now();
    times.push_back(std::chrono::duration<double, std::micro>(end - start).count());
    found = Summary(rows);
  }
  std::sort(times.begin(), times.end());
  printf("%s %.0f %lld %lld\n", name, times[times.size() / 2], found.count, found.sum);
}

std::string TextOf(long long i) {
  char buffer[32];
  snprintf(buffer, sizeof buffer, "t%09lld", (i * 9973) % 1000000000);
  return buffer;
}

unsigned char Lower(unsigned char c) { return c >= 'A' && c <= 'Z' ? (unsigned char)(c + 32) : c; }

}  // namespace

int main(int argc, char** argv) {
  long rows = argc > 1 ? strtol(argv[1], nullptr, 10) : 0;
  if (argc != 2 || rows < 1 || rows > 10000000) {
    fprintf(stderr, "usage: scan_limit rows (1 to 10000000)\n");
    return 2;
  }
  std::vector<int32_t> numbers((size_t)rows);
  std::vector<char> texts;
  std::vector<int32_t> offsets((size_t)rows + 1, 0);
  for (long i = 0; i < rows; ++i) {
    numbers[(size_t)i] = (int32_t)((i * 7919) % 1000000);
    std::string t = TextOf(i);
    texts.insert(texts.end(), t.begin(), t.end());
    texts.push_back(0);
    offsets[(size_t)i + 1] = (int32_t)texts.size();
  }

  const int32_t low = 200000, high = 299999;
  Measure("select-range", [&] {
    std::vector<int> found;
    for (long i = 0; i < rows; ++i) {
      int32_t v = numbers[(size_t)i];
      if (v >= low && v <= high) found.push_back((int)i);
    }
    return found;
  });

  const std::string key = TextOf(rows / 2);
  Measure("select-exact", [&] {
    std::vector<int> found;
    for (long i = 0; i < rows; ++i) {
      const char* p = texts.data() + offsets[(size_t)i];
      size_t n = (size_t)(offsets[(size_t)i + 1] - offsets[(size_t)i] - 1);
      if (n == key.size() && memcmp(p, key.data(), n) == 0) found.push_back((int)i);
    }
    return found;
  });

  std::string upper = key;
  for (char& c : upper) c = (char)(c >= 'a' && c <= 'z' ? c - 32 : c);
  Measure("select-nocase", [&] {
    std::vector<int> found;
    for (long i = 0; i < rows; ++i) {
      const char* p = texts.data() + offsets[(size_t)i];
      size_t n = (size_t)(offsets[(size_t)i + 1] - offsets[(size_t)i] - 1);
      if (n != upper.size()) continue;
      size_t k = 0;
      while (k < n && Lower((unsigned char)p[k]) == Lower((unsigned char)upper[k])) ++k;
      if (k == n) found.push_back((int)i);
    }
    return found;
  });
  return 0;
}
