# Shows what a Varnel datafile holds; the datafile may stand alone or be
# attached to the end of another file, such as a runtime or a packed
# program.
#
#     dovran -datafile file ?command arg ...?
#
# (the copy of this tool that every runtime carries; from the source tree
# also as `dovran image/tools/datafile.tcl ...`).
#
# Commands:
#   summary                  (the default) where the datafile lies, its
#                            views with their row counts and structure,
#                            sizes and free space
#   structure                the structure of every view, one property a
#                            line, subviews indented
#   rows view ?first? ?count?
#                            rows of a view, from first (default 0), at
#                            most count (default 20); view may be a path
#                            into a subview such as dirs!0.files
#   space                    the free ranges of the datafile
#   check                    reads every cell of every view and subview;
#                            for the image layout it also decompresses
#                            every file and follows every directory to the
#                            root. Exit status 1 when anything is wrong.
#   tree                     the files of the image layout, with their
#                            sizes in full and as stored

package require dovran::image

namespace eval ::datafile {
    variable usage "usage: dovran -datafile file ?summary|structure|space|check|tree?\n\
       dovran -datafile file rows view ?first? ?count?"
    variable problems 0
}

proc ::datafile::fail {message} {
    puts stderr "datafile: $message"
    exit 1
}

proc ::datafile::openFile {file} {
    if {![file exists $file]} {
        fail "no such file: $file"
    }
    if {[catch {::dovran::image::native $file} native]} {
        fail $native
    }
    if {$native eq $file && [file isdirectory $file]} {
        fail "'$file' is a directory"
    }
    if {[catch {::dovran::image::locate $native} where]} {
        fail "'$file' holds no Varnel datafile"
    }
    if {[catch {vn::file open db $native -readonly} message]} {
        fail "cannot open the datafile in '$file': $message"
    }
    return [list $native {*}$where]
}

# Values as a person reads them: long texts cut, bytes and subviews
# summarised.
proc ::datafile::show {type value} {
    switch -- $type {
        B {
            set n [string length $value]
            if {$n <= 32 && [regexp {^[[:print:]]*$} $value]} {
                return "\"$value\""
            }
            return "<$n bytes>"
        }
        V {
            return "<$value rows>"
        }
        S {
            if {[string length $value] > 60} {
                set value "[string range $value 0 56]..."
            }
            return "\"[string map [list \n \\n \t \\t] $value]\""
        }
        default {
            return $value
        }
    }
}

# {name type} for each property of the view at path.
proc ::datafile::properties {path} {
    set result {}
    foreach text [vn::view properties $path] {
        set parts [split $text :]
        if {[llength $parts] == 1} {
            lappend result [list $text S]
        } else {
            lappend result [list [join [lrange $parts 0 end-1] :] [lindex $parts end]]
        }
    }
    return $result
}

interp alias {} ::datafile::bytes {} ::dovran::image::sizeText

# The free ranges as {start end} pairs, or an error when they cannot be
# known: the map exists only in a storage open for writing, which a
# running program or a file without write permission does not allow.
# Nothing is ever committed through that storage.
proc ::datafile::freeRanges {native} {
    if {![file writable $native] || $native eq "/proc/self/exe"} {
        error "the file is not writable here"
    }
    # A program that is running cannot be opened for writing (text file
    # busy); the storage would wait for that to pass, this asks once.
    if {[catch {close [open $native r+]} message]} {
        error [::dovran::image::Reason $message]
    }
    if {[catch {vn::file open space $native -nocommit} message]} {
        error $message
    }
    try {
        # The map learns where each column lies as the column is first
        # seen, so every subview is looked at first.
        foreach view [vn::file views space] {
            touch space.$view
        }
        set entries [vn::file space space]
    } finally {
        vn::file close space
    }
    # The entries left after the first: free ranges as start/end pairs,
    # then where the used space ends.
    set pairs {}
    foreach {start end} [lrange $entries 1 end-1] {
        lappend pairs [list $start $end]
    }
    return $pairs
}

proc ::datafile::touch {path} {
    set subs {}
    foreach prop [properties $path] {
        if {[lindex $prop 1] eq "V"} {
            lappend subs [lindex $prop 0]
        }
    }
    if {[llength $subs] == 0} {
        return
    }
    set size [vn::view size $path]
    for {set r 0} {$r < $size} {incr r} {
        foreach sub $subs {
            touch $path!$r.$sub
        }
    }
}

proc ::datafile::summary {file native start end} {
    set f [open $native rb]
    seek $f $start
    set mark [read $f 2]
    close $f
    set total [file size $native]
    puts "file:       $file ([bytes $total])"
    if {$start == 0 && $end == $total} {
        puts "datafile:   the whole file"
    } else {
        puts "datafile:   bytes $start to $end ([bytes [expr {$end - $start}]]),\
            after [bytes $start] of other data"
    }
    puts "byte order: [expr {$mark eq "JL" ? "little-endian" : "big-endian"}]"
    set views [vn::file views db]
    puts "views:      [llength $views]"
    foreach view $views {
        puts [format "  %-16s %8d rows  %s" $view [vn::view size db.$view] \
            [layoutText [vn::view layout db.$view]]]
    }
    if {[catch {freeRanges $native} ranges]} {
        puts "free space: not known ($ranges)"
    } else {
        set free 0
        foreach range $ranges {
            incr free [expr {[lindex $range 1] - [lindex $range 0]}]
        }
        puts "free space: [bytes $free] in [llength $ranges] ranges"
    }
}

# A layout list in the form of a structure description.
proc ::datafile::layoutText {layout} {
    set parts {}
    foreach item $layout {
        if {[llength $item] == 2} {
            lappend parts "[lindex $item 0]\[[layoutText [lindex $item 1]]\]"
        } else {
            lappend parts $item
        }
    }
    join $parts ,
}

proc ::datafile::structure {} {
    foreach view [vn::file views db] {
        puts "$view ([vn::view size db.$view] rows)"
        printLayout [vn::view layout db.$view] "    "
    }
}

proc ::datafile::printLayout {layout indent} {
    foreach item $layout {
        if {[llength $item] == 2} {
            puts "$indent[lindex $item 0]: subview"
            printLayout [lindex $item 1] "$indent    "
        } else {
            set parts [split $item :]
            set type [expr {[llength $parts] > 1 ? [lindex $parts end] : "S"}]
            puts "$indent[lindex $parts 0]: [typeName $type]"
        }
    }
}

proc ::datafile::typeName {type} {
    switch -- $type {
        I {return "integer"}
        L {return "64-bit integer"}
        F {return "float"}
        D {return "double"}
        S {return "string"}
        B - M {return "bytes"}
        V {return "subview"}
        default {return "type $type"}
    }
}

# The path of a view named on the command line: a top-level view, or a
# path such as dirs!0.files that must lead to an existing subview.
proc ::datafile::viewPath {view} {
    set top [lindex [split $view .!] 0]
    if {$top ni [vn::file views db]} {
        fail "no view '$top' (views: [join [vn::file views db] {, }])"
    }
    set path db.$view
    set parts [split [string range $view [string length $top] end] !]
    set here db.$top
    foreach part [lrange $parts 1 end] {
        if {![regexp {^(\d+)\.(.+)$} $part -> row sub]} {
            fail "bad view path '$view': give view!row.subview"
        }
        if {$row >= [vn::view size $here]} {
            fail "'[string range $here 3 end]' has no row $row"
        }
        set types [dict create {*}[join [properties $here]]]
        if {![dict exists $types $sub] || [dict get $types $sub] ne "V"} {
            fail "'[string range $here 3 end]' has no subview '$sub'"
        }
        set here $here!$row.$sub
    }
    return $here
}

proc ::datafile::rows {view first count} {
    foreach {value what} [list $first first $count count] {
        if {![string is integer -strict $value] || $value < 0} {
            fail "$what must be a number of 0 or more, not \"$value\""
        }
    }
    set path [viewPath $view]
    set size [vn::view size $path]
    set props [properties $path]
    set last [expr {min($size, $first + $count)}]
    puts "$view: $size rows; properties [join [lmap p $props {join $p :}] {, }]"
    if {$first >= $size && $size > 0} {
        puts "(no row $first)"
    }
    for {set r $first} {$r < $last} {incr r} {
        set fields {}
        foreach prop $props {
            lassign $prop name type
            if {[catch {vn::get $path!$r $name:$type} value]} {
                lappend fields "$name=<unreadable: $value>"
            } else {
                lappend fields "$name=[show $type $value]"
            }
        }
        puts [format "%6d  %s" $r [join $fields "  "]]
    }
    if {$last < $size} {
        puts "... [expr {$size - $last}] more rows"
    }
}

proc ::datafile::space {native} {
    if {[catch {freeRanges $native} ranges]} {
        fail "the free space is not known: $ranges"
    }
    set free 0
    foreach range $ranges {
        lassign $range start end
        puts [format "%10d %10d  %s" $start $end [bytes [expr {$end - $start}]]]
        incr free [expr {$end - $start}]
    }
    puts "[llength $ranges] free ranges, [bytes $free]"
}

proc ::datafile::problem {message} {
    variable problems
    incr problems
    puts "problem: $message"
}

# Reads every cell below path; returns the number of cells read.
proc ::datafile::walk {path label} {
    set cells 0
    set size [vn::view size $path]
    set props [properties $path]
    for {set r 0} {$r < $size} {incr r} {
        foreach prop $props {
            lassign $prop name type
            incr cells
            if {[catch {vn::get $path!$r $name:$type} value]} {
                problem "$label!$r.$name cannot be read: $value"
                continue
            }
            if {$type eq "V"} {
                incr cells [walk $path!$r.$name $label!$r.$name]
            }
        }
    }
    return $cells
}

proc ::datafile::check {} {
    variable problems
    set cells 0
    foreach view [vn::file views db] {
        incr cells [walk db.$view $view]
    }
    puts "read $cells cells"
    set views [vn::file views db]
    if {"dirs" in $views} {
        set layout [lmap p [properties db.dirs] {lindex $p 0}]
        if {"parent" in $layout && "files" in $layout} {
            checkTree
        }
    }
    if {$problems} {
        puts "$problems problems"
        exit 1
    }
    puts "no problems"
}

# The image layout: every directory leads to the root, every file's
# contents give its size.
proc ::datafile::checkTree {} {
    set dirs [vn::view size db.dirs]
    for {set d 1} {$d < $dirs} {incr d} {
        set seen {}
        set p $d
        while {$p != 0} {
            if {$p in $seen} {
                problem "directory row $d is in a loop of parents"
                break
            }
            lappend seen $p
            set p [vn::get db.dirs!$p parent]
            if {$p < 0 || $p >= $dirs} {
                problem "directory row $d leads to parent row $p, which does\
                    not exist"
                break
            }
        }
    }
    for {set d 1} {$d < $dirs} {incr d} {
        checkName "directory row $d" [vn::get db.dirs!$d name]
    }
    set files 0
    foreach entry [::dovran::image::files db] {
        lassign $entry path d f
        incr files
        set cell db.dirs!$d.files!$f
        checkName "file $f of directory row $d" [vn::get $cell name]
        if {[catch {vn::get $cell size contents} values]} {
            problem "$path cannot be read: $values"
            continue
        }
        lassign $values size data
        if {$size != [string length $data]} {
            if {[catch {zlib decompress $data} full]} {
                problem "$path does not decompress: $full"
                continue
            }
            if {[string length $full] != $size} {
                problem "$path decompresses to [string length $full] bytes,\
                    not $size"
            }
        }
    }
    puts "checked $dirs directories and $files files"
}

# A name in the tree that no file or directory can have (it would name
# another place when the tree is unwrapped or mounted).
proc ::datafile::checkName {what name} {
    if {$name in {"" . ..} || [string first / $name] >= 0 ||
            [string first \0 $name] >= 0} {
        problem "$what is named [list $name], which no file can be"
    }
}

proc ::datafile::tree {} {
    if {"dirs" ni [vn::file views db]} {
        fail "no directory tree here (no view 'dirs')"
    }
    set total 0
    set stored 0
    set count 0
    foreach entry [::dovran::image::files db] {
        lassign $entry path d f
        set size [vn::get db.dirs!$d.files!$f size]
        set bytes [vn::get db.dirs!$d.files!$f -size contents]
        incr total $size
        incr stored $bytes
        incr count
        set how [expr {$bytes == $size ? "as is" : "[bytes $bytes] stored"}]
        puts [format "%-50s %12s  %s" $path [bytes $size] $how]
    }
    puts "$count files, [bytes $total], [bytes $stored] stored"
}

proc ::datafile::run {arguments} {
    variable usage
    if {[llength $arguments] < 1} {
        fail $usage
    }
    set arguments [lassign $arguments file command]
    if {$command eq ""} {
        set command summary
    }
    set counts {summary 0 structure 0 space 0 check 0 tree 0 rows {1 3}}
    if {![dict exists $counts $command]} {
        fail "unknown command \"$command\"\n$usage"
    }
    lassign [dict get $counts $command] least most
    if {$most eq ""} {
        set most $least
    }
    if {[llength $arguments] < $least || [llength $arguments] > $most} {
        fail $usage
    }
    lassign [openFile $file] native start end
    switch -- $command {
        summary {summary $file $native $start $end}
        structure {structure}
        space {space $native}
        check {check}
        tree {tree}
        rows {
            lassign $arguments view first count
            if {$first eq ""} {
                set first 0
            }
            if {$count eq ""} {
                set count 20
            }
            rows $view $first $count
        }
    }
    vn::file close db
}

::datafile::run $argv
