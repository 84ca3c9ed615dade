# The peer's side of the script-level benchmarks: tclsh8.6 with SQLite's Tcl
# binding in its usual fastest form (one transaction for the inserts, every
# statement through db eval with bound variables, so each is prepared once
# and then served from the statement cache). Run by bench/driver.tcl as
#
#     tclsh8.6 sqlite.tcl <workload> <file> <rows> ?updates?
#
# The table is t(n INTEGER, s TEXT) without an index; row i of the other
# side is rowid i + 1 here.

source [file join [file dirname [info script]] common.tcl]
package require sqlite3

proc insert {file rows} {
    file delete $file
    set start [clock microseconds]
    sqlite3 db $file
    db eval {CREATE TABLE t(n INTEGER, s TEXT)}
    db transaction {
        for {set i 0} {$i < $rows} {incr i} {
            set n [expr {($i * 7919) % 1000000}]
            set s [format t%09d [expr {($i * 9973) % 1000000000}]]
            db eval {INSERT INTO t VALUES($n, $s)}
        }
    }
    ::bench::elapsed $start
    ::bench::check [db onecolumn {SELECT count(*) FROM t}]
    db close
}

proc scan {file rows} {
    set start [clock microseconds]
    sqlite3 db $file -readonly 1
    set sum 0
    db eval {SELECT n FROM t} {
        incr sum $n
    }
    ::bench::elapsed $start
    ::bench::check $sum
    db close
}

# Same summary as the other side's: match count and the sum of the row
# numbers counted from 0.
proc summary {found} {
    set sum 0
    foreach rowid $found {
        incr sum [expr {$rowid - 1}]
    }
    list [llength $found] $sum
}

proc select-exact {file rows} {
    sqlite3 db $file -readonly 1
    set key [::bench::textOf [expr {$rows / 2}]]
    set start [clock microseconds]
    set found [db eval {SELECT rowid FROM t WHERE s = $key}]
    ::bench::elapsed $start
    ::bench::check [summary $found]
    db close
}

proc select-nocase {file rows} {
    sqlite3 db $file -readonly 1
    set key [string toupper [::bench::textOf [expr {$rows / 2}]]]
    set start [clock microseconds]
    set found [db eval {SELECT rowid FROM t WHERE s = $key COLLATE NOCASE}]
    ::bench::elapsed $start
    ::bench::check [summary $found]
    db close
}

proc select-range {file rows} {
    sqlite3 db $file -readonly 1
    set low [::bench::rangeLow]
    set high [::bench::rangeHigh]
    set start [clock microseconds]
    set found [db eval {SELECT rowid FROM t WHERE n BETWEEN $low AND $high}]
    ::bench::elapsed $start
    ::bench::check [summary $found]
    db close
}

# Each UPDATE outside a transaction is its own commit, with SQLite's default
# journal and synchronous settings.
proc update {file rows} {
    set updates $::bench::updates
    sqlite3 db $file
    set start [clock microseconds]
    for {set k 0} {$k < $updates} {incr k} {
        set rowid [expr {[::bench::updateRow $k $rows] + 1}]
        set value [::bench::updateValue $k]
        db eval {UPDATE t SET n = $value WHERE rowid = $rowid}
    }
    ::bench::elapsed $start
    db close
    sqlite3 db $file -readonly 1
    set sum 0
    for {set k 0} {$k < $updates} {incr k} {
        set rowid [expr {[::bench::updateRow $k $rows] + 1}]
        incr sum [db onecolumn {SELECT n FROM t WHERE rowid = $rowid}]
    }
    ::bench::check $sum
    db close
}

::bench::arguments $argv
$::bench::workload $::bench::file $::bench::rows
exit 0
