# The runtime's boot script, evaluated by the start-up code in every
# interpreter that is initialised (the main one, child interpreters and
# those of the threading extension's threads). It mounts the database
# attached to the runtime as a directory on top of the runtime's own file
# and points the interpreter's script library and encodings into it; the
# interpreter's initialisation then evaluates init.tcl from there.
#
# Start-up time matters: the files read here are stored as is, and the
# rest of the library is reached through the mount only when used.

# The text of a file of the runtime's own database (path relative to its
# root), read without the mount.
namespace eval ::dovran {}
proc ::dovran::libraryText {path} {
    set dir 0
    set parts [split $path /]
    foreach part [lrange $parts 0 end-1] {
        set dir [lindex [vn::select exe.dirs -exact name $part parent $dir] 0]
        if {$dir eq ""} {
            break
        }
    }
    if {$dir ne ""} {
        set row [lindex [vn::select exe.dirs!$dir.files -exact name \
            [lindex $parts end]] 0]
    }
    if {$dir eq "" || $row eq ""} {
        error "$path is missing from the database attached to\
            '$::tcl::dovranpath'"
    }
    lassign [vn::get exe.dirs!$dir.files!$row size contents] size data
    if {$size != [string length $data]} {
        set data [zlib decompress $data]
    }
    encoding convertfrom utf-8 $data
}

apply {{} {
    load {} vfs
    load {} pwb
    if {[namespace which -command ::dovran::vfs::mount] eq ""} {
        # The handler is kept in the database itself, stored as is.
        uplevel #0 [::dovran::libraryText lib/dovran/vfs.tcl]
    }
    set point [::dovran::vfs::mount exe $::tcl::dovranpath]
    set ::tcl_library [file join $point lib tcl8.6]
    librarypath [file join $::tcl_library encoding]
}}

# The interpreter's initialisation calls this instead of searching for
# init.tcl: it is read straight from the database, which saves going
# through the mount for the one file every start needs.
proc tclInit {} {
    rename tclInit {}
    uplevel #0 [::dovran::libraryText lib/tcl8.6/init.tcl]
}
