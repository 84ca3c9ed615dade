# The runtime's boot script, evaluated by the start-up code in every
# interpreter that is initialised (the main one, child interpreters and
# those of the threading extension's threads). It mounts the database
# attached to the runtime as a directory on top of the runtime's own file
# and points the interpreter's script library and encodings into it; the
# interpreter's initialisation then calls tclInit, which evaluates init.tcl
# from there and settles the package and module search paths and the time
# zones.
#
# The runtime's own files lie below .dovran in the mounted directory
# (.dovran/tcl8.6 is [info library]); the root's other entries belong to
# a packed application, and listings of the root leave out the runtime's.
# The image builder puts the layout's definition (layout.tcl, the
# namespace ::dovran::layout) in front of this script.
#
# Start-up time matters, so this script compiles no procedure. The work
# is done by commands of the runtime path package, which the start-up
# loads first (startup/): reading the runtime's files (libraryBytes,
# librarySource), the mount with its read-only handler (vfs::mount),
# tclInit's work (initLibrary) and the search paths. The mount is deferred:
# the vfs core is loaded when a file operation below the mount point first
# needs it (a stat or access of a path is answered without it) or when
# ::vfs::filesystem is first called. The runtime's
# seldom-used procedures are stand-ins until first called: the writable
# mounts' handler and its commands (dovran/vfs.tcl) and the start of an
# application, the module search and the clock (dovran/runtime.tcl).

::dovran::evaluate {
set ::dovran::runtimeDir $::dovran::layout::runtimeDir
set ::tcl_library [file join [::dovran::vfs::mount exe $::tcl::dovranpath \
    -hide [list $::dovran::layout::bootScript $::dovran::runtimeDir] -defer 1] \
    $::dovran::runtimeDir tcl8.6]
load {} pwb
librarypath [file join $::tcl_library encoding]

::dovran::standin ::dovran::vfs::mountfile \
    [list ::dovran::librarySource $::dovran::runtimeDir/dovran/vfs.tcl]
::dovran::standin ::dovran::vfs::unmount \
    [list ::dovran::librarySource $::dovran::runtimeDir/dovran/vfs.tcl]
::dovran::standin ::dovran::vfs::handler \
    [list ::dovran::librarySource $::dovran::runtimeDir/dovran/vfs.tcl]
::dovran::standin ::dovran::application \
    [list ::dovran::librarySource $::dovran::runtimeDir/dovran/runtime.tcl]
::dovran::standin ::dovran::LoadModuleSearch \
    [list ::dovran::librarySource $::dovran::runtimeDir/dovran/runtime.tcl]
::dovran::standin ::dovran::ArrangeModules \
    [list ::dovran::librarySource $::dovran::runtimeDir/dovran/runtime.tcl]
::dovran::standin ::dovran::LoadClock \
    [list ::dovran::librarySource $::dovran::runtimeDir/dovran/runtime.tcl]

proc tclInit {} ::dovran::initLibrary
}
