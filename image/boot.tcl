# The runtime's boot script, evaluated by the start-up code in every
# interpreter that is initialised (the main one, child interpreters and
# those of the threading extension's threads). It mounts the database
# attached to the runtime as a directory on top of the runtime's own file
# and points the interpreter's script library and encodings into it; the
# interpreter's initialisation then evaluates init.tcl from there, and the
# package and module search paths and the time zones are settled.
#
# The runtime's own files lie below .dovran in the mounted directory
# (.dovran/tcl8.6 is [info library]); the root's other entries belong to
# a packed application, and listings of the root leave out the runtime's.
# The image builder puts the layout's definition (layout.tcl, the
# namespace ::dovran::layout) in front of this script.
#
# Start-up time matters: the files read here are stored as is, and the
# rest of the library is reached through the mount only when used. All of
# the script below is one braced word evaluated by ::dovran::evaluate (of
# the runtime path package, loaded first by the start-up), which runs it
# without compiling its top level first.

::dovran::evaluate {

namespace eval ::dovran {
    variable runtimeDir $::dovran::layout::runtimeDir
    variable startDirs {}
}

# The bytes of a file of the runtime's own database (path relative to its
# root), read without the mount. While the runtime starts, the directories
# found are remembered (startDirs, dirs row by path).
proc ::dovran::libraryBytes {path} {
    variable startDirs
    set parts [split $path /]
    set dirPath [join [lrange $parts 0 end-1] /]
    if {[info exists startDirs] && [dict exists $startDirs $dirPath]} {
        set dir [dict get $startDirs $dirPath]
    } else {
        set dir 0
        foreach part [lrange $parts 0 end-1] {
            set dir [lindex [vn::select exe.dirs -exact name $part parent $dir] 0]
            if {$dir eq ""} {
                break
            }
        }
        if {[info exists startDirs]} {
            dict set startDirs $dirPath $dir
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
    return $data
}

# The same file's text (UTF-8).
proc ::dovran::libraryText {path} {
    encoding convertfrom utf-8 [libraryBytes $path]
}

# Evaluates such a file at global level, as [source] would through the
# mount.
proc ::dovran::librarySource {path} {
    ::dovran::evaluate [libraryBytes $path]
}

load {} vfs
load {} pwb
if {[namespace which -command ::dovran::vfs::mount] eq ""} {
    # The handler is kept in the database itself, stored as is.
    ::dovran::librarySource $::dovran::runtimeDir/dovran/vfs.tcl
}
set ::tcl_library [file join [::dovran::vfs::mount exe $::tcl::dovranpath \
    -hide [list $::dovran::layout::bootScript $::dovran::runtimeDir]] \
    $::dovran::runtimeDir tcl8.6]
librarypath [file join $::tcl_library encoding]

# ---- search paths -----------------------------------------------------

# The package and module search paths, with the runtime's own library
# first. For a packed application (app is its mount point) the search is
# hermetic: its own lib/ and the runtime's library, nothing of the host's
# (no TCLLIBPATH, no <exe>/../lib, no installed Tcl), so a package it did
# not bring fails here as it would on another machine. Otherwise the
# runtime runs a script from outside, as tclsh would, and the host's paths
# follow the runtime's own.
#
# The module paths come into being only when tm.tcl is first needed, which
# is worth waiting for at start-up: until then stand-ins for its entry
# points load it and settle the paths first.
proc ::dovran::searchPaths {app} {
    variable moduleRoots
    set own [file dirname $::tcl_library]
    if {$app ne ""} {
        set ::auto_path [linsert [Inside $::auto_path [list $own]] 0 \
            [file join $app lib]]
        set moduleRoots [list $own $app]
    } else {
        set ::auto_path [concat [Inside $::auto_path [list $own]] \
            [Outside $::auto_path $own]]
        set moduleRoots [list $own]
    }
    if {[info exists ::tcl::tm::paths]} {
        ArrangeModules
    } elseif {[info commands ::tcl::tm::UnknownHandler] eq ""} {
        namespace eval ::tcl::tm {}
        foreach name {path roots UnknownHandler} {
            proc ::tcl::tm::$name args [format {
                ::dovran::LoadModuleSearch
                tailcall ::tcl::tm::%s {*}$args
            } $name]
        }
    }
    return
}

# The entries of paths that are one of roots or lie below one.
proc ::dovran::Inside {paths roots} {
    lmap path $paths {
        set keep 0
        foreach root $roots {
            if {$path eq $root || [string match $root/* $path]} {
                set keep 1
            }
        }
        if {!$keep} {
            continue
        }
        set path
    }
}

proc ::dovran::Outside {paths root} {
    lmap path $paths {
        if {$path eq $root || [string match $root/* $path]} {
            continue
        }
        set path
    }
}

proc ::dovran::LoadModuleSearch {} {
    foreach name {path roots UnknownHandler} {
        rename ::tcl::tm::$name {}
    }
    namespace eval :: [list source [file join $::tcl_library tm.tcl]]
    ArrangeModules
}

# The runtime's module paths first; for a packed application only those
# and the application's own.
proc ::dovran::ArrangeModules {} {
    variable moduleRoots
    set paths [::tcl::tm::path list]
    set first [Inside $paths [lrange $moduleRoots 0 0]]
    if {[llength $moduleRoots] > 1} {
        set rest [Inside $paths [lrange $moduleRoots 1 end]]
    } else {
        set rest [Outside $paths [lindex $moduleRoots 0]]
    }
    ::tcl::tm::path remove {*}$paths
    ::tcl::tm::path add {*}[lreverse [concat $first $rest]]
}

# The start of an application script: mounts the application attached to
# the script file (writable with -writable 1), makes the search hermetic
# and returns the path of its main.tcl.
proc ::dovran::application {script args} {
    set point [::dovran::vfs::mountfile $script {*}$args]
    searchPaths $point
    file join $point $::dovran::layout::mainScript
}

# ---- time zones -------------------------------------------------------

# clock.tcl is loaded when the clock is first asked to add, format or scan,
# as the interpreter's own stand-ins do it; right after, the time zones the
# runtime carries (.dovran/zoneinfo, compressed) join the directories it
# searches, after the host's, so a zone is found where the host has no
# zone data, and the host's data, kept up to date there, wins where it has.
proc ::dovran::clockStandIns {} {
    foreach name {add format scan} {
        proc ::tcl::clock::$name args {
            ::dovran::LoadClock
            return [uplevel 1 [info level 0]]
        }
    }
}

proc ::dovran::LoadClock {} {
    source -encoding utf-8 [file join $::tcl::clock::TclLibDir clock.tcl]
    set zones [file join [file dirname $::tcl_library] zoneinfo]
    if {$zones ni $::tcl::clock::ZoneinfoPaths} {
        lappend ::tcl::clock::ZoneinfoPaths $zones
    }
}

# The interpreter's initialisation calls this instead of searching for
# init.tcl: it is read straight from the database, which saves going
# through the mount for the one file every start needs.
proc tclInit {} {
    rename tclInit {}
    ::dovran::librarySource $::dovran::runtimeDir/tcl8.6/init.tcl
    set point [file dirname [file dirname $::tcl_library]]
    ::dovran::searchPaths [expr {[file isfile \
        [file join $point $::dovran::layout::mainScript]] ? $point : ""}]
    if {[info exists ::tcl::clock::TclLibDir]} {
        ::dovran::clockStandIns
    }
    # Later readers look the tree up afresh.
    unset ::dovran::startDirs
}

}
