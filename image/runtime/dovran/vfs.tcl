# The filesystem handler that shows an attached database as a directory.
#
# A database in the image layout (see image.tcl) is mounted on top of the
# file that carries it, so that /path/app/lib/x.tcl names the file lib/x.tcl
# inside /path/app. The vfs core calls [handler] for every filesystem
# operation under a mount point, in the interpreter that mounted it; mounts
# are per thread, so every thread's first interpreter mounts again (boot.tcl
# does this for the runtime's own database).
#
# Reading: a file stored as is on a read-only mount is served by a memo
# channel straight from the datafile's memory map; a compressed file is
# decompressed into a scratch cell in memory and served from there.
# Writing (writable mounts only): the channel works on a scratch copy, and
# closing it stores the file and commits the datafile, so a crash loses at
# most the files still open. Every change (a file closed after writing, a
# deletion, a new or removed directory) is one commit.
#
# A file that mountfile mounts writable may be run by several processes at
# once (an application script started twice). Its mount reads through a
# read-only storage; each change opens a storage of its own for writing,
# which waits for the file's writer lock and loads the latest state, makes
# the change there, commits and closes it. So changes of all processes are
# serialised and none is lost, the file is open for writing only during a
# change (a running script can be started again), and the mount's storage
# is reloaded whenever the file has changed.
#
# Errors go back as POSIX codes where the vfs core expects them, so scripts
# see the usual messages ("no such file or directory", "read-only file
# system").

namespace eval ::dovran::vfs {
    # Per mount point: a dict with the storage tag, whether it is writable,
    # the carrying file's times and owner, and the files view's columns.
    variable mounts
    array set mounts {}
    # Per mount point: a dict from relative path to {dir D}, {file D F} or
    # {} (nothing there), valid until the mount's next change.
    variable found
    array set found {}
    # Scratch cells for decompressed and copied file contents: temporary
    # rows of the binding, each held by its cursor here until released.
    variable cells
    array set cells {}
    variable cellCount 0
    # Open writers: id -> dict {point relative cell memo}.
    variable writers
    array set writers {}
    variable writerCount 0

    # POSIX error numbers (Linux).
    variable errno
    array set errno {
        ENOENT 2  EIO 5  EAGAIN 11  EACCES 13  EBUSY 16  EEXIST 17  ENOTDIR 20
        EISDIR 21  EINVAL 22  EROFS 30  ENOTEMPTY 39
    }
}

# Mounts the database open as tag (a storage of the binding) on path.
# The mount point is the fully resolved path of the carrying file, so that
# any spelling of it (through symbolic links as well) leads into the mount.
# Returns the mount point. A point this thread has mounted already is left
# as it is. -hide names the entries of the root directory that listings
# leave out (they are still there for anything that names them).
proc ::dovran::vfs::mount {tag path args} {
    variable mounts
    set writable 0
    set hidden {}
    foreach {option value} $args {
        switch -- $option {
            -writable {set writable [expr {!!$value}]}
            -hide {set hidden $value}
            default {error "bad option \"$option\": must be -hide or -writable"}
        }
    }
    set point [resolve $path]
    if {$point in [::vfs::filesystem info]} {
        return $point
    }
    file stat $point container
    set columns {}
    foreach property [vn::view properties $tag.dirs!0.files] {
        lappend columns [lindex [split $property :] 0]
    }
    set mounts($point) [dict create tag $tag writable $writable \
        mtime $container(mtime) atime $container(atime) \
        ctime $container(ctime) uid $container(uid) gid $container(gid) \
        dev $container(dev) hidden $hidden \
        hasMtime [expr {"mtime" in $columns}]]
    ::vfs::filesystem mount $point [list ::dovran::vfs::handler $point]
    return $point
}

# Opens the datafile attached to path under a tag of its own and mounts it
# there; -writable 1 opens it for writing. Returns the mount point.
proc ::dovran::vfs::mountfile {path args} {
    variable mounts
    set point [resolve $path]
    if {[info exists mounts($point)]} {
        return $point
    }
    set writable 0
    foreach {option value} $args {
        switch -- $option {
            -writable {set writable [expr {!!$value}]}
            default {error "bad option \"$option\": must be -writable"}
        }
    }
    set n 0
    while {[dict exists [vn::file open] app$n]} {
        incr n
    }
    set tag app$n
    # The end is taken first: a change made after it only shows as one more.
    if {[catch {vn::file end $point} end]} {
        set end -1
    }
    if {[catch {vn::file open $tag $point -readonly} message]} {
        error "cannot open '$path'[expr {$writable ? " for writing" : ""}]:\
            $message"
    }
    if {[vn::select $tag.dirs] eq ""} {
        vn::file close $tag
        error "'$path' holds no attached directory tree"
    }
    mount $tag $point -writable $writable
    dict set mounts($point) owned 1
    if {$writable} {
        dict set mounts($point) end $end
    }
    return $point
}

# Removes the mount on path; a storage that mountfile opened is closed.
proc ::dovran::vfs::unmount {path} {
    variable mounts
    variable found
    set point [resolve $path]
    ::vfs::filesystem unmount $point
    if {[info exists mounts($point)] && [dict exists $mounts($point) owned]} {
        vn::file close [dict get $mounts($point) tag]
    }
    unset -nocomplain mounts($point) found($point)
}

# The path with every symbolic link resolved, its last part included
# (normalising a name below it resolves the path as a directory would be).
proc ::dovran::vfs::resolve {path} {
    file dirname [file normalize [file join $path _]]
}

proc ::dovran::vfs::posix {name} {
    variable errno
    ::vfs::filesystem posixerror $errno($name)
}

# The vfs core's entry point.
proc ::dovran::vfs::handler {point op root relative actual args} {
    switch -- $op {
        stat - access - matchindirectory - open - fileattributes {
            Fresh $point
            return [Op_$op $point $relative $actual {*}$args]
        }
        createdirectory - removedirectory - deletefile - utime {
            return [Writing $point \
                [list Op_$op $point $relative $actual {*}$args] EAGAIN]
        }
        default {
            posix EINVAL
        }
    }
}

# ---- finding entries --------------------------------------------------

# {dir D} for a directory (row D of dirs), {file D F} for row F of the
# files of directory D, or {} when nothing has that path.
proc ::dovran::vfs::locate {point relative} {
    variable mounts
    variable found
    if {[info exists found($point)] && [dict exists $found($point) $relative]} {
        return [dict get $found($point) $relative]
    }
    set result [Walk [dict get $mounts($point) tag] $relative]
    dict set found($point) $relative $result
    return $result
}

proc ::dovran::vfs::Walk {tag relative} {
    if {$relative eq ""} {
        return [list dir 0]
    }
    set dir 0
    set parts [split $relative /]
    foreach part [lrange $parts 0 end-1] {
        set dir [lindex [vn::select $tag.dirs -exact name $part parent $dir] 0]
        if {$dir eq ""} {
            return {}
        }
    }
    set leaf [lindex $parts end]
    set sub [lindex [vn::select $tag.dirs -exact name $leaf parent $dir] 0]
    if {$sub ne ""} {
        return [list dir $sub]
    }
    set row [lindex [vn::select $tag.dirs!$dir.files -exact name $leaf] 0]
    if {$row eq ""} {
        return {}
    }
    return [list file $dir $row]
}

proc ::dovran::vfs::forget {point} {
    variable found
    unset -nocomplain found($point)
}

proc ::dovran::vfs::writable {point} {
    variable mounts
    dict get $mounts($point) writable
}

proc ::dovran::vfs::tag {point} {
    variable mounts
    dict get $mounts($point) tag
}

# The entry at relative, as locate gives it; ENOENT when nothing is there.
proc ::dovran::vfs::Existing {point relative} {
    set entry [locate $point $relative]
    if {$entry eq ""} {
        posix ENOENT
    }
    return $entry
}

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

# ---- the operations ---------------------------------------------------

proc ::dovran::vfs::Op_stat {point relative actual} {
    variable mounts
    set entry [Existing $point $relative]
    set m $mounts($point)
    set tag [dict get $m tag]
    set stat [list dev [dict get $m dev] nlink 1 \
        uid [dict get $m uid] gid [dict get $m gid] \
        atime [dict get $m atime] ctime [dict get $m ctime] \
        mtime [dict get $m mtime]]
    set w [dict get $m writable]
    lassign $entry kind dir row
    if {$kind eq "dir"} {
        lappend stat type directory size 0 ino [expr {($dir + 1) << 32}] \
            mode [expr {$w ? 0755 : 0555}]
        return $stat
    }
    set cell $tag.dirs!$dir.files!$row
    set size [vn::get $cell size]
    if {[dict get $m hasMtime]} {
        set mtime [vn::get $cell mtime]
        dict set stat mtime $mtime
        dict set stat atime $mtime
        dict set stat ctime $mtime
    }
    lappend stat type file size $size \
        ino [expr {(($dir + 1) << 32) + $row + 1}] \
        mode [expr {$w ? 0644 : 0444}]
    return $stat
}

proc ::dovran::vfs::Op_access {point relative actual mode} {
    set entry [Existing $point $relative]
    if {($mode & 2) && ![writable $point]} {
        posix EROFS
    }
    if {($mode & 1) && [lindex $entry 0] eq "file"} {
        posix EACCES
    }
    return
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
    if {[catch {vn::file open $writer $point -nocommit} message]} {
        if {$busy ne ""} {
            posix $busy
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

# Reloads the mount's storage when its file has changed (its datafile's
# end moved: while this process holds a state of the file, the commits of
# others only append).
proc ::dovran::vfs::Fresh {point} {
    variable mounts
    if {![dict exists $mounts($point) end]} {
        return
    }
    if {[catch {vn::file end $point} end]} {
        set end -1
    }
    if {$end != [dict get $mounts($point) end]} {
        Reload $point $end
    }
}

proc ::dovran::vfs::Reload {point {end {}}} {
    variable mounts
    if {$end eq "" && [catch {vn::file end $point} end]} {
        set end -1
    }
    vn::file rollback [tag $point]
    dict set mounts($point) end $end
    forget $point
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
