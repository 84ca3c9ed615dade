# Builds the runtime image: a copy of the bare runtime with a datafile in
# the layout of layout.tcl attached to its end. boot.tcl goes to the root;
# everything else of the runtime's goes below the runtime's own directory,
# .dovran, which leaves the rest of the tree to a packed application. Run
# by the bare runtime itself at build time:
#
#     dovran-bare build.tcl -bare FILE -output FILE -layout FILE -boot FILE
#         -runtime DIR -library DIR ?-zoneinfo DIR? ?-tool FILE ...?
#         ?-extension PACKAGE VERSION DIR ...?
#
#   -layout     layout.tcl, the definition of the tree's layout; its text
#               goes at the head of the image's boot.tcl, so that every
#               interpreter of the runtime has it
#   -boot       the boot script, for boot.tcl at the root
#   -runtime    the runtime's own scripts, for .dovran (runtime/dovran/
#               vfs.tcl becomes .dovran/dovran/vfs.tcl)
#   -library    the Tcl script library (init.tcl and the rest) for
#               .dovran/tcl8.6; its tcl8 subdirectory of modules goes to
#               .dovran/tcl8/8.6, where the module search looks for it
#   -zoneinfo   the host's binary time zone files, for .dovran/zoneinfo:
#               every file in the format (TZif) except the host's own
#               localtime and the posix/ and right/ variants
#   -tool       a tool script, for .dovran/tools (run as dovran -NAME)
#   -extension  a pkgIndex.tcl in .dovran/DIR that loads the static
#               PACKAGE of that VERSION, an extension built into the
#               runtime
#
# The bare runtime has no attached database, so its own initialisation
# stopped before init.tcl: only built-in commands are used here.

proc fail {message} {
    puts stderr "build: $message"
    exit 1
}

set options [dict create -extension {} -tool {}]
for {set i 0} {$i < $argc} {incr i} {
    set option [lindex $argv $i]
    switch -- $option {
        -bare - -output - -layout - -boot - -runtime - -library - -zoneinfo {
            dict set options $option [lindex $argv [incr i]]
        }
        -tool {
            dict lappend options -tool [lindex $argv [incr i]]
        }
        -extension {
            dict lappend options -extension [lrange $argv $i+1 $i+3]
            incr i 3
        }
        default {
            fail "unknown option \"$option\""
        }
    }
}
foreach option {-bare -output -layout -boot -runtime -library} {
    if {![dict exists $options $option]} {
        fail "missing $option"
    }
}
dict with options {}

source ${-layout}
source [file join ${-runtime} dovran image.tcl]

# Files read at every start of the runtime, and the runtime's own scripts
# that the start of an application reads, are kept as they are, so that
# starting costs no decompression.
set rt $::dovran::image::runtimeDir
set boot $::dovran::layout::bootScript
set plain [list $boot $rt/dovran/vfs.tcl $rt/dovran/vfs_ops.tcl $rt/dovran/runtime.tcl \
    $rt/tcl8.6/init.tcl]

proc add {tag path file} {
    global plain
    ::dovran::image::store $tag $path [::dovran::image::slurp $file] \
        [file mtime $file] [expr {$path ni $plain}]
}

proc addTree {tag prefix dir {skip {}}} {
    foreach entry [::dovran::image::scan $dir] {
        lassign $entry relative file
        if {[lindex [split $relative /] 0] in $skip} {
            continue
        }
        add $tag [string trimleft $prefix/$relative /] $file
    }
}

proc addZones {tag prefix dir} {
    foreach entry [::dovran::image::scan $dir] {
        lassign $entry relative file
        if {[lindex [split $relative /] 0] in {posix right localtime}} {
            continue
        }
        set data [::dovran::image::slurp $file]
        if {[string range $data 0 3] eq "TZif"} {
            ::dovran::image::store $tag $prefix/$relative $data \
                [file mtime $file] 1
        }
    }
}

set temporary ${-output}.tmp
file delete -force $temporary
file copy -force ${-bare} $temporary

try {
    vn::file open image $temporary -nocommit
    ::dovran::image::create image

    ::dovran::image::store image $boot \
        "[::dovran::image::slurp ${-layout}]\n[::dovran::image::slurp ${-boot}]" \
        [file mtime ${-boot}] 0
    addTree image $rt ${-runtime}
    addTree image $rt/tcl8.6 ${-library} tcl8
    if {[file isdirectory [file join ${-library} tcl8]]} {
        addTree image $rt/tcl8/8.6 [file join ${-library} tcl8]
    }
    foreach tool ${-tool} {
        add image $rt/tools/[file tail $tool] $tool
    }
    if {[info exists -zoneinfo]} {
        addZones image $rt/zoneinfo ${-zoneinfo}
    }
    foreach extension ${-extension} {
        lassign $extension package version dir
        ::dovran::image::store image $rt/$dir/pkgIndex.tcl \
            "package ifneeded $package $version \[list load {} $package\]\n" \
            [file mtime [info script]] 0
    }

    vn::file commit image
    vn::file close image
    file attributes $temporary -permissions 0755
    file rename -force $temporary ${-output}
} on error {message options} {
    catch {vn::file close image}
    file delete -force $temporary
    fail "cannot build ${-output}: $message"
}
