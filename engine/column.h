// Column storage of the Varnel engine.

#ifndef VARNEL_ENGINE_COLUMN_H
#define VARNEL_ENGINE_COLUMN_H

#include <cstdint>

#include "engine/values.h"

// A bounded read position in a structure walk. Every number and byte run is
// read through one of these, so a damaged walk can never make a loader read
// past the bytes it was given: a read that would cross `end` leaves `pos`
// at `end` and sets `damaged`, and the loader treats the datafile as damaged.
struct c4_WalkCursor {
  const uint8_t* pos;
  const uint8_t* end;
  bool damaged;

  c4_WalkCursor(const uint8_t* from, const uint8_t* to) : pos(from), end(to), damaged(false) {}
  bool AtEnd() const { return pos >= end; }
};

#endif  // VARNEL_ENGINE_COLUMN_H
