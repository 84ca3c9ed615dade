// The words of path texts.

#include "binding/path_words.h"

#include <climits>

namespace vnbind {

bool IsWordChar(unsigned char c) {
  if (c >= 128) return true;
  if (c >= 'a' && c <= 'z') return true;
  if (c >= 'A' && c <= 'Z') return true;
  if (c >= '0' && c <= '9') return true;
  return c == '_' || c == '%' || c == ':';
}

void WordScanner::Next(const char** begin, const char** end) {
  *begin = _pos;
  while (IsWordChar((unsigned char)*_pos)) ++_pos;
  *end = _pos;
  if (*_pos != 0) ++_pos;
}

std::string WordScanner::Next() {
  const char* b;
  const char* e;
  Next(&b, &e);
  return std::string(b, e);
}

std::string FirstWord(const char* text) {
  const char* p = text;
  while (IsWordChar((unsigned char)*p)) ++p;
  return std::string(text, p);
}

int LeadingNumber(const char* text) {
  long long v = 0;
  for (const char* p = text; *p >= '0' && *p <= '9'; ++p) {
    v = v * 10 + (*p - '0');
    // Rows never come near this; a longer number is out of range anyway.
    if (v > INT_MAX) return INT_MAX;
  }
  return (int)v;
}

}  // namespace vnbind
