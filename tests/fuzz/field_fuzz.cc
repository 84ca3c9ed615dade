// Fuzzes the structure description parser: any text parses, nothing is
// read past its end, and the printed normal form parses back to itself.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "engine/field.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Exactly the input plus its NUL, so that an overread hits the redzone.
  std::unique_ptr<char[]> text(new char[size + 1]);
  memcpy(text.get(), data, size);
  text[size] = 0;

  // One field straight from the text, as a nested parse sees it.
  const char* cursor = text.get();
  {
    c4_Field field(cursor);
    if (cursor < text.get() || cursor > text.get() + strlen(text.get())) abort();
    (void)field.Text(true);
  }

  // A whole description, printed and parsed again.
  std::unique_ptr<c4_Field> once(c4_Field::FromDescription(text.get()));
  std::string first = once->SubfieldsText().Data();
  std::unique_ptr<c4_Field> twice(c4_Field::FromDescription(first.c_str()));
  std::string second = twice->SubfieldsText().Data();
  if (first != second) {
    fprintf(stderr, "normal form not stable:\n  %s\n  %s\n", first.c_str(), second.c_str());
    abort();
  }
  return 0;
}
