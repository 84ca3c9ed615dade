# The layout of the directory tree kept in the database attached to a
# runtime, a packed program or an application script. This is its one
# definition: the image builder puts this text at the head of the image's
# boot.tcl, so every interpreter of a runtime has it before anything else;
# the image library (runtime/dovran/image.tcl) builds its trees from it;
# and the build turns it into the C++ header image/layout.h (macros
# DOVRAN_LAYOUT_..., see image/CMakeLists.txt) for the start-up's own
# reader of the tree.
#
# The views, each as {property type ...} (types as in structure
# descriptions: S text, I 32-bit integer, L 64-bit integer, B bytes, V a
# subview, here always the view of that name):
#
#   dirs       one row per directory. Row 0 is the root (name "", parent
#              -1); parent is the dirs row of the directory that holds it;
#              files is the subview of its files, in no particular order.
#   files      name: one path component, letter case counts; size: the
#              file's length in bytes; mtime: its modification time in
#              seconds; contents: the bytes as they are when their length
#              equals size, otherwise a zlib stream (as [zlib compress]
#              makes it) that decompresses to size bytes.
#
# Names that belong to the runtime in the root directory of a runtime or a
# packed executable: bootScript, which the start-up reads from the root's
# files, and the directory runtimeDir with the rest of the runtime's own
# files (its library, scripts and tools). mainScript at the root is the
# application.
namespace eval ::dovran::layout {
    variable dirs {name S parent I files V}
    variable files {name S size I mtime L contents B}
    variable bootScript boot.tcl
    variable runtimeDir .dovran
    variable mainScript main.tcl
}
