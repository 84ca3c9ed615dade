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

# The query tables; qs takes q's rows in (key, text) order, so that its
# rowid is the position in that order plus 1, and has an index on both.
proc query-data {file rows} {
    file delete $file
    sqlite3 db $file
    db eval {CREATE TABLE q(key INTEGER, text TEXT)}
    db eval {CREATE TABLE o(key INTEGER, name TEXT)}
    db transaction {
        for {set i 0} {$i < $rows} {incr i} {
            set key [::bench::queryKey $i]
            set text [::bench::queryText $i]
            db eval {INSERT INTO q VALUES($key, $text)}
        }
        for {set key 0} {$key < 1000} {incr key} {
            set name [::bench::otherName $key]
            db eval {INSERT INTO o VALUES($key, $name)}
        }
        db eval {CREATE TABLE qs(key INTEGER, text TEXT)}
        db eval {INSERT INTO qs SELECT key, text FROM q ORDER BY key, text}
        db eval {CREATE INDEX qsk ON qs(key, text)}
    }
    ::bench::elapsed [clock microseconds]
    ::bench::check [db onecolumn {SELECT count(*) FROM q}]
    db close
}

# No index on q or o: SQLite sorts or builds its own automatic index.
proc groups {file rows} {
    sqlite3 db $file -readonly 1
    set start [clock microseconds]
    set groups 0
    set sum 0
    db eval {SELECT key, count(*) AS n FROM q GROUP BY key} {
        incr groups
        incr sum [expr {$key * $n}]
    }
    ::bench::elapsed $start
    ::bench::check [list $groups $sum]
    db close
}

proc distinct {file rows} {
    sqlite3 db $file -readonly 1
    set start [clock microseconds]
    set count 0
    set sum 0
    set length 0
    db eval {SELECT DISTINCT key, text FROM q} {
        incr count
        incr sum $key
        incr length [string length $text]
    }
    ::bench::elapsed $start
    ::bench::check [list $count $sum $length]
    db close
}

proc joined {file rows} {
    sqlite3 db $file -readonly 1
    set start [clock microseconds]
    set count 0
    set sum 0
    set length 0
    db eval {SELECT q.key, q.text, o.name FROM q JOIN o ON q.key = o.key} {
        incr count
        incr sum $key
        incr length [string length $text$name]
    }
    ::bench::elapsed $start
    ::bench::check [list $count $sum $length]
    db close
}

proc lookup {file rows} {
    sqlite3 db $file -readonly 1
    set lookups [::bench::lookups]
    set start [clock microseconds]
    set sum 0
    set missing 0
    for {set k 0} {$k < $lookups} {incr k} {
        set key [::bench::queryKey [::bench::lookupRow $k $rows]]
        set text [::bench::lookupText $k $rows]
        set rowid [db onecolumn {SELECT rowid FROM qs WHERE key = $key AND text = $text}]
        if {$rowid eq ""} {
            incr missing
        } else {
            incr sum [expr {$rowid - 1}]
        }
    }
    ::bench::elapsed $start
    ::bench::check [list $missing $sum]
    db close
}

::bench::arguments $argv
$::bench::workload $::bench::file $::bench::rows
exit 0
