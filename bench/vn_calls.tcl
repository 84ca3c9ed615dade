# The cost of one vn:: call and of one view object call, next to the cost
# of calling an empty Tcl procedure with the same words and of the
# equivalent call of SQLite's Tcl binding, in the same run:
#
#     dovran bench/vn_calls.tcl ?cells? ?rounds?
#
# With 10^6 cells by default: vn::set fills an integer column row by row
# (each call names a new row text, db.v!$i), vn::get reads it back the same
# way, vn::get reads through one cursor held in a variable, and vn::loop
# visits every row; the view object calls $v set, $v get and $v loop do the
# same by row number, and $h find looks every key up in a hashed view. The
# SQLite peers work on an in-memory database (bench/setup.sh installs the
# binding), each run in one transaction: UPDATE and SELECT by rowid through
# db eval and db onecolumn, a db eval loop over the column, and a look-up by
# an indexed key. Prints nanoseconds per call (best of the rounds) and the
# ratios to the empty call and to the SQLite call.

if {[info commands vn::get] eq ""} {
    load {} Varnelbind
}

set cells [expr {[llength $argv] > 0 ? [lindex $argv 0] : 1000000}]
set rounds [expr {[llength $argv] > 1 ? [lindex $argv 1] : 3}]

# SQLite's binding from the system's Tcl packages, when installed.
lappend auto_path /usr/lib/tcltk/x86_64-linux-gnu /usr/lib/tcltk /usr/share/tcltk
set haveSqlite [expr {![catch {package require sqlite3}]}]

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

proc objSetCalls {n} {
    set v $::obj
    for {set i 0} {$i < $n} {incr i} {
        $v set $i n $i
    }
}

proc objGetCalls {n} {
    set v $::obj
    for {set i 0} {$i < $n} {incr i} {
        $v get $i n
    }
}

proc objLoopCalls {n} {
    set v $::obj
    set sum 0
    $v loop i {
        incr sum [$v get $i n]
    }
    return $sum
}

proc objLoopOnly {n} {
    $::obj loop i {}
}

proc objFindCalls {n} {
    set h $::hashed
    for {set i 0} {$i < $n} {incr i} {
        $h find k $i
    }
}

proc sqlSetCalls {n} {
    db transaction {
        for {set i 0} {$i < $n} {incr i} {
            set r [expr {$i + 1}]
            db eval {UPDATE t SET n = $i WHERE rowid = $r}
        }
    }
}

proc sqlGetCalls {n} {
    db transaction {
        for {set i 0} {$i < $n} {incr i} {
            set r [expr {$i + 1}]
            db onecolumn {SELECT n FROM t WHERE rowid = $r}
        }
    }
}

proc sqlLoopCalls {n} {
    set sum 0
    db transaction {
        db eval {SELECT n FROM t} {
            incr sum $n
        }
    }
    return $sum
}

proc sqlLoopOnly {n} {
    db transaction {
        db eval {SELECT n FROM t} {}
    }
}

proc sqlFindCalls {n} {
    db transaction {
        for {set i 0} {$i < $n} {incr i} {
            db onecolumn {SELECT rowid FROM h WHERE k = $i}
        }
    }
}

# Fresh data for one round: the storage db with view v (n:I) filled, an
# object on it, and for look-ups the view h (k:I n:I) with one row per key
# and a hashed object on it; the same rows in SQLite.
proc prepare {script} {
    vn::file open db
    vn::view layout db.v {n:I}
    if {$script ne "setCalls"} {
        setCalls $::cells
    }
    set ::obj [vn::view open db.v]
    if {$script eq "objFindCalls"} {
        vn::view layout db.h {k:I n:I}
        set h [vn::view open db.h]
        $h size $::cells
        for {set i 0} {$i < $::cells} {incr i} {
            $h set $i k $i n $i
        }
        set ::hashed [$h view hash [vn::view new]]
    }
    if {[string match sql* $script]} {
        sqlite3 db :memory:
        db eval {CREATE TABLE t(n INTEGER)}
        db eval {CREATE TABLE h(k INTEGER, n INTEGER)}
        db transaction {
            for {set i 0} {$i < $::cells} {incr i} {
                db eval {INSERT INTO t VALUES($i)}
                if {$script eq "sqlFindCalls"} {
                    db eval {INSERT INTO h VALUES($i, $i)}
                }
            }
        }
        db eval {CREATE INDEX hk ON h(k)}
    }
}

proc cleanup {} {
    foreach cmd [info commands view*] {
        rename $cmd {}
    }
    vn::file close db
    if {[info commands db] ne ""} {
        db close
    }
}

proc best {script} {
    set best {}
    for {set r 0} {$r < $::rounds} {incr r} {
        prepare $script
        set t0 [clock microseconds]
        $script $::cells
        set t [expr {[clock microseconds] - $t0}]
        cleanup
        if {$best eq {} || $t < $best} {
            set best $t
        }
    }
    return [expr {$best * 1000.0 / $::cells}]
}

set base [best emptyCalls]
puts [format "%-32s %8.0f ns" "empty procedure call" $base]
if {!$haveSqlite} {
    puts "(SQLite's Tcl binding is not installed: bench/setup.sh installs it)"
}
foreach {label script peer} {
    "vn::set db.v!\$i n \$i"        setCalls       sqlSetCalls
    "vn::get db.v!\$i n"           getCalls       sqlGetCalls
    "vn::get \$c n (one cursor)"    cursorGetCalls sqlGetCalls
    "vn::loop with vn::get"        loopCalls      sqlLoopCalls
    "vn::loop, empty body"         loopOnly       sqlLoopOnly
    "\$v set \$i n \$i"             objSetCalls    sqlSetCalls
    "\$v get \$i n"                objGetCalls    sqlGetCalls
    "\$v loop with \$v get"         objLoopCalls   sqlLoopCalls
    "\$v loop, empty body"         objLoopOnly    sqlLoopOnly
    "\$h find k \$i (hashed view)"  objFindCalls   sqlFindCalls
} {
    set ns [best $script]
    set line [format "%-32s %8.0f ns  %5.2fx the empty call" $label $ns [expr {$ns / $base}]]
    if {$haveSqlite} {
        if {![info exists peerNs($peer)]} {
            set peerNs($peer) [best $peer]
        }
        append line [format "  %5.2fx SQLite (%.0f ns)" [expr {$ns / $peerNs($peer)}] $peerNs($peer)]
    }
    puts $line
}
if {$haveSqlite} {
    puts "SQLite peers: UPDATE/SELECT by rowid (db eval, db onecolumn), db eval loop, indexed key look-up"
}
