// Structure descriptions of the Varnel engine.
//
// A structure description is a compact text such as
// people[name:S,age:I,kids[^]]: a comma-separated list of fields, each a
// name, optionally ":" and a type letter, or a name followed by a bracketed
// list of subfields (a subview). "^" as a subfield list means "the
// subfields of the field that contains this one", which makes recursive
// structures finite. c4_Field is the parsed form.
//
// The parser accepts any text and never reads past its terminating NUL:
// missing closing brackets at the end count as present, duplicate names in
// one list (ignoring ASCII case) are discarded, and nesting deeper than
// kMaxDepth stops the parse there.

#ifndef VARNEL_ENGINE_FIELD_H
#define VARNEL_ENGINE_FIELD_H

#include <string>

#include "engine/values.h"

class c4_Field {
 public:
  // Parses one field at description and advances it past the field. parent
  // is the field whose subfield list is being parsed (the target of "^").
  explicit c4_Field(const char*& description, c4_Field* parent = nullptr);
  ~c4_Field();

  // Parses a whole description: "[" + description + "]" as one anonymous
  // field whose subfields are the described properties. The caller owns
  // the result.
  static c4_Field* FromDescription(const char* description);

  const c4_String& Name() const { return _name; }
  // The type, with M (memo) reported as B.
  char Type() const { return _type == 'M' ? 'B' : _type; }
  char OrigType() const { return _type; }
  bool IsRepeating() const { return _type == 'V'; }

  // The subfields this field uses: its own, or for a recursive field those
  // of the field that contains it.
  int NumSubFields() const;
  c4_Field& SubField(int index) const;

  // This field's description in normal form; anonymous prints "?" for the
  // name.
  c4_String Text(bool anonymous = false) const;
  // The subfields' descriptions joined by ",", or "^" for a recursive
  // field.
  c4_String SubfieldsText() const;

  // Subfield lists nested deeper than this are not parsed.
  static const int kMaxDepth = 1000;

 private:
  friend class c4_HandlerSeq;

  // Restructuring keeps an existing column whatever its type; the field
  // then takes the column's type so that the description written with the
  // data describes the data.
  void AdoptType(char type) { _type = type; }

  c4_Field(const char*& description, c4_Field* parent, int depth);
  c4_Field(const c4_Field&) = delete;
  c4_Field& operator=(const c4_Field&) = delete;

  void Parse(const char*& description, c4_Field* parent, int depth);
  void AppendText(std::string& out, bool anonymous) const;
  void AppendSubfieldsText(std::string& out) const;

  c4_PtrArray _subFields;
  c4_String _name;
  char _type;
  c4_Field* _indirect;
};

#endif  // VARNEL_ENGINE_FIELD_H
