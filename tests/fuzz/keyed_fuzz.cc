// Keyed view fuzz target: the input spells a data view of small integer
// keys, a map view of any rows and values, and a list of changes. A hashed
// and an indexed view are made on them (the map taken as a stored map that
// may be damaged in any way), then the changes are made through the views,
// to the data directly and to the map directly, with look-ups in between.
// Nothing may crash, hang or read outside the views, and look-ups name rows
// of the view.

#include <cstddef>
#include <cstdint>

#include "engine/check.h"
#include "engine/derived/hash.h"
#include "engine/derived/ordered.h"
#include "engine/view.h"

namespace {

struct Input {
  const uint8_t* data;
  size_t size;
  size_t pos = 0;
  int Byte() { return pos < size ? data[pos++] : 0; }
  bool More() const { return pos < size; }
  // A value from a few that matter to a map, or a raw one.
  int32_t Value(int rows, int slots) {
    switch (Byte() % 8) {
      case 0:
        return -1;
      case 1:
        return 0;
      case 2:
        return rows;
      case 3:
        return rows - 1;
      case 4:
        return slots;
      case 5:
        return c4_HashViewer::Polynomial(slots);
      case 6:
        return (int32_t)((uint32_t)Byte() << 24 | (uint32_t)Byte() << 16 | (uint32_t)Byte() << 8 |
                         Byte());
      default:
        return Byte() % 16;
    }
  }
};

const c4_IntProp pK("k");
const c4_IntProp pV("v");
const c4_IntProp pH("_H");
const c4_IntProp pR("_R");
const c4_IntProp pI("_I");

void LookUps(const c4_View& view, Input& in) {
  int pos = 0, count = view.GetSize();
  if (view.Sequence()->NarrowSearch(&pK[in.Byte() % 32], pos, count)) {
    VARNEL_ASSERT(pos >= 0 && count >= 0 && pos + count <= view.GetSize());
  }
  int found = view.Find(pK[in.Byte() % 32]);
  VARNEL_ASSERT(found >= -1 && found < view.GetSize());
}

void Change(c4_View& view, c4_View& data, c4_View& map, bool hashed, Input& in) {
  int n = view.GetSize();
  switch (in.Byte() % 7) {
    case 0:
      view.InsertAt(n > 0 ? in.Byte() % (n + 1) : 0, pK[in.Byte() % 32] + pV[in.Byte()]);
      break;
    case 1:
      if (n > 0) view.RemoveAt(in.Byte() % n, 1 + in.Byte() % 3);
      break;
    case 2:
      if (n > 0) pK(view[in.Byte() % n]) = in.Byte() % 32;
      break;
    case 3:
      if (n > 0) view[in.Byte() % n] = pK[in.Byte() % 32] + pV[in.Byte()];
      break;
    case 4:  // the data directly
      if (data.GetSize() > 0 && in.Byte() % 2)
        data.RemoveAt(in.Byte() % data.GetSize());
      else
        data.InsertAt(in.Byte() % (data.GetSize() + 1), pK[in.Byte() % 32]);
      break;
    case 5: {  // the map directly
      int m = map.GetSize();
      if (m > 0 && hashed)
        (in.Byte() % 2 ? pR : pH)(map[in.Byte() % m]) = in.Value(data.GetSize(), m - 1);
      else if (m > 0)
        pI(map[in.Byte() % m]) = in.Value(data.GetSize(), m);
      break;
    }
    default:
      if (map.GetSize() > 0 && in.Byte() % 2)
        map.RemoveAt(in.Byte() % map.GetSize());
      else
        map.InsertAt(in.Byte() % (map.GetSize() + 1), (hashed ? pH : pI)[in.Byte()]);
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  if (size > 4096) return 0;
  Input in{bytes, size};
  for (int kind = 0; kind < 2; ++kind) {
    in.pos = 0;
    c4_View data;
    data.AddColumn(pK);
    data.AddColumn(pV);
    int rows = in.Byte() % 40;
    for (int r = 0; r < rows; ++r) data.Append(pK[in.Byte() % 32] + pV[r]);
    c4_View map;
    map.AddColumn(kind == 0 ? (const c4_Property&)pH : (const c4_Property&)pI);
    int slots = in.Byte() % 70;
    for (int s = 0; s < slots; ++s) {
      c4_StandaloneRow row;
      if (kind == 0) {
        pH(row) = in.Value(rows, slots - 1);
        pR(row) = in.Value(rows, slots - 1);
      } else {
        pI(row) = in.Value(rows, slots);
      }
      map.Append(row);
    }
    c4_View view = kind == 0 ? data.Hash(map) : data.Indexed(map, c4_View(pK), in.Byte() % 2 != 0);
    for (int step = 0; step < 64 && in.More(); ++step) {
      Change(view, data, map, kind == 0, in);
      LookUps(view, in);
    }
  }
  return 0;
}
