// Datafile loader fuzz target: any bytes opened as a datafile through a
// buffer strategy, every cell of every view read, then a commit to memory
// and a stream save and load of the result; then the same bytes as the
// aside storage of a fixed datafile (aside_main.h), whose log they hold:
// attached, read, committed into and rolled back. Nothing may crash, hang
// or read outside the input.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/check.h"
#include "engine/storage.h"
#include "engine/strategy.h"
#include "engine/view.h"
#include "tests/fault_strategy.h"
#include "tests/fuzz/aside_main.h"

namespace {

// Rows seen by Touch: a small datafile may validly describe millions of
// empty rows, which a commit or stream save then spells out in memory. That
// is a question of memory, not of safety, so such inputs stop after
// reading.
long gRowsSeen = 0;
const long kRowsToWrite = 1 << 20;

// Reads every cell; subviews recursively (a bounded depth: a recursive
// structure is finite in the datafile but deep).
size_t Touch(const c4_View& view, int depth) {
  size_t sum = 0;
  if (depth > 64) return sum;
  const int rows = view.GetSize();
  gRowsSeen += rows;
  for (int r = 0; r < rows && r < 100000; ++r) {
    for (int c = 0; c < view.NumProperties(); ++c) {
      c4_Bytes value;
      view.GetCellAt(r, c, value);
      if (view.PropertyAt(c).Type() == 'V') {
        c4_Sequence* seq = nullptr;
        if (value.Size() == (int)sizeof seq) memcpy(&seq, value.Contents(), sizeof seq);
        if (seq != nullptr) sum += Touch(c4_View(seq), depth + 1);
      } else {
        for (int i = 0; i < value.Size(); ++i) sum += value.Contents()[i];
      }
    }
  }
  return sum;
}

class MemoryStream : public c4_Stream {
 public:
  int ReadBlock(void* buffer, int length) override {
    size_t n = data.size() - pos;
    if (n > (size_t)length) n = (size_t)length;
    memcpy(buffer, data.data() + pos, n);
    pos += n;
    return (int)n;
  }
  bool WriteBlock(const void* buffer, int length) override {
    data.insert(data.end(), (const uint8_t*)buffer, (const uint8_t*)buffer + length);
    return true;
  }
  std::vector<uint8_t> data;
  size_t pos = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1 << 20)) return 0;

  gRowsSeen = 0;
  // Read-only, through an owned buffer that serves as the image.
  {
    c4_StreamStrategy* buffer = new c4_StreamStrategy((int32_t)size);
    buffer->WriteAt(0, data, (int)size);
    c4_Storage st(*buffer, true, 0);
    Touch(st, 0);
  }

  // Read-write on a medium that keeps its writes: read, change, commit,
  // read the result again, and round-trip it through a stream.
  if (gRowsSeen > kRowsToWrite) return 0;
  FaultStrategy medium(std::vector<uint8_t>(data, data + size));
  {
    c4_Storage st(medium, false, 1);
    Touch(st, 0);
    if (gRowsSeen > kRowsToWrite) return 0;
    c4_View v = st.ViewByDescription("fuzz[n:I,s:S]");
    v.Append(c4_IntProp("n")[(long)size] + c4_StringProp("s")["added"]);
    st.Commit();
  }
  FaultStrategy result(medium.written);
  {
    c4_Storage st(result, false, 0);
    Touch(st, 0);
    MemoryStream out;
    st.SaveToStream(&out);
    c4_Storage loaded;
    if (loaded.LoadFromStream(&out)) Touch(loaded, 0);
  }

  // As an aside storage: the fixed datafile shows whatever the input's log
  // records over it, read-only, and commits into it.
  static const std::vector<uint8_t> fixedMain = AsideFuzzMain();
  gRowsSeen = 0;
  FaultStrategy mainMedium(fixedMain);
  {
    c4_StreamStrategy* asideBuffer = new c4_StreamStrategy((int32_t)size);
    asideBuffer->WriteAt(0, data, (int)size);
    c4_Storage aside(*asideBuffer, true, 0);
    c4_Storage st(mainMedium, false, 0);
    if (st.SetAside(aside)) {
      Touch(st, 0);
      if (gRowsSeen > kRowsToWrite) return 0;
      c4_View c = st.View("c");
      c.Append(c4_IntProp("n")[(long)size]);
      st.Commit();
      st.Rollback();
      Touch(st, 0);
    }
  }
  // Whatever the log holds, the datafile it lies over is never written.
  VARNEL_ASSERT(mainMedium.writes == 0 && mainMedium.written == fixedMain);
  return 0;
}
