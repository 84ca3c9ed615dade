# The runtime's boot script, evaluated by the start-up code in every
# interpreter that is initialised (the main one, child interpreters and
# those of the threading extension's threads). It mounts the database
# attached to the runtime as a directory on top of the runtime's own file
# and points the interpreter's script library and encodings into it; the
# interpreter's initialisation then sources init.tcl from there.
#
# Start-up time matters: nothing here reads more than the handler and
# nothing is decompressed; the library is found through the mount lazily.

apply {{} {
    load {} vfs
    load {} pwb
    if {[namespace which -command ::dovran::vfs::mount] eq ""} {
        # The handler is kept in the database itself, stored as is.
        set lib [lindex [vn::select exe.dirs -exact name lib parent 0] 0]
        set dir [lindex [vn::select exe.dirs -exact name dovran parent $lib] 0]
        set row [lindex [vn::select exe.dirs!$dir.files -exact name vfs.tcl] 0]
        if {$lib eq "" || $dir eq "" || $row eq ""} {
            error "lib/dovran/vfs.tcl is missing from the database attached\
                to '$::tcl::dovranpath'"
        }
        lassign [vn::get exe.dirs!$dir.files!$row size contents] size script
        if {$size != [string length $script]} {
            set script [zlib decompress $script]
        }
        uplevel #0 $script
    }
    set point [::dovran::vfs::mount exe $::tcl::dovranpath]
    set ::tcl_library [file join $point lib tcl8.6]
    librarypath [file join $::tcl_library encoding]
}}
