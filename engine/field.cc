// Parsing and printing of structure descriptions.

#include "engine/field.h"

#include <cstring>

namespace {

bool IsSeparator(char c) { return c == ',' || c == '[' || c == ']'; }

}  // namespace

c4_Field::c4_Field(const char*& description, c4_Field* parent) : _type(0), _indirect(this) {
  Parse(description, parent, 0);
}

c4_Field::c4_Field(const char*& description, c4_Field* parent, int depth)
    : _type(0), _indirect(this) {
  Parse(description, parent, depth);
}

c4_Field::~c4_Field() {
  // A recursive field uses its container's subfields but still owns the
  // list it parsed itself (normally empty).
  for (int i = _subFields.GetSize(); --i >= 0;) delete (c4_Field*)_subFields.GetAt(i);
}

c4_Field* c4_Field::FromDescription(const char* description) {
  c4_String text = c4_String("[") + (description != nullptr ? description : "") + "]";
  const char* cursor = text.Data();
  return new c4_Field(cursor);
}

void c4_Field::Parse(const char*& d, c4_Field* parent, int depth) {
  // The name part runs up to the first separator or the end of the text.
  const char* end = d;
  while (*end != 0 && !IsSeparator(*end)) ++end;

  const char* colon = (const char*)memchr(d, ':', (size_t)(end - d));
  if (colon != nullptr) {
    _name = c4_String(d, (int)(colon - d));
    // colon + 1 is at most end, which is a separator or the NUL.
    _type = (char)(colon[1] & ~0x20);
  } else {
    _name = c4_String(d, (int)(end - d));
    _type = 'S';
  }
  d = end;

  if (*d == '[') {
    ++d;
    _type = 'V';
    // Outside any list there is no container to recurse to: the "^" then
    // stays part of the first subfield's name, which prints back the same.
    if (*d == '^' && parent != nullptr) {
      ++d;
      _indirect = parent;
    }
    if (*d == ']') {
      ++d;
    } else if (depth >= kMaxDepth) {
      d += strlen(d);
    } else {
      while (*d != 0) {
        c4_Field* sf = new c4_Field(d, this, depth + 1);
        // Names match the way the property registry matches them.
        bool duplicate = false;
        for (int i = 0; i < _subFields.GetSize() && !duplicate; ++i)
          duplicate = ((c4_Field*)_subFields.GetAt(i))->_name.CompareCaseless(sf->_name) == 0;
        if (duplicate)
          delete sf;
        else
          _subFields.Append(sf);

        char c = *d;
        if (c != 0) ++d;
        if (c != ',') break;
      }
    }
  } else if (_type == 0 || _type == '[' || _type == ']') {
    // A colon with no letter after it ("a:", "a: I") or a letter that would
    // print back as a bracket: the default type, so the printed form parses
    // to the same tree.
    _type = 'S';
  }
}

int c4_Field::NumSubFields() const { return _indirect->_subFields.GetSize(); }

c4_Field& c4_Field::SubField(int index) const {
  return *(c4_Field*)_indirect->_subFields.GetAt(index);
}

c4_String c4_Field::Text(bool anonymous) const {
  std::string out;
  AppendText(out, anonymous);
  return c4_String(out.data(), (int)out.size());
}

c4_String c4_Field::SubfieldsText() const {
  std::string out;
  AppendSubfieldsText(out);
  return c4_String(out.data(), (int)out.size());
}

void c4_Field::AppendText(std::string& out, bool anonymous) const {
  if (anonymous)
    out += '?';
  else
    out.append(_name.Data(), (size_t)_name.GetLength());
  if (IsRepeating()) {
    out += '[';
    AppendSubfieldsText(out);
    out += ']';
  } else {
    out += ':';
    out += Type();
  }
}

void c4_Field::AppendSubfieldsText(std::string& out) const {
  if (_indirect != this) {
    out += '^';
    return;
  }
  for (int i = 0; i < _subFields.GetSize(); ++i) {
    if (i > 0) out += ',';
    ((const c4_Field*)_subFields.GetAt(i))->AppendText(out, false);
  }
}
