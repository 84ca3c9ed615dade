// The word grammar of path texts such as db.people!3.phones!0.
//
// A word is a maximal run of ASCII letters and digits, "_", "%", ":" and
// bytes from 128 up (so UTF-8 names are words). Any other character
// separates words; by convention "." comes before a view or subview name
// and "!" before a row number.
#ifndef DOVRAN_BINDING_PATH_WORDS_H
#define DOVRAN_BINDING_PATH_WORDS_H

#include <string>

namespace vnbind {

bool IsWordChar(unsigned char c);

// Steps through a NUL-terminated text one word at a time.
class WordScanner {
 public:
  explicit WordScanner(const char* text) : _start(text), _pos(text) {}

  // Takes the word at the current position (possibly empty) and then
  // skips exactly one following character unless the text has ended.
  // Returns the word.
  std::string Next();
  // Like Next, but only reports where the word lies.
  void Next(const char** begin, const char** end);

  bool AtEnd() const { return *_pos == 0; }
  char Peek() const { return *_pos; }
  const char* Position() const { return _pos; }
  int Used() const { return (int)(_pos - _start); }

 private:
  const char* _start;
  const char* _pos;
};

// The first word of a text: how the storage tag of a path is found.
std::string FirstWord(const char* text);

// The decimal value of the leading digits of text, saturated at the
// largest row number; 0 when text does not start with a digit.
int LeadingNumber(const char* text);

}  // namespace vnbind

#endif  // DOVRAN_BINDING_PATH_WORDS_H
