# Shared by the workload scripts of both sides: finishing the interpreter's
# initialisation where the runtime could not, the command line, and the
# report the driver reads.
#
# Usage of every workload script:
#
#     <interpreter> <side>.tcl <workload> <datafile> <rows> ?updates?
#
# It prints "time <microseconds>" for the workload itself and
# "check <value>", a result both sides must agree on, then exits 0.
#
# Row i (from 0) of the table holds the integer ($i * 7919) % 1000000 and
# the text [format t%09d [expr {($i * 9973) % 1000000000}]]. Both factors are
# prime to their moduli, so every text is distinct and, up to 10^6 rows,
# every integer too. The formulas are written out in each side's insert loop: a
# procedure call per value would cost as much as the work measured.

# A runtime that found no script library of its own stops before init.tcl;
# the system's library finishes the job then, as it does for the tests.
if {[info procs ::unknown] eq ""} {
    set candidates {}
    catch {lappend candidates [::tcl::pkgconfig get scriptdir,runtime]}
    lappend candidates /usr/share/tcltk/tcl8.6
    foreach dir $candidates {
        if {[file isfile [file join $dir init.tcl]]} {
            set ::tcl_library $dir
            break
        }
    }
    if {![info exists ::tcl_library]} {
        puts stderr "no Tcl script library found in: $candidates"
        exit 2
    }
    source [file join $::tcl_library init.tcl]
    unset candidates dir
}

namespace eval ::bench {
    variable workloads {insert scan select-exact select-nocase select-range update
        query-data groups distinct joined lookup}
}

# Reads the command line into ::bench::workload, ::bench::file,
# ::bench::rows and ::bench::updates, or stops with a usage message.
proc ::bench::arguments {argv} {
    variable workloads
    if {[llength $argv] < 3 || [llength $argv] > 4} {
        puts stderr "usage: [file tail [info script]] workload datafile rows ?updates?"
        exit 2
    }
    lassign $argv ::bench::workload ::bench::file ::bench::rows ::bench::updates
    if {$::bench::updates eq ""} {
        set ::bench::updates 1000
    }
    if {$::bench::workload ni $workloads} {
        puts stderr "unknown workload \"$::bench::workload\": must be one of $workloads"
        exit 2
    }
    foreach name {rows updates} {
        set value [set ::bench::$name]
        if {![string is integer -strict $value] || $value < 1 || $value > 10000000} {
            puts stderr "$name must be an integer from 1 to 10000000, not \"$value\""
            exit 2
        }
    }
}

# The text stored in row $i, and the integer range the range selection asks
# for: about a tenth of the rows, whatever their number.
proc ::bench::textOf {i} {
    format t%09d [expr {($i * 9973) % 1000000000}]
}
proc ::bench::rangeLow {} { return 200000 }
proc ::bench::rangeHigh {} { return 299999 }

# The row the k-th single-cell update changes; its integer becomes
# 1000000 + k, a value no insert produced.
proc ::bench::updateRow {k rows} { expr {($k * 7919) % $rows} }
proc ::bench::updateValue {k} { expr {1000000 + $k} }

# The query workloads' own data (made by query-data, untimed): table q of
# rows (key, text) whose key takes 1000 values, row i holding the two
# values below; table o of 1000 rows (key, name), one per key; and table
# qs, the rows of q sorted on (key, text), for the look-ups.
proc ::bench::queryKey {i} { expr {($i * 7919) % 1000} }
proc ::bench::queryText {i} { format q%09d [expr {($i * 9973) % 1000000000}] }
proc ::bench::otherName {key} { format n%03d $key }

# The look-ups: the k-th looks up the row made as row lookupRow of q; every
# tenth asks for a text that no row holds.
proc ::bench::lookups {} { return 10000 }
proc ::bench::lookupRow {k rows} { expr {($k * 104729) % $rows} }
proc ::bench::lookupText {k rows} {
    set text [queryText [lookupRow $k $rows]]
    expr {$k % 10 ? $text : "${text}~"}
}

# Prints the time since start, a [clock microseconds] value. Each workload
# is a procedure that times itself: loops inside procedures use compiled
# local variables, which code run through uplevel would not.
proc ::bench::elapsed {start} {
    puts "time [expr {[clock microseconds] - $start}]"
}

proc ::bench::check {value} {
    puts "check $value"
}
