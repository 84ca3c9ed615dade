# Writing and reading the image layout: the directory tree kept in the
# database attached to a runtime, a packed application or an application
# script. The runtime's image builder, the packing tool and the datafile
# tool share these procedures.
#
# The layout is defined once, in image/layout.tcl (::dovran::layout),
# which every booted runtime holds and the image builder sources first.
# In the tree of a runtime or a packed executable, the runtime's own files
# are boot.tcl and everything below the root directory .dovran (the Tcl
# library in .dovran/tcl8.6, modules in .dovran/tcl8/8.6, the runtime's
# scripts in .dovran/dovran, the packing tools in .dovran/tools); the rest
# of the tree is the application's. A mounted runtime does not list those
# two names in its root directory.

package require Tcl 8.6

if {![info exists ::dovran::layout::dirs]} {
    error "the image layout is not defined: layout.tcl must be sourced first"
}

namespace eval ::dovran::image {
    # Largest datafile the engine can hold (positions are signed 32-bit),
    # less room for the structure and the marks.
    variable maxBytes 2000000000
    # The runtime's own directory, and the names in the root directory
    # that belong to the runtime.
    variable runtimeDir $::dovran::layout::runtimeDir
    variable reserved [list $::dovran::layout::bootScript $runtimeDir]
}

# The layout of the view named view, as [vn::view layout] takes it.
proc ::dovran::image::Layout {view} {
    lmap {property type} [set ::dovran::layout::$view] {
        switch -- $type {
            S {set property}
            V {list $property [Layout $property]}
            default {string cat $property : $type}
        }
    }
}

namespace eval ::dovran::image {
    variable layout [Layout dirs]
    # The procedures here address the properties by name; they are the
    # names of the definition.
    if {$::dovran::layout::dirs ne {name S parent I files V} ||
            $::dovran::layout::files ne {name S size I mtime L contents B}} {
        error "the image library does not know the layout of layout.tcl"
    }
}

# Gives the storage open as tag the image layout, with its root directory.
proc ::dovran::image::create {tag} {
    variable layout
    vn::view layout $tag.dirs $layout
    if {[vn::view size $tag.dirs] == 0} {
        vn::row append $tag.dirs name "" parent -1
    }
    return
}

# The dirs row of the directory at path ("a/b", "" for the root), made
# with its parents when missing.
proc ::dovran::image::directory {tag path} {
    set dir 0
    foreach part [split $path /] {
        if {$part eq ""} {
            continue
        }
        set sub [lindex [vn::select $tag.dirs -exact name $part parent $dir] 0]
        if {$sub eq ""} {
            set cursor [vn::row append $tag.dirs name $part parent $dir]
            set sub [lindex [split $cursor !] end]
        }
        set dir $sub
    }
    return $dir
}

# The stored form of data: compressed when that saves enough to be worth
# a decompression on every read, else the bytes themselves.
proc ::dovran::image::encode {data compress} {
    set size [string length $data]
    if {$compress && $size > 0} {
        set packed [zlib compress $data 9]
        if {[string length $packed] <= $size - $size / 16 - 16} {
            return $packed
        }
    }
    return $data
}

# Stores a file at path (its directories made as needed), replacing any
# file of that name. stored is the stored form (see encode), size the
# file's length.
proc ::dovran::image::storeRaw {tag path size stored mtime} {
    set dir [directory $tag [join [lrange [split $path /] 0 end-1] /]]
    set name [lindex [split $path /] end]
    set row [lindex [vn::select $tag.dirs!$dir.files -exact name $name] 0]
    if {$row eq ""} {
        vn::row append $tag.dirs!$dir.files name $name size $size \
            mtime $mtime contents $stored
    } else {
        vn::set $tag.dirs!$dir.files!$row size $size mtime $mtime \
            contents $stored
    }
    return
}

proc ::dovran::image::store {tag path data mtime compress} {
    storeRaw $tag $path [string length $data] [encode $data $compress] $mtime
}

# Reads a whole file as bytes.
proc ::dovran::image::slurp {file} {
    set f [open $file rb]
    try {
        return [read $f]
    } finally {
        close $f
    }
}

# A byte count as a person reads it, for the tools' reports: bytes up to
# 10 KB, then KB up to 10 MB, then MB.
proc ::dovran::image::sizeText {n} {
    if {$n < 10240} {
        return "$n bytes"
    } elseif {$n < 10485760} {
        return "[format %.1f [expr {$n / 1024.0}]] KB"
    }
    return "[format %.1f [expr {$n / 1048576.0}]] MB"
}

# Every file below dir as a list of {relative-path native-path}, sorted,
# after checking that each can be packed: a file that cannot be read, a
# special file or a directory loop stops the scan with a clear error
# before anything is written. With emptyVar, that variable gets the
# relative paths of the directories that hold nothing at all.
proc ::dovran::image::scan {dir {emptyVar ""}} {
    set dir [file normalize $dir]
    if {![file isdirectory $dir]} {
        error "'$dir' is not a directory"
    }
    set result {}
    set empty {}
    Scan $dir "" {} result empty
    if {$emptyVar ne ""} {
        upvar 1 $emptyVar emptyDirs
        set emptyDirs $empty
    }
    return $result
}

proc ::dovran::image::Scan {dir relative seen resultVar emptyVar} {
    upvar 1 $resultVar result $emptyVar empty
    file stat $dir st
    set id $st(dev):$st(ino)
    if {$id in $seen} {
        error "'$dir' leads back into a directory above it (a symbolic link\
            loop)"
    }
    lappend seen $id
    if {[catch {glob -nocomplain -tails -directory $dir * .*} names]} {
        error "cannot read directory '$dir': $names"
    }
    set names [lsearch -all -inline -exact -not \
        [lsearch -all -inline -exact -not $names .] ..]
    if {[llength $names] == 0 && $relative ne ""} {
        lappend empty $relative
    }
    foreach name [lsort $names] {
        # [file join] would take a name such as ~ or ~x for a home
        # directory, ./~x it does not.
        set path [file join $dir [expr {[string match ~* $name] ? "./$name" : $name}]]
        set rel [expr {$relative eq "" ? $name : "$relative/$name"}]
        if {[catch {file stat $path st} message]} {
            error "cannot read '$path': [Reason $message]"
        }
        switch -- $st(type) {
            file {
                if {![file readable $path]} {
                    error "cannot read '$path': permission denied"
                }
                lappend result [list $rel $path]
            }
            directory {
                Scan $path $rel $seen result empty
            }
            default {
                error "cannot pack '$path': not a regular file or directory\
                    ($st(type))"
            }
        }
    }
}

# The part of an interpreter's file error message after the file name.
proc ::dovran::image::Reason {message} {
    if {[regexp {": (.*)$} $message -> reason]} {
        return $reason
    }
    return $message
}

# A name under which the file at path can be read as a file. A runtime's
# file is hidden behind the mount of its own database, so the running
# runtime is read through /proc.
proc ::dovran::image::native {path} {
    if {[namespace which -command ::vfs::filesystem] eq "" ||
            [namespace which -command ::dovran::vfs::resolve] eq ""} {
        return $path
    }
    set point [::dovran::vfs::resolve $path]
    if {$point ni [::vfs::filesystem info]} {
        return $path
    }
    if {$point eq [::dovran::vfs::resolve [info nameofexecutable]] &&
            [file isfile /proc/self/exe]} {
        return /proc/self/exe
    }
    error "'$path' is mounted as a directory and cannot be read as a file"
}

# Where the datafile attached to file lies: {start end}, the positions of
# its header and of the end of its data within the file, found the way the
# engine finds it (from the marks at the end). Fails when there is none.
#
# The marks, 8 bytes each (big-endian fields):
#
#   OFFSET SIZE MEANING
#   0      1    0x80 for tail marks (0x90-0x9F: skip marks too);
#               'J' or 'L' for the header
#   1      3    tail marks: root walk length (0 for a skip mark);
#               header: 'L' or 'J', 0x1A, 0x00
#   4      4    tail marks: root walk position, or for a skip mark its
#               own distance from the datafile's start;
#               header: datafile length
proc ::dovran::image::locate {file} {
    set f [open $file rb]
    try {
        seek $f 0 end
        set end [tell $f]
        set pos $end
        set last $end
        set state 0
        while 1 {
            incr pos -8
            if {$pos < 0 && $state != 3} {
                set pos 0
                set state 3
            }
            seek $f $pos
            set mark [read $f 8]
            if {[string length $mark] < 8} {
                break
            }
            binary scan $mark cucucucuIu m0 m1 m2 m3 offset
            set count [expr {($m1 << 16) | ($m2 << 8) | $m3}]
            set skip [expr {(($m0 & 0xF0) == 0x90 ||
                ($m0 == 0x80 && $count == 0)) && $offset > 0}]
            set commit [expr {$m0 == 0x80 && $count > 0 && $offset > 0}]
            set header [expr {($m0 == 0x4A || $m0 == 0x4C) &&
                ($m0 ^ $m1) == 6 && $m2 == 0x1A && ($m3 & 0x40) == 0}]
            switch -- $state {
                0 {
                    if {$skip} {
                        incr pos -$offset
                        set last $pos
                    } elseif {$commit} {
                        set state 1
                    } else {
                        set pos 8
                        set state 3
                    }
                }
                1 {
                    if {!$skip} {
                        break
                    }
                    set pos [expr {$pos - $offset + 8}]
                    set state 2
                }
                2 {
                    if {$header} {
                        return [list $pos $last]
                    }
                    set pos 8
                    set state 3
                }
                3 {
                    if {$header && $m3 == 0x80} {
                        return [list $pos $last]
                    }
                    incr pos 16
                    if {$pos > 4096} {
                        break
                    }
                }
            }
        }
    } finally {
        close $f
    }
    error "'$file' holds no Varnel datafile"
}

# Every directory of the tree in the storage open as tag that leads to the
# root: a dict from dirs row to path ("" for the root), in row order.
proc ::dovran::image::directories {tag} {
    set rows [vn::view size $tag.dirs]
    set paths [dict create 0 ""]
    # Parents may come after their children in a tree that was edited, so
    # keep resolving until no row is left.
    set pending {}
    for {set d 1} {$d < $rows} {incr d} {
        lappend pending $d
    }
    while {[llength $pending]} {
        set left {}
        foreach d $pending {
            set p [vn::get $tag.dirs!$d parent]
            if {[dict exists $paths $p]} {
                set name [vn::get $tag.dirs!$d name]
                set parent [dict get $paths $p]
                dict set paths $d [expr {$parent eq "" ? $name : "$parent/$name"}]
            } else {
                lappend left $d
            }
        }
        if {[llength $left] == [llength $pending]} {
            break
        }
        set pending $left
    }
    set result [dict create]
    foreach d [lsort -integer [dict keys $paths]] {
        dict set result $d [dict get $paths $d]
    }
    return $result
}

# Every file of the tree in the storage open as tag: a list of
# {path dirrow filerow}, directories before their contents.
proc ::dovran::image::files {tag} {
    set result {}
    dict for {d dir} [directories $tag] {
        set n [vn::view size $tag.dirs!$d.files]
        for {set f 0} {$f < $n} {incr f} {
            set name [vn::get $tag.dirs!$d.files!$f name]
            lappend result [list [expr {$dir eq "" ? $name : "$dir/$name"}] $d $f]
        }
    }
    return $result
}

package provide dovran::image 1.0
