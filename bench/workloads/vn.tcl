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

::bench::arguments $argv
$::bench::workload $::bench::file $::bench::rows
exit 0
