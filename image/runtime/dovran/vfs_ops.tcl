# The operations of the filesystem handler (vfs.tcl) that starting the
# runtime needs none of: listings, file channels and every change of a
# writable mount. vfs.tcl evaluates this on their first use.

# EROFS unless the mount takes writes.
proc ::dovran::vfs::MustWrite {point} {
    if {![writable $point]} {
        posix EROFS
    }
}

# The file's uncompressed contents.
proc ::dovran::vfs::contents {tag dir row} {
    set cell $tag.dirs!$dir.files!$row
    lassign [vn::get $cell size contents] size data
    if {$size != [string length $data]} {
        set data [zlib decompress $data]
        if {[string length $data] != $size} {
            error "damaged contents"
        }
    }
    return $data
}

proc ::dovran::vfs::Op_matchindirectory {point relative actual pattern types} {
    variable mounts
    set entry [locate $point $relative]
    set dirs [expr {$types == 0 || ($types & 4)}]
    set files [expr {$types == 0 || ($types & 16)}]
    if {$entry eq ""} {
        return {}
    }
    lassign $entry kind dir
    if {$pattern eq ""} {
        # Does the path itself match the types?
        if {($kind eq "dir" && $dirs) || ($kind eq "file" && $files)} {
            return [list $actual]
        }
        return {}
    }
    if {$kind ne "dir"} {
        return {}
    }
    set tag [tag $point]
    # Names that begin with a dot are matched too: the vfs core cannot tell
    # a request for hidden files from an ordinary one, and leaving them out
    # would lose them in [file copy] of a directory.
    set names {}
    if {$dirs} {
        foreach sub [vn::select $tag.dirs parent $dir -glob name $pattern] {
            lappend names [vn::get $tag.dirs!$sub name]
        }
    }
    if {$files} {
        foreach row [vn::select $tag.dirs!$dir.files -glob name $pattern] {
            lappend names [vn::get $tag.dirs!$dir.files!$row name]
        }
    }
    if {$dir == 0} {
        foreach name [dict get $mounts($point) hidden] {
            set names [lsearch -all -inline -exact -not $names $name]
        }
    }
    set result {}
    # Joined as text: [file join] would take a name such as ~x for a home
    # directory.
    foreach name [lsort -unique $names] {
        lappend result $actual/$name
    }
    return $result
}

# The vfs core passes a coarse mode: "" or r to read, w or w+ to write
# afresh, a or a+ for everything else that writes (r+ and the append modes
# alike), without the exclusive-creation flag. A channel that keeps the
# contents therefore starts at 0; the interpreter itself moves it to the
# end for the append modes.
proc ::dovran::vfs::Op_open {point relative actual mode permissions} {
    switch -- $mode {
        "" - r {set how read}
        w - w+ {set how truncate}
        a - a+ - r+ {set how keep}
        default {posix EINVAL}
    }
    set entry [locate $point $relative]
    if {[lindex $entry 0] eq "dir"} {
        posix EISDIR
    }
    if {$how eq "read"} {
        if {$entry eq ""} {
            posix ENOENT
        }
        return [Reader $point {*}[lrange $entry 1 end]]
    }
    MustWrite $point
    if {$entry eq ""} {
        if {[lindex [locate $point [Parent $relative]] 0] ne "dir"} {
            posix ENOENT
        }
    }
    return [Writer $point $relative $entry $how]
}

proc ::dovran::vfs::Parent {relative} {
    set parts [split $relative /]
    join [lrange $parts 0 end-1] /
}

proc ::dovran::vfs::Op_fileattributes {point relative actual args} {
    set entry [Existing $point $relative]
    set names {-permissions -stored}
    if {[llength $args] == 0} {
        return $names
    }
    lassign $args index value
    if {[llength $args] > 1} {
        MustWrite $point
        error "cannot set [lindex $names $index] of \"$actual\": the\
            attached database keeps no such attribute"
    }
    lassign $entry kind dir row
    switch -- [lindex $names $index] {
        -permissions {
            array set s [Op_stat $point $relative $actual]
            return [format %05o $s(mode)]
        }
        -stored {
            if {$kind eq "dir"} {
                return 0
            }
            return [vn::get [tag $point].dirs!$dir.files!$row -size contents]
        }
    }
}

proc ::dovran::vfs::Op_createdirectory {point relative actual} {
    MustWrite $point
    if {[locate $point $relative] ne ""} {
        posix EEXIST
    }
    set parent [locate $point [Parent $relative]]
    if {[lindex $parent 0] ne "dir"} {
        posix ENOENT
    }
    set tag [tag $point]
    vn::row append $tag.dirs name [file tail $relative] \
        parent [lindex $parent 1]
    Save $point
}

proc ::dovran::vfs::Op_deletefile {point relative actual} {
    MustWrite $point
    lassign [Existing $point $relative] kind dir row
    if {$kind ne "file"} {
        posix EISDIR
    }
    vn::row delete [tag $point].dirs!$dir.files!$row
    Save $point
}

proc ::dovran::vfs::Op_removedirectory {point relative actual recursive} {
    MustWrite $point
    lassign [Existing $point $relative] kind dir
    if {$kind ne "dir"} {
        posix ENOTDIR
    }
    if {$dir == 0} {
        posix EBUSY
    }
    set tag [tag $point]
    # The directory and everything below it, found by following parents.
    set doomed [dict create $dir 1]
    set rows [vn::view size $tag.dirs]
    set parents {}
    for {set r 0} {$r < $rows} {incr r} {
        lappend parents [vn::get $tag.dirs!$r parent]
    }
    set grown 1
    while {$grown} {
        set grown 0
        for {set r 1} {$r < $rows} {incr r} {
            if {![dict exists $doomed $r] &&
                    [dict exists $doomed [lindex $parents $r]]} {
                dict set doomed $r 1
                set grown 1
            }
        }
    }
    if {!$recursive && ([dict size $doomed] > 1 ||
            [vn::view size $tag.dirs!$dir.files] > 0)} {
        posix ENOTEMPTY
    }
    # Rows after a removed one move up: renumber the parents of the rows
    # that stay, then remove the doomed rows from the last one back.
    set kept 0
    set renumbered {}
    for {set r 0} {$r < $rows} {incr r} {
        if {[dict exists $doomed $r]} {
            continue
        }
        dict set renumbered $r $kept
        incr kept
    }
    for {set r 0} {$r < $rows} {incr r} {
        set p [lindex $parents $r]
        if {![dict exists $doomed $r] && [dict exists $renumbered $p] &&
                [dict get $renumbered $p] != $p} {
            vn::set $tag.dirs!$r parent [dict get $renumbered $p]
        }
    }
    foreach r [lsort -integer -decreasing [dict keys $doomed]] {
        vn::row delete $tag.dirs!$r
    }
    Save $point
}

proc ::dovran::vfs::Op_utime {point relative actual atime mtime} {
    variable mounts
    MustWrite $point
    lassign [Existing $point $relative] kind dir row
    if {$kind eq "file" && [dict get $mounts($point) hasMtime]} {
        vn::set [tag $point].dirs!$dir.files!$row mtime $mtime
        Save $point
    }
    return
}

# Runs command, a change of the mount, on the file's latest state: for a
# file that mountfile opened, in a storage of its own opened for writing
# for this change only (see the top of this file). When the file cannot be
# had for writing, the error is the POSIX error busy when given, else a
# message.
proc ::dovran::vfs::Writing {point command {busy {}}} {
    variable mounts
    if {![writable $point] || ![dict exists $mounts($point) owned]} {
        return [uplevel 1 $command]
    }
    set reader [tag $point]
    set n 0
    while {[dict exists [vn::file open] ${reader}w$n]} {
        incr n
    }
    set writer ${reader}w$n
    if {[catch {vn::file open $writer $point -nocommit} message options]} {
        # A lock another writer holds is what busy stands for; a file this
        # process may not write (or that is gone) says so.
        variable errno
        lassign [dict get $options -errorcode] kind name reason
        set locked [expr {$kind ne "POSIX" || $name in {EAGAIN EBUSY}}]
        if {$busy ne ""} {
            if {!$locked} {
                posix [expr {[info exists errno($name)] ? $name : "EIO"}]
            }
            posix $busy
        }
        if {!$locked} {
            set message $reason
        }
        error "cannot change '$point': $message"
    }
    dict set mounts($point) tag $writer
    forget $point
    try {
        uplevel 1 $command
    } finally {
        dict set mounts($point) tag $reader
        vn::file close $writer
        Reload $point
    }
}

# Commits a change of a writable mount; the next look-ups start afresh.
proc ::dovran::vfs::Save {point} {
    forget $point
    if {[catch {vn::file commit [tag $point]} message]} {
        posix EIO
    }
    return
}

# ---- channels ---------------------------------------------------------

# A scratch cell holding data: a temporary row of its own, which lives
# while this holds its cursor. Returns the cell's number.
proc ::dovran::vfs::Cell {data} {
    variable cells
    variable cellCount
    set id [incr cellCount]
    set cells($id) [vn::row create data:B $data]
    return $id
}

proc ::dovran::vfs::CellChannel {id mode} {
    variable cells
    vn::channel $cells($id) data:B $mode
}

proc ::dovran::vfs::CellData {id} {
    variable cells
    vn::get $cells($id) data:B
}

proc ::dovran::vfs::Release {id} {
    variable cells
    vn::set $cells($id) data:B {}
    unset cells($id)
    return
}

# A channel reading row F of directory D.
proc ::dovran::vfs::Reader {point dir row} {
    set tag [tag $point]
    set cell $tag.dirs!$dir.files!$row
    if {![writable $point] &&
            [vn::get $cell size] == [vn::get $cell -size contents]} {
        # Stored as is in a datafile that cannot change: read in place.
        return [list [vn::channel $cell contents]]
    }
    # A private copy: a later change of the file (or of the rows around
    # it) must not show through a channel that is already open.
    if {[catch {contents $tag $dir $row} data]} {
        posix EIO
    }
    set cell [Cell $data]
    set channel [CellChannel $cell read]
    return [list $channel [list ::dovran::vfs::Release $cell]]
}

# A channel that writes the file at relative when it is closed.
proc ::dovran::vfs::Writer {point relative entry how} {
    variable writers
    variable writerCount
    set data {}
    if {$entry ne "" && $how eq "keep"} {
        if {[catch {contents [tag $point] {*}[lrange $entry 1 end]} data]} {
            posix EIO
        }
    }
    set cell [Cell $data]
    set memo [CellChannel $cell append]
    fconfigure $memo -translation binary -buffering none
    seek $memo 0
    set id [incr writerCount]
    set writers($id) [dict create point $point relative $relative \
        cell $cell memo $memo]
    return [list [chan create {read write} [list ::dovran::vfs::Channel $id]]]
}

# The methods of a writer's reflected channel: the bytes live in the memo
# channel on its scratch cell until finalize stores them.
proc ::dovran::vfs::Channel {id method channel args} {
    variable writers
    set memo [dict get $writers($id) memo]
    switch -- $method {
        initialize {
            return {initialize finalize watch read write seek}
        }
        watch {
            return
        }
        read {
            return [read $memo [lindex $args 0]]
        }
        write {
            set data [lindex $args 0]
            puts -nonewline $memo $data
            return [string length $data]
        }
        seek {
            lassign $args offset base
            seek $memo $offset $base
            return [tell $memo]
        }
        finalize {
            set w $writers($id)
            unset writers($id)
            close $memo
            set cell [dict get $w cell]
            try {
                Writing [dict get $w point] [list Store [dict get $w point] \
                    [dict get $w relative] $cell]
            } finally {
                Release $cell
            }
        }
    }
}

# Writes the scratch cell's bytes as the file at relative and commits.
proc ::dovran::vfs::Store {point relative cell} {
    variable mounts
    set tag [tag $point]
    forget $point
    set entry [locate $point $relative]
    if {$entry eq ""} {
        set parent [locate $point [Parent $relative]]
        if {[lindex $parent 0] ne "dir"} {
            error "cannot store \"$relative\": its directory was removed"
        }
        set dir [lindex $parent 1]
        set file [vn::row append $tag.dirs!$dir.files \
            name [file tail $relative]]
    } else {
        lassign $entry kind dir row
        set file $tag.dirs!$dir.files!$row
    }
    set data [CellData $cell]
    vn::set $file size [string length $data] contents $data
    if {[dict get $mounts($point) hasMtime]} {
        vn::set $file mtime [clock seconds]
    }
    forget $point
    if {[catch {vn::file commit $tag} message]} {
        error "cannot save \"$relative\": $message"
    }
    return
}
