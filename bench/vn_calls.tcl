# The cost of one vn:: call, next to the cost of calling an empty Tcl
# procedure with the same words, in the same run:
#
#     dovran bench/vn_calls.tcl ?cells? ?rounds?
#
# With 10^6 cells by default: vn::set fills an integer column row by row
# (each call names a new row text, db.v!$i), vn::get reads it back the same
# way, vn::get reads through one cursor held in a variable, and vn::loop
# visits every row. Prints nanoseconds per call (best of the rounds) and the
# ratio to the empty call.

if {[info commands vn::get] eq ""} {
    load {} Varnelbind
}

set cells [expr {[llength $argv] > 0 ? [lindex $argv 0] : 1000000}]
set rounds [expr {[llength $argv] > 1 ? [lindex $argv 1] : 3}]

proc empty {args} {}

proc emptyCalls {n} {
    for {set i 0} {$i < $n} {incr i} {
        empty db.v!$i n $i
    }
}

proc setCalls {n} {
    for {set i 0} {$i < $n} {incr i} {
        vn::set db.v!$i n $i
    }
}

proc getCalls {n} {
    for {set i 0} {$i < $n} {incr i} {
        vn::get db.v!$i n
    }
}

proc cursorGetCalls {n} {
    vn::cursor create c db.v 0
    for {set i 0} {$i < $n} {incr i} {
        vn::get $c n
    }
}

proc loopCalls {n} {
    set sum 0
    vn::loop c db.v {
        incr sum [vn::get $c n]
    }
    return $sum
}

# An empty loop body, for what vn::loop itself costs per row.
proc loopOnly {n} {
    vn::loop c db.v {}
}

proc best {script} {
    set best {}
    for {set r 0} {$r < $::rounds} {incr r} {
        vn::file open db
        vn::view layout db.v {n:I}
        if {$script ne "setCalls"} {
            setCalls $::cells
        }
        set t0 [clock microseconds]
        $script $::cells
        set t [expr {[clock microseconds] - $t0}]
        vn::file close db
        if {$best eq {} || $t < $best} {
            set best $t
        }
    }
    return [expr {$best * 1000.0 / $::cells}]
}

set base [best emptyCalls]
puts [format "%-32s %8.0f ns" "empty procedure call" $base]
foreach {label script} {
    "vn::set db.v!\$i n \$i"        setCalls
    "vn::get db.v!\$i n"           getCalls
    "vn::get \$c n (one cursor)"    cursorGetCalls
    "vn::loop with vn::get"        loopCalls
    "vn::loop, empty body"         loopOnly
} {
    set ns [best $script]
    puts [format "%-32s %8.0f ns  %5.2fx the empty call" $label $ns [expr {$ns / $base}]]
}
