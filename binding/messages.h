// The binding's fixed messages: each text scripts may see, once, with the
// error code a failure with it sets.
//
// A failure that reports one of these messages sets -errorcode to
// {VN CODE}, CODE being the entry's code word. Conditions that differ only
// in the command that meets them share a code. A failure that is the
// interpreter library's alone (a value that does not convert, an unknown
// option) keeps the error code the library set; when the binding appends
// its own message to the library's, the binding's code replaces it. Wrong
// numbers of words set {TCL WRONGARGS}, as the interpreter's own commands
// do. docs/vn.md lists the codes for scripts.
#ifndef DOVRAN_BINDING_MESSAGES_H
#define DOVRAN_BINDING_MESSAGES_H

#include <tcl.h>

namespace vnbind {

struct Message {
  // The second word of the error code.
  const char* code;
  const char* text;
};

// ---- storages and files (vn::file) ------------------------------------
inline constexpr Message kNoStorage{"NOSTORAGE", "no storage with this name"};
inline constexpr Message kAlreadyOpen{"ALREADYOPEN", "file already open"};
inline constexpr Message kBadTag{"BADTAG", "bad storage tag"};
inline constexpr Message kOpenFailed{"OPENFAILED", "file open failed"};
inline constexpr Message kLocked{"LOCKED", "file open failed: locked by another writer"};
inline constexpr Message kDamaged{"DAMAGED", "file open failed: damaged datafile"};
inline constexpr Message kNoFile{"NOFILE", "no such file"};
inline constexpr Message kNotDatafile{"NOTDATAFILE", "not a Varnel datafile"};
inline constexpr Message kCommitFailed{"COMMITFAILED", "I/O error during commit"};
inline constexpr Message kCommitTemporary{"TEMPORARY", "cannot commit temporary dataset"};
inline constexpr Message kRollbackTemporary{"TEMPORARY", "cannot rollback temporary dataset"};
inline constexpr Message kCloseTemporary{"TEMPORARY", "cannot close temporary dataset"};
inline constexpr Message kAsideTemporary{"TEMPORARY", "cannot set aside temporary dataset"};
inline constexpr Message kAsideArgs{"ASIDEARGS", "vn::file aside: needs 2 storage args"};
inline constexpr Message kAsideCycle{"ASIDECYCLE",
                                     "vn::file aside: storages cannot be aside of each other"};
inline constexpr Message kAsideTaken{"ASIDETAKEN",
                                     "vn::file aside: storage is already aside of another"};
inline constexpr Message kAsideDamaged{"ASIDEDAMAGED", "vn::file aside: damaged aside log"};
inline constexpr Message kAutocommitArgs{"ARGS", "vn::file autocommit: too many args"};
inline constexpr Message kNotPersistent{"NOTPERSISTENT", "storage is not persistent"};
inline constexpr Message kLoadChannel{"LOADCHANNEL", "load from channel failed"};
inline constexpr Message kLoadError{"LOAD", "load error"};
inline constexpr Message kSaveChannel{"SAVECHANNEL", "save to channel failed"};
inline constexpr Message kSaveIntoSelf{"SAVEINTOSELF",
                                       "cannot save a storage into one of its own cells"};
inline constexpr Message kSaveError{"SAVE", "save error"};

// ---- views, rows and cells --------------------------------------------
inline constexpr Message kNoView{"NOVIEW", "no view with this name"};
inline constexpr Message kBadViewName{"VIEWNAME", "unrecognized view name"};
inline constexpr Message kTooDeep{"NESTING", "layout is nested too deeply"};
inline constexpr Message kOutOfRange{"OUTOFRANGE", "view index is out of range"};
inline constexpr Message kTooLarge{"TOOLARGE", "view index is too large"};
inline constexpr Message kNegative{"NEGATIVE", "view index is negative"};
inline constexpr Message kRootRows{"ROOTROWS", "cannot change the row count of a storage"};
inline constexpr Message kReadOnlyView{"READONLY", "view is read-only"};
inline constexpr Message kRowsNotTaken{"FIXEDROWS", "cannot insert or remove rows of this view"};
inline constexpr Message kUnsupportedType{"TYPE", "unsupported property type"};
inline constexpr Message kNoProperty{"NOPROPERTY", "no such property"};
inline constexpr Message kNotSubview{"NOTSUBVIEW", "bad property: must be a view"};
inline constexpr Message kNotBlocks{"NOTBLOCKS", "bad view: not a layout of blocks"};
// The text around the property's name.
inline constexpr Message kNoCell{"NOCELL", "cannot set \"%s\": no underlying view holds that cell"};
inline constexpr Message kPairs{"PAIRS", "bad args: must be prop value pairs"};
inline constexpr Message kNoKey{"NOKEY", "no key specified"};
inline constexpr Message kTooManyKeys{"TOOMANYKEYS", "too many keys"};
inline constexpr Message kKeyNotFound{"NOTFOUND", "key not found"};
inline constexpr Message kNotFound{"NOTFOUND", "not found"};
// A hashed or indexed view refused its map; the text is the engine's
// (KeyedViewRefusal).
inline constexpr const char* kMapCode = "MAP";

// ---- arguments ----------------------------------------------------------
inline constexpr Message kLoopStep{"ZEROSTEP", "increment must be nonzero"};
inline constexpr Message kObjectLoopStep{"ZEROSTEP", "increment has to be nonzero"};
inline constexpr Message kRangeStep{"ZEROSTEP", "range step has to be nonzero"};
inline constexpr Message kWrongNumber{"ARGS", "wrong number of args"};
inline constexpr Message kTooFewArgs{"ARGS", "too few args"};
inline constexpr Message kNotEnoughArgs{"ARGS", "not enough arguments"};

// ---- the commands themselves ------------------------------------------
inline constexpr Message kDispatchError{"DISPATCH", "Initialization error in dispatcher"};
inline constexpr Message kNotLoaded{"NOTLOADED", "Varnelbind is not loaded"};
inline constexpr Message kPropertyNeedsView{"PROPERTY", "a property is resolved against a view"};
// The text around the refused command name.
inline constexpr Message kCannotCreate{"COMMAND", "cannot create command \"%s\""};

// Appends the message's text to the interpreter result (after whatever is
// there) and sets the error code {VN code}. A text with "%s" has word in
// its place.
void AppendMessage(Tcl_Interp* interp, const Message& message, const char* word = nullptr);

// Adds the line of a vn::loop or object loop body that failed to the
// error information.
void AddLoopErrorInfo(Tcl_Interp* interp);

// Appends "wrong # args: should be \"" before usage "\"" and sets the error
// code {TCL WRONGARGS}. The usage is the words from before on, e.g. "vn::"
// and "get cursor ?prop ...?".
void AppendWrongArgs(Tcl_Interp* interp, const char* before, const char* usage);

}  // namespace vnbind

#endif  // DOVRAN_BINDING_MESSAGES_H
