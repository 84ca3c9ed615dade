# The interpreter library and zlib are linked statically so that the runtime
# needs no Tcl installed; the vfs core and Thread exist only as shared objects.

find_path(TCL_INCLUDE_DIR tcl.h PATH_SUFFIXES tcl8.6 REQUIRED)
find_library(TCL_STATIC_LIBRARY NAMES libtcl8.6.a REQUIRED)
find_library(ZLIB_STATIC_LIBRARY NAMES libz.a REQUIRED)
find_path(ZLIB_INCLUDE_DIR zlib.h REQUIRED)

find_file(VFS_SHARED_OBJECT libvfs1.4.2.so
  PATHS /usr/lib/tcltk/x86_64-linux-gnu/vfs1.4.2 /usr/lib/tcltk/vfs1.4.2
  NO_DEFAULT_PATH REQUIRED)
find_file(THREAD_SHARED_OBJECT libthread2.8.8.so
  PATHS /usr/lib/tcltk/x86_64-linux-gnu/thread2.8.8 /usr/lib/tcltk/thread2.8.8
  NO_DEFAULT_PATH REQUIRED)

find_package(Threads REQUIRED)

# zlib, for the layers that call it themselves.
add_library(zlib_static INTERFACE)
target_include_directories(zlib_static INTERFACE ${ZLIB_INCLUDE_DIR})
target_link_libraries(zlib_static INTERFACE ${ZLIB_STATIC_LIBRARY})

# The static interpreter library with what it needs itself (tclConfig.sh:
# -ldl -lz -lpthread -lm); zlib comes after it on the link line. The library
# is built for threads; without TCL_THREADS its header turns Tcl_MutexLock
# and friends into no-ops, so every user must see the definition.
add_library(tcl_static INTERFACE)
target_include_directories(tcl_static INTERFACE ${TCL_INCLUDE_DIR})
target_compile_definitions(tcl_static INTERFACE TCL_THREADS=1)
target_link_libraries(tcl_static INTERFACE
  ${TCL_STATIC_LIBRARY} ${ZLIB_STATIC_LIBRARY} ${CMAKE_DL_LIBS} Threads::Threads m)
