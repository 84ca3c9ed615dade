# dovran's side of the script-level benchmarks: the Varnel datafile through
# the vn:: commands, in the fastest form a script would use. Run by
# bench/driver.tcl as
#
#     dovran vn.tcl <workload> <datafile> <rows> ?updates?
#
# The table is the view t of the layout {n:I s}.

source [file join [file dirname [info script]] common.tcl]
if {[info commands ::vn::file] eq ""} {
    load {} Varnelbind
}

# Appends every row through one path value, whose resolution stays cached,
# and commits once.
proc insert {file rows} {
    file delete $file
    set start [clock microseconds]
    vn::file open db $file
    vn::view layout db.t {n:I s}
    for {set i 0} {$i < $rows} {incr i} {
        vn::row append db.t n [expr {($i * 7919) % 1000000}] \
            s [format t%09d [expr {($i * 9973) % 1000000000}]]
    }
    vn::file commit db
    ::bench::elapsed $start
    ::bench::check [vn::view size db.t]
    vn::file close db
}

# Reopens the datafile and sums the integers of every row.
proc scan {file rows} {
    set start [clock microseconds]
    vn::file open db $file -readonly
    set sum 0
    vn::loop c db.t {
        incr sum [vn::get $c n]
    }
    ::bench::elapsed $start
    ::bench::check $sum
    vn::file close db
}

# Selections report the matching row numbers; each check is the number of
# matches and the sum of their row numbers.
proc summary {found} {
    set sum 0
    foreach row $found {
        incr sum $row
    }
    list [llength $found] $sum
}

# Equality on the text, case counting: -exact compares the stored strings.
proc select-exact {file rows} {
    vn::file open db $file -readonly
    set key [::bench::textOf [expr {$rows / 2}]]
    set start [clock microseconds]
    set found [vn::select db.t -exact s $key]
    ::bench::elapsed $start
    ::bench::check [summary $found]
    vn::file close db
}

# Equality on the text ignoring letter case: the plain condition.
proc select-nocase {file rows} {
    vn::file open db $file -readonly
    set key [string toupper [::bench::textOf [expr {$rows / 2}]]]
    set start [clock microseconds]
    set found [vn::select db.t s $key]
    ::bench::elapsed $start
    ::bench::check [summary $found]
    vn::file close db
}

proc select-range {file rows} {
    vn::file open db $file -readonly
    set low [::bench::rangeLow]
    set high [::bench::rangeHigh]
    set start [clock microseconds]
    set found [vn::select db.t -min n $low -max n $high]
    ::bench::elapsed $start
    ::bench::check [summary $found]
    vn::file close db
}

# One cell changed and committed, again and again. The check reads the
# changed cells back after the file is closed and opened again.
proc update {file rows} {
    set updates $::bench::updates
    vn::file open db $file
    set start [clock microseconds]
    for {set k 0} {$k < $updates} {incr k} {
        vn::set db.t![::bench::updateRow $k $rows] n [::bench::updateValue $k]
        vn::file commit db
    }
    ::bench::elapsed $start
    vn::file close db
    vn::file open db $file -readonly
    set sum 0
    for {set k 0} {$k < $updates} {incr k} {
        incr sum [vn::get db.t![::bench::updateRow $k $rows] n]
    }
    ::bench::check $sum
    vn::file close db
}

# Makes the query tables; the rows of qs come sorted from lsort, which is
# stable, so ties on the key keep the texts' order.
proc query-data {file rows} {
    file delete $file
    vn::file open db $file
    vn::view layout db.q {key:I text}
    vn::view layout db.o {key:I name}
    vn::view layout db.qs {key:I text}
    set pairs {}
    for {set i 0} {$i < $rows} {incr i} {
        set key [::bench::queryKey $i]
        set text [::bench::queryText $i]
        vn::row append db.q key $key text $text
        lappend pairs [list $key $text]
    }
    for {set key 0} {$key < 1000} {incr key} {
        vn::row append db.o key $key name [::bench::otherName $key]
    }
    foreach pair [lsort -integer -index 0 [lsort -index 1 $pairs]] {
        vn::row append db.qs key [lindex $pair 0] text [lindex $pair 1]
    }
    vn::file commit db
    ::bench::elapsed [clock microseconds]
    ::bench::check [vn::view size db.q]
    vn::file close db
}

# The view operations of view objects, every result row read.
proc groups {file rows} {
    vn::file open db $file -readonly
    set start [clock microseconds]
    set q [vn::view open db.q]
    set groups [$q view groupby rows:V key]
    set sum 0
    $groups loop i {
        incr sum [expr {[$groups get $i key] * [$groups get $i rows]}]
    }
    ::bench::elapsed $start
    ::bench::check [list [$groups size] $sum]
    vn::file close db
}

proc distinct {file rows} {
    vn::file open db $file -readonly
    set start [clock microseconds]
    set q [vn::view open db.q]
    set distinct [$q view unique]
    set sum 0
    set length 0
    $distinct loop i {
        lassign [$distinct get $i key text] key text
        incr sum $key
        incr length [string length $text]
    }
    ::bench::elapsed $start
    ::bench::check [list [$distinct size] $sum $length]
    vn::file close db
}

proc joined {file rows} {
    vn::file open db $file -readonly
    set start [clock microseconds]
    set q [vn::view open db.q]
    set joined [$q view join [vn::view open db.o] key]
    set sum 0
    set length 0
    $joined loop i {
        lassign [$joined get $i key text name] key text name
        incr sum $key
        incr length [string length $text$name]
    }
    ::bench::elapsed $start
    ::bench::check [list [$joined size] $sum $length]
    vn::file close db
}

# Positions of (key, text) in the sorted table; the check counts the
# misses and sums the positions found.
proc lookup {file rows} {
    vn::file open db $file -readonly
    set lookups [::bench::lookups]
    set start [clock microseconds]
    set sum 0
    set missing 0
    for {set k 0} {$k < $lookups} {incr k} {
        set key [::bench::queryKey [::bench::lookupRow $k $rows]]
        if {[catch {vn::view locate db.qs $key [::bench::lookupText $k $rows]} at]} {
            incr missing
        } else {
            incr sum $at
        }
    }
    ::bench::elapsed $start
    ::bench::check [list $missing $sum]
    vn::file close db
}

::bench::arguments $argv
$::bench::workload $::bench::file $::bench::rows
exit 0
