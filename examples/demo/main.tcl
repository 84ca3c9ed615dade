# A short tour of what a packed dovran program carries. tools/demo.sh
# packs this directory into build/demo and runs it:
#
#     build/dovran -pack -o build/demo examples/demo
#     build/demo
#
# Everything here comes from the program's own file: this script, the
# package in lib/, the data file, the Tcl library and the extensions.

package require tour

set here [file dirname [info script]]
tour::line "program"    [file normalize [info nameofexecutable]]
tour::line "interpreter" "Tcl [info patchlevel], library [info library]"
tour::line "arguments"  [list $argc $argv]
tour::line "inside"     [lsort [glob -tails -directory $here *]]

# The database engine: people from the packed data file go into a view of
# an in-memory storage, then a selection sorts and filters them.
vn::file open db
vn::view layout db.people {name age:I city}
set f [open [file join $here data people.txt]]
foreach line [split [string trim [read $f]] \n] {
    lassign [split $line ,] name age city
    vn::row append db.people name $name age $age city $city
}
close $f
set older [vn::select db.people -min age 40 -sort name]
tour::line "database" "[vn::view size db.people] people, [llength $older] of them 40 or older:"
foreach row $older {
    lassign [vn::get db.people!$row name age city] name age city
    tour::line "" "$name ($age, $city)"
}
vn::file close db

# The threading extension: three threads each sum a range of integers; the
# answers arrive as events while the main thread waits.
package require Thread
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
tour::line "threads" "[join $parts { + }] = [tcl::mathop::+ {*}$parts]"

# Encodings and time zones from the packed library.
tour::line "encodings" [encoding convertfrom euc-jp "\xa4\xb3\xa4\xf3\xa4\xcb\xa4\xc1\xa4\xcf"]
tour::line "time zones" [clock format 0 -format "%Y-%m-%d %H:%M %Z" -timezone :Asia/Tokyo]
