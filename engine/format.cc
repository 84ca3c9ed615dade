// The format handler base and the factory that picks a handler by type.

#include "engine/format.h"

c4_FormatHandler::c4_FormatHandler(const c4_Property& prop, c4_HandlerSeq& owner)
    : c4_Handler(prop), _owner(owner) {}

bool c4_FormatHandler::IsStored() const { return _owner.Persist() != nullptr; }

c4_Persistence* c4_FormatHandler::Persist() const { return _owner.Persist(); }

c4_Handler* CreateFormatHandler(const c4_Property& prop, c4_HandlerSeq& seq) {
  switch (prop.Type()) {
    case 'I':
      return new c4_FormatX(prop, seq);
    case 'L':
      return new c4_FormatL(prop, seq);
    case 'F':
      return new c4_FormatF(prop, seq);
    case 'D':
      return new c4_FormatD(prop, seq);
    case 'B':
      return new c4_FormatB(prop, seq);
    case 'M':
      // Memos are byte strings; only descriptions keep the letter.
      return new c4_FormatB(c4_Property('B', prop.Name()), seq);
    case 'S':
      return new c4_FormatS(prop, seq);
    case 'V':
      return new c4_FormatV(prop, seq);
    default:
      // Letters without a handler of their own are stored as integers.
      return new c4_FormatX(c4_Property('I', prop.Name()), seq);
  }
}
