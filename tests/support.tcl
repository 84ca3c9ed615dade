# Procedures the script tests share. A test file sources this before its
# tests:
#
#     source [file join [file dirname [info script]] support.tcl]
#
# Every test file runs in a working directory of its own (see
# CMakeLists.txt), so what these procedures delete there is the file's own.

# The storages the runtime opened before the tests (the boot procedure's).
if {[info commands vn::file] ne ""} {
    set ::baseTags [dict keys [vn::file open]]
}

# The tags of the storages the tests opened.
proc ourTags {} {
    lmap tag [dict keys [vn::file open]] {
        if {$tag in $::baseTags} continue
        set tag
    }
}

# Closes every storage the tests opened and deletes the datafiles they left
# in the working directory.
proc closeAll {} {
    foreach tag [ourTags] {
        vn::file close $tag
    }
    foreach f [glob -nocomplain *.dat] {
        file delete $f
    }
}

# The whole contents of a file, as bytes.
proc fileBytes {name} {
    set f [open $name rb]
    set data [read $f]
    close $f
    return $data
}

# The values of property prop in every row of view object obj.
proc column {obj prop} {
    set out {}
    for {set i 0} {$i < [$obj size]} {incr i} {
        lappend out [$obj get $i $prop]
    }
    return $out
}

# A new thread with the binding loaded, working in this directory.
proc startWorker {} {
    set worker [thread::create {load {} Varnelbind; thread::wait}]
    thread::send $worker [list cd [pwd]]
    return $worker
}

# Runs a command in a mount namespace where the system's Tcl library and
# extensions and its time zone data are hidden behind empty directories, as
# on a machine without Tcl; returns its output and error output.
proc hidden {args} {
    set empty [makeDirectory empty]
    set script {
        mount --bind "$0" /usr/share/tcltk && mount --bind "$0" /usr/lib/tcltk &&
        mount --bind "$0" /usr/share/zoneinfo && exec "$@"
    }
    exec unshare -m sh -c $script $empty {*}$args 2>@1
}
