// The 8-byte marks of a datafile: the header at its start, the skip and
// commit marks at its end, and the growth head a commit leaves at the end
// it extended. Shared by the end-of-data scan, the commit and the stream
// load.
//
// The layout of each mark is in docs/datafile.md ("Marks").

#ifndef VARNEL_ENGINE_MARKS_H
#define VARNEL_ENGINE_MARKS_H

#include <cstdint>

namespace c4_Marks {

const int kSize = 8;                    // every mark is this long
const uint8_t kTail = 0x80;             // byte 0 of skip and commit marks
const uint8_t kForeignSkipMask = 0xF0;  // byte 0 & mask == kForeignSkip ...
const uint8_t kForeignSkip = 0x90;      // ... is a skip mark of another writer
const uint8_t kHeaderTag = 0x1A;        // byte 2 of a header
const uint8_t kGrowthTag = 0x0A;        // byte 2 of a growth head
const uint8_t kHeaderBadFlag = 0x40;    // byte 3 bit that no header carries
const uint8_t kLegacyFlag = 0x80;       // byte 3 of an older-style header
const int32_t kMaxWalk = 1 << 24;       // root walk lengths stay below this

inline int32_t Get32(const uint8_t* p) {
  return (int32_t)(((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | p[3]);
}

inline int32_t GetLittle32(const uint8_t* p) {
  return (int32_t)(((uint32_t)p[3] << 24) | ((uint32_t)p[2] << 16) | ((uint32_t)p[1] << 8) | p[0]);
}

inline int32_t Count(const uint8_t* m) { return (m[1] << 16) | (m[2] << 8) | m[3]; }

inline bool HostIsLittleEndian() {
  const uint16_t probe = 1;
  return *(const uint8_t*)&probe == 1;
}

// A header or older-style header as the scan accepts it.
inline bool IsHeader(const uint8_t* m) {
  return (m[0] == 'J' || m[0] == 'L') && (m[0] ^ m[1]) == 6 && m[2] == kHeaderTag &&
         (m[3] & kHeaderBadFlag) == 0;
}

// The length of the datafile that a stream starting with these 8 bytes
// holds (the header's length field), or -1 when they are no header a stream
// load accepts.
inline int32_t StreamLength(const uint8_t* m) {
  if (!((m[0] == 'J' || m[0] == 'L') && (m[0] ^ m[1]) == 6 && m[2] == kHeaderTag)) return -1;
  const int32_t length = Get32(m + 4);
  return length >= kSize ? length : -1;
}

inline bool IsSkip(const uint8_t* m) {
  return ((m[0] & kForeignSkipMask) == kForeignSkip || (m[0] == kTail && Count(m) == 0)) &&
         Get32(m + 4) > 0;
}

inline bool IsCommit(const uint8_t* m) { return m[0] == kTail && Count(m) > 0 && Get32(m + 4) > 0; }

// Whether a header's order letters say the values are stored in the reverse
// of this host's byte order.
inline bool IsSwapped(const uint8_t* header) {
  return HostIsLittleEndian() ? header[0] != 'J' : header[0] != 'L';
}

inline void Put32(uint8_t* p, int32_t v) {
  p[0] = (uint8_t)((uint32_t)v >> 24);
  p[1] = (uint8_t)((uint32_t)v >> 16);
  p[2] = (uint8_t)((uint32_t)v >> 8);
  p[3] = (uint8_t)v;
}

// A header (tag kHeaderTag) or growth head (kGrowthTag) for a datafile whose
// values are swapped or not.
inline void MakeHead(uint8_t* m, bool swapped, uint8_t tag, int32_t value) {
  const bool little = HostIsLittleEndian() != swapped;
  m[0] = little ? 'J' : 'L';
  m[1] = little ? 'L' : 'J';
  m[2] = tag;
  m[3] = 0;
  Put32(m + 4, value);
}

inline void MakeSkip(uint8_t* m, int32_t back) {
  m[0] = kTail;
  m[1] = m[2] = m[3] = 0;
  Put32(m + 4, back);
}

inline void MakeCommit(uint8_t* m, int32_t walkPos, int32_t walkLen) {
  m[0] = kTail;
  m[1] = (uint8_t)(walkLen >> 16);
  m[2] = (uint8_t)(walkLen >> 8);
  m[3] = (uint8_t)walkLen;
  Put32(m + 4, walkPos);
}

}  // namespace c4_Marks

#endif  // VARNEL_ENGINE_MARKS_H
