# A short tour of what the runtime carries:
#
#     build/dovran examples/demo.tcl
#
# Until an image with an attached database is built, the runtime reports on
# standard error that its boot found none; everything below still works.

load {} dovranpath
load {} pwb
puts "runtime path:  [::tcl::dovranpath]"
puts "interpreter:   Tcl [info patchlevel]"
puts "library path:  [librarypath]"

set builtin {}
foreach entry [info loaded] {
    lassign $entry file name
    if {$file eq ""} {
        set builtin [linsert $builtin 0 $name]
    }
}
puts "built-in:      $builtin"

# The threading extension: three workers each sum a range of integers; the
# answers arrive as events while the main thread waits.
load {} Thread
set sumRange {{from to} {
    set sum 0
    for {set i $from} {$i <= $to} {incr i} {
        incr sum $i
    }
    return $sum
}}
set workers {}
foreach {from to} {1 1000 1001 2000 2001 3000} {
    set worker [thread::create]
    lappend workers $worker
    thread::send -async $worker [list apply $sumRange $from $to] sums($from)
}
while {[array size sums] < [llength $workers]} {
    vwait sums
}
foreach worker $workers {
    thread::release $worker
}
set parts [lmap from [lsort -integer [array names sums]] {set sums($from)}]
puts "threads:       [join $parts { + }] = [tcl::mathop::+ {*}$parts]"

# The virtual-filesystem core that attached databases are mounted with.
load {} vfs
puts "vfs core:      [package present vfs], mounts: [list [vfs::filesystem info]]"

# The database engine, through its script binding.
if {[catch {load {} Varnelbind} message]} {
    puts "database:      not available in this build ($message)"
} else {
    set dir [expr {[info exists env(TMPDIR)] ? $env(TMPDIR) : "/tmp"}]
    set file [file join $dir dovran-demo-[pid].vn]
    vn::file open db $file
    vn::view layout db.people {name age:I}
    foreach {name age} {Ada 36 Brian 29 Chen 41} {
        vn::row append db.people name $name age $age
    }
    vn::file commit db
    vn::file close db

    vn::file open db $file -readonly
    puts "database:      [vn::view size db.people] rows in $file"
    foreach row [vn::select db.people name brian] {
        puts "               row $row holds [vn::get db.people!$row name age]"
    }
    vn::file close db
    file delete $file
}
