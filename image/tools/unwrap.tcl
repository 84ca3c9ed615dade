# Unpacks the application packed into a file (a packed executable or an
# application script) into a new directory, which packs again into the
# same application.
#
#     dovran -unwrap FILE DIR
#
# (the copy of this tool that every runtime carries; from the source tree
# also as `dovran image/tools/unwrap.tcl ...`). DIR must not exist yet. The
# application's files and directories are written with their modification
# times; the runtime's own files of an executable (boot.tcl and .dovran)
# are left out, since packing brings them again. The last line of output
# is the pack command that makes the application again.

package require dovran::image

namespace eval ::unwrap {
    variable usage "usage: dovran -unwrap file dir"
}

proc ::unwrap::fail {message} {
    puts stderr "unwrap: $message"
    exit 1
}

proc ::unwrap::run {arguments} {
    variable usage
    if {[llength $arguments] != 2} {
        fail $usage
    }
    lassign $arguments file dir
    if {![file exists $file]} {
        fail "no such file: $file"
    }
    if {[catch {::dovran::image::native $file} native]} {
        fail $native
    }
    if {![file isfile $native]} {
        fail "'$file' is not a file"
    }
    if {[file exists $dir]} {
        fail "'$dir' exists: give a directory that does not exist yet"
    }
    if {[catch {::dovran::image::locate $native} where]} {
        fail "'$file' holds no packed application"
    }
    if {[catch {vn::file open unwrap $native -readonly} message]} {
        fail "cannot open the datafile in '$file': $message"
    }
    try {
        if {"dirs" ni [vn::file views unwrap] ||
                [vn::select unwrap.dirs!0.files -exact name main.tcl] eq ""} {
            fail "'$file' holds no packed application (no main.tcl)"
        }
        set rt $::dovran::image::runtimeDir
        set runtime [expr {[vn::select unwrap.dirs -exact name $rt parent 0] ne ""}]
        set files {}
        foreach entry [::dovran::image::files unwrap] {
            set path [lindex $entry 0]
            if {$runtime && ($path eq "boot.tcl" || [string match $rt/* $path])} {
                continue
            }
            lappend files $entry
        }
        set subdirs [directories unwrap $runtime]
        # Every name is checked before anything is written.
        foreach path [concat [lmap entry $files {lindex $entry 0}] $subdirs] {
            target $file $dir $path
        }
        file mkdir $dir
        set bytes 0
        set asIs 0
        foreach entry $files {
            lassign $entry path d f
            set cell unwrap.dirs!$d.files!$f
            lassign [vn::get $cell size mtime contents] size mtime data
            if {$size != [string length $data]} {
                if {[catch {zlib decompress $data} data] ||
                        [string length $data] != $size} {
                    fail "$path in '$file' is damaged"
                }
            } elseif {!$asIs} {
                set asIs [expr {[::dovran::image::encode $data 1] ne $data}]
            }
            set target [target $file $dir $path]
            file mkdir [file dirname $target]
            set out [open $target wb]
            puts -nonewline $out $data
            close $out
            file mtime $target $mtime
            incr bytes $size
        }
        foreach subdir $subdirs {
            file mkdir [target $file $dir $subdir]
        }
        set command [packCommand $native [lindex $where 0] $runtime $asIs]
    } finally {
        vn::file close unwrap
    }
    puts "unwrapped [llength $files] files ([::dovran::image::sizeText $bytes])\
        into $dir"
    puts "pack again with: dovran -pack $command-o [file tail $file] $dir"
}

# Where the file or directory at path (a relative path in the tree) goes
# below dir. A tree made by hand may hold names that would lead elsewhere
# ("..", or ~ for a home directory): it is refused.
proc ::unwrap::target {file dir path} {
    set target $dir
    foreach part [split $path /] {
        if {$part in {"" . ..} || [string first \0 $part] >= 0} {
            fail "'$file' holds an entry named [list $path], which cannot\
                be unwrapped"
        }
        # [file join] would take ~x for a home directory, ./~x it does not.
        set target [file join $target [expr {[string match ~* $part] ? "./$part" : $part}]]
    }
    return $target
}

# Every directory of the application's tree (the runtime's left out).
proc ::unwrap::directories {tag runtime} {
    set rt $::dovran::image::runtimeDir
    set result {}
    dict for {d path} [::dovran::image::directories $tag] {
        if {$path ne "" && (!$runtime ||
                ($path ne $rt && ![string match $rt/* $path]))} {
            lappend result $path
        }
    }
    return $result
}

# The options that pack the application again as it was packed: an
# application script's header tells whether it is writable and its #!
# line; files stored as they are although they would compress tell that
# compression was off.
proc ::unwrap::packCommand {native start runtime asIs} {
    set command ""
    if {!$runtime} {
        set f [open $native rb]
        set header [encoding convertfrom utf-8 [read $f $start]]
        close $f
        append command "-script "
        if {[regexp {\-writable 1\]} $header]} {
            append command "-writable "
        }
        set interpreter [string range [lindex [split $header \n] 0] 2 end]
        if {$interpreter ne "/usr/bin/env dovran"} {
            append command "-interpreter [list $interpreter] "
        }
    }
    if {$asIs} {
        append command "-compress 0 "
    }
    return $command
}

::unwrap::run $argv
