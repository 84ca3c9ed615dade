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
#
# Mounting itself (::dovran::vfs::mount and resolve) and the handler of
# read-only mounts (::dovran::vfs::readonly), which every start and every
# package search use, are commands of the runtime (startup/readonly_mount.h);
# the mounts' descriptions are in ::dovran::vfs::mounts. This file holds
# the rest: mountfile, unmount and the handler of writable mounts, which
# boot.tcl makes stand-ins that evaluate this file when first called. The
# operations on files and directories found are in vfs_ops.tcl.

namespace eval ::dovran::vfs {
    # Per mount point: a dict with the storage tag, whether it is writable,
    # the carrying file's times and owner, and whether files have mtime
    # (::dovran::vfs::mount makes it).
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
        EPERM 1  ENOENT 2  EIO 5  EAGAIN 11  EACCES 13  EBUSY 16  EEXIST 17
        ENOTDIR 20  EISDIR 21  EINVAL 22  ENOSPC 28  EROFS 30  ENOTEMPTY 39
    }
    # The script vfs_ops.tcl: the operations that starting the runtime
    # needs none of (listings, channels, changes). It is read with this
    # file, so that it stays at hand whatever the scripts do with the
    # runtime's storage, and evaluated on first use.
    variable operations [::dovran::libraryBytes \
        $::dovran::runtimeDir/dovran/vfs_ops.tcl]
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
    # The state is taken first: a change made after it only shows as one
    # more.
    set end [State $point]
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

proc ::dovran::vfs::posix {name} {
    variable errno
    ::vfs::filesystem posixerror $errno($name)
}

# The vfs core's entry point. A path that holds nothing is answered
# before the operation (which would say the same) is even compiled.
proc ::dovran::vfs::handler {point op root relative actual args} {
    switch -- $op {
        stat - access {
            Fresh $point
            if {[locate $point $relative] eq ""} {
                posix ENOENT
            }
            return [Op_$op $point $relative $actual {*}$args]
        }
        matchindirectory - open - fileattributes {
            Fresh $point
            Operations
            return [Op_$op $point $relative $actual {*}$args]
        }
        createdirectory - removedirectory - deletefile - utime {
            Operations
            return [Writing $point \
                [list Op_$op $point $relative $actual {*}$args] EAGAIN]
        }
        default {
            posix EINVAL
        }
    }
}

proc ::dovran::vfs::Operations {} {
    variable operations
    if {[string length $operations]} {
        set script $operations
        set operations ""
        ::dovran::evaluate $script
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

# The state of the datafile in the file at point, as it is now: its end
# and its root walk's location, which differ for every two states the
# mount's storage can see (a commit of another process that reuses space
# keeps the end; one that appends moves it). -1 when it cannot be read.
proc ::dovran::vfs::State {point} {
    if {[namespace which -command ::dovran::datafilestate] eq ""} {
        set command [list vn::file end $point]
    } else {
        set command [list ::dovran::datafilestate $point]
    }
    if {[catch $command state]} {
        return -1
    }
    return $state
}

# Reloads the mount's storage when its file has changed (its datafile's
# state is not the one recorded at the last load).
proc ::dovran::vfs::Fresh {point} {
    variable mounts
    if {![dict exists $mounts($point) end]} {
        return
    }
    set end [State $point]
    if {$end ne [dict get $mounts($point) end]} {
        Reload $point $end
    }
}

proc ::dovran::vfs::Reload {point {end {}}} {
    variable mounts
    if {$end eq ""} {
        set end [State $point]
    }
    vn::file rollback [tag $point]
    dict set mounts($point) end $end
    forget $point
}
