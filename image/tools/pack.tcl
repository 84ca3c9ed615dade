# Packs an application directory, which must hold main.tcl, into one file.
#
#     dovran -pack ?options? -o FILE appdir
#
# (the copy of this tool that every runtime carries; from the source tree
# also as `dovran image/tools/pack.tcl ...`). By default the result is an
# executable: a copy of the runtime with the runtime's library and the
# application attached. Running it runs main.tcl, with every argument in
# argv. With -script the result is an application script instead: a short
# Tcl header with the application attached, run by a dovran runtime
# (dovran app, or directly through its #! line); only such a script can be
# -writable, since a running executable cannot be written.
#
# Options:
#   -o FILE             the file to write (required)
#   -script             write an application script
#   -writable           keep files the application writes or deletes under
#                       its own directory (needs -script)
#   -package NAME       bundle the installed package NAME, and every
#                       package it loads, into the application's lib/
#                       (repeatable); they are found as this runtime finds
#                       them: TCLLIBPATH, TCL8_6_TM_PATH, the installed
#                       Tcl's directories
#   -compress BOOL      compress files where that pays (default 1)
#   -force              replace FILE when it exists
#   -runtime FILE       the runtime to copy (default: this one); a runtime
#                       with a library attached brings that library along
#   -interpreter PATH   the #! line's interpreter (default: /usr/bin/env
#                       dovran, the dovran found on PATH)
#   -quiet              no progress lines

package require dovran::image

namespace eval ::pack {
    variable usage "usage: dovran -pack ?-script? ?-writable? ?-package\
        name ...? ?-compress bool? ?-force? ?-runtime file? ?-interpreter\
        path? ?-quiet? -o file appdir"
    # A progress line is printed while packing more than this many files or
    # bytes.
    variable progressFiles 500
    variable progressBytes 33554432
}

proc ::pack::fail {message} {
    puts stderr "pack: $message"
    exit 1
}

proc ::pack::note {o message} {
    if {![dict get $o quiet]} {
        puts stderr "pack: $message"
    }
}

proc ::pack::options {arguments} {
    variable usage
    set o [dict create script 0 writable 0 compress 1 force 0 quiet 0 \
        runtime [info nameofexecutable] interpreter "/usr/bin/env dovran" \
        packages {}]
    set dirs {}
    for {set i 0} {$i < [llength $arguments]} {incr i} {
        set word [lindex $arguments $i]
        switch -- $word {
            -script - -writable - -force - -quiet {
                dict set o [string range $word 1 end] 1
            }
            -o - -compress - -runtime - -interpreter - -package {
                if {$i + 1 >= [llength $arguments]} {
                    fail "$word needs a value\n$usage"
                }
                set value [lindex $arguments [incr i]]
                if {$word eq "-compress" && ![string is boolean -strict $value]} {
                    fail "-compress needs a boolean, not \"$value\""
                }
                if {$word eq "-interpreter" && ($value eq "" ||
                        [string match "*\n*" $value])} {
                    fail "-interpreter needs a path on one line"
                }
                switch -- $word {
                    -o {dict set o output $value}
                    -package {dict lappend o packages $value}
                    default {dict set o [string range $word 1 end] $value}
                }
            }
            default {
                if {[string match -* $word]} {
                    fail "unknown option \"$word\"\n$usage"
                }
                lappend dirs $word
            }
        }
    }
    if {[llength $dirs] != 1 || ![dict exists $o output]} {
        fail $usage
    }
    dict set o appdir [lindex $dirs 0]
    if {[dict get $o writable] && ![dict get $o script]} {
        fail "-writable needs -script: a running executable cannot write to\
            itself"
    }
    return $o
}

# The application's files, after every check that can fail before
# anything is written: a list of entries {relative native ?data mtime?},
# where an entry without a native file holds its data itself, and a list
# of the directories that hold nothing, which are kept too.
proc ::pack::collect {o emptyVar} {
    upvar 1 $emptyVar empty
    set dir [dict get $o appdir]
    set out [file normalize [dict get $o output]]
    if {![file isdirectory $dir]} {
        fail "'$dir' is not a directory"
    }
    if {![file isfile [file join $dir main.tcl]]} {
        fail "'$dir' has no main.tcl: an application starts from it"
    }
    if {![dict get $o script] && [file exists [file join $dir boot.tcl]]} {
        fail "'$dir' holds boot.tcl, which would replace the runtime's own\
            boot script: give the file another name"
    }
    set rt $::dovran::image::runtimeDir
    if {[file exists [file join $dir $rt]]} {
        fail "'$dir' holds $rt, where the runtime keeps its own files (the\
            Tcl library, its scripts and tools): give it another name"
    }
    if {[file isdirectory $out]} {
        fail "'[dict get $o output]' is a directory"
    }
    if {[file exists $out] && ![dict get $o force]} {
        fail "'[dict get $o output]' exists: give -force to replace it"
    }
    if {![dict get $o script]} {
        if {[catch {::dovran::image::native [dict get $o runtime]} runtime]} {
            fail $runtime
        }
        if {![file isfile $runtime]} {
            fail "no runtime '[dict get $o runtime]'"
        }
    }
    if {[catch {::dovran::image::scan $dir empty} files]} {
        fail $files
    }
    # The output (and its temporary file) may lie inside the directory.
    set result {}
    foreach entry $files {
        set native [file normalize [lindex $entry 1]]
        if {$native ne $out && $native ne "$out.packing"} {
            lappend result $entry
        }
    }
    if {[llength [dict get $o packages]]} {
        lappend result {*}[bundle $o $result]
    }
    return $result
}

# ---- bundled packages -------------------------------------------------

# The entries of the packages named by -package and of every package they
# load, below lib/. Each is loaded in a fresh interpreter of this runtime,
# which finds installed packages as a script from outside does; what that
# interpreter then holds (but for Tcl itself and the runtime's own
# packages) is bundled. A package comes with the whole directory of the
# package index that declares it, as installed; a module (.tm) gets a
# directory of its own with an index that sources it.
proc ::pack::bundle {o appFiles} {
    set child [interp create]
    set loaded {
        lmap p [package names] {
            if {[package provide $p] eq ""} {
                continue
            }
            list $p [package provide $p] \
                [package ifneeded $p [package provide $p]]
        }
    }
    try {
        # What an interpreter holds from the start (Tcl, TclOO, the
        # runtime's built-in packages) is never bundled.
        set builtin [lmap entry [$child eval $loaded] {lindex $entry 0}]
        foreach name [dict get $o packages] {
            if {[catch {$child eval [list package require $name]} message]} {
                fail "cannot bundle package $name: $message"
            }
        }
        set present [$child eval $loaded]
        set searched [$child eval {concat $auto_path [tcl::tm::path list]}]
    } finally {
        interp delete $child
    }
    set runtime [file dirname [file dirname [info library]]]
    set own {}
    foreach entry $appFiles {
        dict set own [lindex $entry 0] 1
    }

    # Directory (or module file) -> the packages it brings.
    set sources [dict create]
    foreach entry [lsort -index 0 $present] {
        lassign $entry name version script
        if {$name in $builtin} {
            if {$name in [dict get $o packages]} {
                note $o "$name is part of the runtime: nothing to bundle"
            }
            continue
        }
        if {$script eq ""} {
            continue
        }
        set paths [scriptPaths $script]
        if {[string match "*load {} *" $script] || [llength [lmap p $paths {
                expr {[string match $runtime/* $p] ? $p : [continue]}}]]} {
            if {$name in [dict get $o packages]} {
                note $o "$name is part of the runtime: nothing to bundle"
            }
            continue
        }
        if {[llength $paths] == 0} {
            fail "cannot tell which files make up package $name $version\
                (it is loaded by: $script)"
        }
        set module [lsearch -inline -glob $paths *.tm]
        if {$module ne ""} {
            dict lappend sources [list module $module] "$name $version"
        } else {
            set dir [packageDirectory $name $paths $searched]
            dict lappend sources [list dir $dir] "$name $version"
        }
    }

    set result {}
    set taken [dict create]
    dict for {source packages} $sources {
        lassign $source kind path
        if {$kind eq "module"} {
            lassign [lindex $packages 0] name version
            set target lib/[string map {:: _} $name]
            set index "package ifneeded [list $name] [list $version]\
                \[list source -encoding utf-8 \[file join \$dir [list [file tail $path]]\]\]\n"
            set entries [list [list $target/[file tail $path] $path] \
                [list $target/pkgIndex.tcl "" $index [file mtime $path]]]
        } else {
            set target lib/[file tail $path]
            if {[catch {::dovran::image::scan $path} found]} {
                fail "cannot bundle [join $packages {, }]: $found"
            }
            set entries [lmap e $found {
                list $target/[lindex $e 0] [lindex $e 1]
            }]
        }
        if {[dict exists $taken $target]} {
            fail "[join $packages {, }] and [dict get $taken $target] would\
                both go to $target"
        }
        dict set taken $target [join $packages {, }]
        foreach ownPath [dict keys $own] {
            if {[string match $target/* $ownPath]} {
                fail "bundling [join $packages {, }] needs $target, which\
                    the application has already"
            }
        }
        note $o "bundling [join $packages {, }] from $path into $target\
            ([llength $entries] files)"
        lappend result {*}$entries
    }
    return $result
}

# The existing files an ifneeded script names by absolute path.
proc ::pack::scriptPaths {script} {
    lsort -unique [lmap word [regexp -all -inline {[^\s{}\[\]";]+} $script] {
        if {[file pathtype $word] ne "absolute" || ![file isfile $word]} {
            continue
        }
        file normalize $word
    }]
}

# The directory of the package index that declares a package: the nearest
# directory above all of its files that holds a pkgIndex.tcl, below (not
# at) one of the directories the search looks in.
proc ::pack::packageDirectory {name paths searched} {
    set dir [file dirname [lindex $paths 0]]
    foreach path $paths {
        while {![string match $dir/* $path]} {
            set dir [file dirname $dir]
        }
    }
    set roots [lmap r $searched {file normalize $r}]
    while {$dir ni $roots && $dir ne [file dirname $dir]} {
        if {[file isfile [file join $dir pkgIndex.tcl]]} {
            foreach root $roots {
                if {[string match $root/* $dir]} {
                    return $dir
                }
            }
        }
        set dir [file dirname $dir]
    }
    fail "cannot tell which directory holds package $name: no package\
        index above [join $paths {, }] below a directory of the search"
}

# ---- writing ----------------------------------------------------------

# Writes the executable part of a packed program: the runtime without any
# datafile attached to it. Returns the runtime's own datafile tag, or ""
# when it has none.
proc ::pack::runtimePrefix {runtime temporary} {
    if {[catch {::dovran::image::locate $runtime} where]} {
        set length [file size $runtime]
        set attached 0
    } else {
        set length [lindex $where 0]
        set attached 1
    }
    set in [open $runtime rb]
    set out [open $temporary wb]
    try {
        fcopy $in $out -size $length
    } finally {
        close $in
        close $out
    }
    if {!$attached} {
        return ""
    }
    vn::file open packsource $runtime -readonly
    return packsource
}

proc ::pack::header {o} {
    set interpreter [dict get $o interpreter]
    set writable [dict get $o writable]
    # The last line is left open: the datafile that follows begins with two
    # letters and the byte that ends [source], so those two letters end up
    # in this comment.
    return "#!$interpreter
# A dovran application: main.tcl and the files beside it are kept in the
# datafile attached to this script. Run it with dovran, or on its own.
if {\[namespace which -command ::dovran::application\] eq {}} {
    error {this application needs the dovran runtime}
}
set argv0 \[::dovran::application \[info script\] -writable $writable\]
source \$argv0
# "
}

interp alias {} ::pack::size {} ::dovran::image::sizeText

proc ::pack::run {arguments} {
    variable progressFiles
    variable progressBytes
    set o [options $arguments]
    set files [collect $o empty]
    set output [dict get $o output]
    set compress [dict get $o compress]
    set total 0
    foreach entry $files {
        lassign $entry relative native data
        incr total [expr {$native eq "" ? [string length $data] : [file size $native]}]
    }
    if {$total > $::dovran::image::maxBytes} {
        fail "'[dict get $o appdir]' holds [size $total], more than one\
            datafile can keep"
    }
    set temporary $output.packing
    file delete -force $temporary
    set source ""
    try {
        if {[dict get $o script]} {
            set f [open $temporary wb]
            puts -nonewline $f [encoding convertto utf-8 [header $o]]
            close $f
        } else {
            set source [runtimePrefix [::dovran::image::native [dict get $o runtime]] $temporary]
            if {$source eq ""} {
                set source exe
            }
        }
        vn::file open pack $temporary -nocommit
        ::dovran::image::create pack
        if {$source ne ""} {
            copyLibrary $source pack $compress
        }
        set loud [expr {![dict get $o quiet] &&
            ([llength $files] > $progressFiles || $total > $progressBytes)}]
        set done 0
        set bytes 0
        set stored 0
        set step 0
        foreach entry $files {
            lassign $entry relative native data mtime
            if {$native eq ""} {
                # made here: data and mtime are given
            } elseif {[catch {::dovran::image::slurp $native} data]} {
                error "cannot read '$native': [::dovran::image::Reason $data]"
            } else {
                set mtime [file mtime $native]
            }
            set encoded [::dovran::image::encode $data $compress]
            ::dovran::image::storeRaw pack $relative [string length $data] \
                $encoded $mtime
            incr done
            incr bytes [string length $data]
            incr stored [string length $encoded]
            if {$loud && $done * 10 / [llength $files] > $step} {
                set step [expr {$done * 10 / [llength $files]}]
                puts stderr "pack: $done of [llength $files] files, [size $bytes]"
            }
        }
        foreach dir $empty {
            ::dovran::image::directory pack $dir
        }
        vn::file commit pack
        vn::file close pack
        if {$source eq "packsource"} {
            vn::file close packsource
        }
        file attributes $temporary -permissions 0755
        file rename -force $temporary $output
    } on error {message} {
        catch {vn::file close pack}
        catch {vn::file close packsource}
        file delete -force $temporary
        fail "cannot write '$output': $message"
    }
    set kind [expr {[dict get $o script] ? "application script" : "executable"}]
    puts "packed [llength $files] files ([size $bytes], [size $stored]\
        stored) into the $kind $output"
}

# The runtime's own files (boot.tcl and .dovran), copied in their stored
# form (decompressed when compression is off).
proc ::pack::copyLibrary {from to compress} {
    set rt $::dovran::image::runtimeDir
    foreach entry [::dovran::image::files $from] {
        lassign $entry path dir row
        if {$path ne "boot.tcl" && ![string match $rt/* $path]} {
            continue
        }
        set cell $from.dirs!$dir.files!$row
        lassign [vn::get $cell size mtime contents] size mtime data
        if {!$compress && $size != [string length $data]} {
            set data [zlib decompress $data]
        }
        ::dovran::image::storeRaw $to $path $size $data $mtime
    }
}

::pack::run $argv
