# Runs the script-level benchmarks: every workload on dovran (the Varnel
# datafile through the vn:: commands) and on its peer (tclsh8.6 with
# SQLite's Tcl binding), each side in its own process, several times in the
# same run; prints each workload's medians and their ratio and writes the
# table to bench/RESULTS.md. bench/run.sh builds the runtime and calls this
# with tclsh8.6:
#
#     tclsh8.6 bench/driver.tcl ?-quick? ?-runs n? ?-rows n? ?-updates n?
#         ?-starts n? ?-only workloads? ?-dovran path? ?-tclsh path?
#         ?-limit path? ?-tmpdir dir? ?-out file?
#
# -limit names the scan_limit program (bench/scan_limit.cc): the selections
# are then also measured against a plain C++ loop over the same column, run
# once in every run; without it (or when it cannot run) that column of the
# table stays empty.
#
# The workloads time themselves with [clock microseconds] around the work;
# start-up is the wall time of whole processes running an empty script,
# seen from here. Data files live in a temporary directory that is removed
# at the end.

set benchDir [file dirname [file normalize [info script]]]
set root [file dirname $benchDir]

# Option defaults; -quick lowers rows and runs unless they are given too.
array set opt [list \
    -quick 0 -runs 5 -rows 1000000 -updates 1000 -starts 20 \
    -only {} -dovran [file join $root build-bench dovran] -tclsh tclsh8.6 \
    -limit [file join $root build-bench scan_limit] \
    -tmpdir [expr {[info exists env(TMPDIR)] ? $env(TMPDIR) : "/tmp"}] \
    -out [file join $benchDir RESULTS.md]]
set quickRows 100000
set quickRuns 3

# Workloads in report order: name, how the driver runs it, label.
set workloads {
    insert        script  "1. insert rows (int, 10-char text), commit"
    scan          script  "2. reopen, sum the ints in a script loop"
    select-exact  script  "3a. select text = key (case counts)"
    select-nocase script  "3b. select text = key (case ignored)"
    select-range  script  "3c. select int range (a tenth of the rows)"
    update        script  "4. change one cell and commit, repeatedly"
    size          size    "5a. file size after the inserts"
    size-updated  size    "5b. file size after the updates"
    startup       startup "6. start-up on an empty script"
    groups        script  "7a. group the rows by a key of 1000 values, count each group"
    distinct      script  "7b. drop duplicates from the rows (SELECT DISTINCT)"
    joined        script  "7c. join the rows with a 1000-row table on the key"
    lookup        script  "7d. look up 10000 (key, text) pairs in the rows sorted on both"
}

proc usage {message} {
    puts stderr $message
    puts stderr "usage: tclsh8.6 [file tail [info script]] ?-quick? ?-runs n? ?-rows n?\
        ?-updates n? ?-starts n? ?-only workloads? ?-dovran path? ?-tclsh path?\
        ?-limit path? ?-tmpdir dir? ?-out file?"
    exit 2
}

proc parseOptions {argv} {
    global opt quickRows quickRuns workloads
    set given {}
    for {set i 0} {$i < [llength $argv]} {incr i} {
        set word [lindex $argv $i]
        if {$word eq "-quick"} {
            set opt(-quick) 1
            continue
        }
        if {![info exists opt($word)]} {
            usage "unknown option \"$word\""
        }
        if {$i + 1 >= [llength $argv]} {
            usage "option \"$word\" needs a value"
        }
        set opt($word) [lindex $argv [incr i]]
        lappend given $word
    }
    if {$opt(-quick)} {
        if {"-rows" ni $given} { set opt(-rows) $quickRows }
        if {"-runs" ni $given} { set opt(-runs) $quickRuns }
    }
    foreach {name low high} {-runs 1 1000 -rows 1 10000000 -updates 1 1000000 -starts 1 10000} {
        set value $opt($name)
        if {![string is integer -strict $value] || $value < $low || $value > $high} {
            usage "$name must be an integer from $low to $high, not \"$value\""
        }
    }
    # A list, or names separated by commas: one shell word either way.
    set opt(-only) [lsearch -all -inline -not [split $opt(-only) ", "] {}]
    set known {}
    foreach {name kind label} $workloads {
        lappend known $name
    }
    foreach name $opt(-only) {
        if {$name ni $known} {
            usage "unknown workload \"$name\": must be one of $known"
        }
    }
    if {![file executable $opt(-dovran)]} {
        usage "no runtime at $opt(-dovran): build it first (bench/run.sh does)"
    }
    if {[auto_execok $opt(-tclsh)] eq ""} {
        usage "no $opt(-tclsh) found: bench/setup.sh installs it"
    }
}

proc wanted {name} {
    global opt
    expr {$opt(-only) eq "" || $name in $opt(-only)}
}

# Runs one process with its standard error kept in a file; a failure stops
# the whole run with what the process said.
proc runProcess {args} {
    global tmp
    set errors [file join $tmp stderr.txt]
    if {[catch {exec {*}$args 2> $errors} output]} {
        set said [expr {[file exists $errors] ? [readFile $errors] : ""}]
        error "failed: $args\n$output\n$said"
    }
    return $output
}

proc readFile {name} {
    set f [open $name]
    try {
        return [read $f]
    } finally {
        close $f
    }
}

# Runs one workload script and returns its time in microseconds and its
# check value.
proc runWorkload {side workload file} {
    global opt benchDir
    if {$side eq "dovran"} {
        set command [list $opt(-dovran) [file join $benchDir workloads vn.tcl]]
    } else {
        set command [list $opt(-tclsh) [file join $benchDir workloads sqlite.tcl]]
    }
    set output [runProcess {*}$command $workload $file $opt(-rows) $opt(-updates)]
    set time ""
    set check ""
    foreach line [split $output \n] {
        switch -- [lindex $line 0] {
            time { set time [lindex $line 1] }
            check { set check [lrange $line 1 end] }
        }
    }
    if {![string is integer -strict $time]} {
        error "$side $workload printed no time:\n$output"
    }
    list $time $check
}

# The plain C++ loops over the columns the selections read: a dictionary
# from workload to its time in microseconds and its check, or nothing when
# there is no such program.
proc limitTimes {} {
    global opt
    set result [dict create]
    if {![file executable $opt(-limit)]} {
        return $result
    }
    foreach line [split [runProcess $opt(-limit) $opt(-rows)] \n] {
        if {[llength $line] == 4} {
            dict set result [lindex $line 0] [list [lindex $line 1] [lrange $line 2 3]]
        }
    }
    return $result
}

# Wall time of one launch of the side's interpreter on an empty script,
# averaged over -starts launches.
proc startupTime {side} {
    global opt benchDir
    set exe [expr {$side eq "dovran" ? $opt(-dovran) : $opt(-tclsh)}]
    set empty [file join $benchDir workloads empty.tcl]
    set start [clock microseconds]
    for {set i 0} {$i < $opt(-starts)} {incr i} {
        runProcess $exe $empty
    }
    expr {double([clock microseconds] - $start) / $opt(-starts)}
}

proc median {values} {
    set sorted [lsort -real $values]
    set n [llength $sorted]
    if {$n % 2} {
        return [lindex $sorted [expr {$n / 2}]]
    }
    expr {([lindex $sorted [expr {$n / 2 - 1}]] + [lindex $sorted [expr {$n / 2}]]) / 2.0}
}

# One run: every wanted workload on both sides, the order of the sides
# alternating from run to run so that neither always goes first.
proc oneRun {run} {
    global opt tmp samples mismatches
    set sides [expr {$run % 2 ? {dovran sqlite} : {sqlite dovran}}]
    set files [dict create dovran [file join $tmp data.vn] sqlite [file join $tmp data.sqlite]]
    set queryFiles [dict create dovran [file join $tmp query.vn] sqlite [file join $tmp query.sqlite]]
    set needData 0
    foreach name {scan select-exact select-nocase select-range update size size-updated} {
        if {[wanted $name]} { set needData 1 }
    }
    set steps {}
    if {[wanted insert] || $needData} { lappend steps insert size }
    foreach name {scan select-exact select-nocase select-range} {
        if {[wanted $name]} { lappend steps $name }
    }
    if {[wanted update] || [wanted size-updated]} { lappend steps update size-updated }
    if {[wanted startup]} { lappend steps startup }
    # The query workloads read tables of their own (see common.tcl).
    set queries {}
    foreach name {groups distinct joined lookup} {
        if {[wanted $name]} { lappend queries $name }
    }
    if {[llength $queries]} { lappend steps query-data {*}$queries }
    set limits [dict create]
    foreach name {select-exact select-nocase select-range} {
        if {[wanted $name]} {
            set limits [limitTimes]
            break
        }
    }
    foreach step $steps {
        set checks {}
        foreach side $sides {
            switch -- $step {
                size - size-updated {
                    set value [file size [dict get $files $side]]
                    lappend checks $side {}
                }
                startup {
                    set value [startupTime $side]
                    lappend checks $side {}
                }
                query-data - groups - distinct - joined - lookup {
                    lassign [runWorkload $side $step [dict get $queryFiles $side]] value check
                    lappend checks $side $check
                }
                default {
                    lassign [runWorkload $side $step [dict get $files $side]] value check
                    lappend checks $side $check
                }
            }
            if {[wanted $step] && $step ne "query-data"} {
                dict lappend samples $step,$side $value
                puts stderr [format "run %d: %-14s %-7s %s" $run $step $side \
                    [formatValue [expr {[string match size* $step] ? "size" : "time"}] $value]]
            }
        }
        if {[dict get $checks dovran] ne [dict get $checks sqlite]} {
            lappend mismatches "$step (run $run): dovran [dict get $checks dovran],\
                sqlite [dict get $checks sqlite]"
        }
        if {[wanted $step] && [dict exists $limits $step]} {
            lassign [dict get $limits $step] value check
            dict lappend samples $step,limit $value
            if {$check ne [dict get $checks dovran]} {
                lappend mismatches "$step (run $run): dovran [dict get $checks dovran],\
                    C++ loop $check"
            }
        }
    }
}

proc formatValue {kind value} {
    if {$kind eq "size"} {
        if {$value >= 1e6} {
            return [format "%.2f MB" [expr {$value / 1e6}]]
        }
        return [format "%.1f kB" [expr {$value / 1e3}]]
    }
    # Times are in microseconds.
    if {$value >= 1e6} {
        return [format "%.2f s" [expr {$value / 1e6}]]
    }
    if {$value >= 1e4} {
        return [format "%.1f ms" [expr {$value / 1e3}]]
    }
    format "%.2f ms" [expr {$value / 1e3}]
}

proc table {} {
    global workloads samples opt
    set lines [list "| workload | dovran | tclsh8.6 + sqlite3 | ratio | runs' ratios | C++ loop | x loop |" \
        "|---|---:|---:|---:|---:|---:|---:|"]
    foreach {name kind label} $workloads {
        if {![dict exists $samples $name,dovran]} continue
        set mineAll [dict get $samples $name,dovran]
        set peerAll [dict get $samples $name,sqlite]
        set mine [median $mineAll]
        set peer [median $peerAll]
        set ratio -
        if {$peer > 0} {
            set ratio [format %.2f [expr {double($mine) / $peer}]]
        }
        # The two sides of one run ran side by side, under the same load
        # of the machine: the spread of their ratios shows how far the
        # medians can be trusted.
        set paired {}
        foreach a $mineAll b $peerAll {
            if {$b > 0} {
                lappend paired [expr {double($a) / $b}]
            }
        }
        set spread -
        if {[llength $paired]} {
            set paired [lsort -real $paired]
            set spread [format "%.2f to %.2f" [lindex $paired 0] [lindex $paired end]]
        }
        set label [string map [list "rows" "$opt(-rows) rows" "repeatedly" "$opt(-updates) times"] $label]
        if {$name eq "startup"} {
            set label "$label (`dovran` vs `tclsh8.6`)"
        }
        # Selections against the plain loop over the same column.
        set loop -
        set xloop -
        if {[dict exists $samples $name,limit]} {
            set limit [median [dict get $samples $name,limit]]
            set loop [formatValue $kind $limit]
            if {$limit > 0} {
                set xloop [format %.1f [expr {double($mine) / $limit}]]
            }
        }
        lappend lines "| $label | [formatValue $kind $mine] | [formatValue $kind $peer] | $ratio | $spread | $loop | $xloop |"
    }
    join $lines \n
}

proc versions {} {
    global opt tmp
    set probe [file join $tmp versions.tcl]
    set f [open $probe w]
    puts $f {catch {package require sqlite3}; puts [info patchlevel]; catch {puts [sqlite3 -version]}}
    close $f
    set peer [split [runProcess $opt(-tclsh) $probe] \n]
    # Whether the runtime initialised itself or left init.tcl to the
    # workload scripts, which changes what its start-up includes.
    set f [open $probe w]
    puts $f {puts [expr {[info procs ::unknown] ne ""}]}
    close $f
    set booted [string trim [runProcess $opt(-dovran) $probe]]
    set git ""
    catch {
        global root
        set git [exec git -C $root rev-parse --short HEAD]
        if {[exec git -C $root status --porcelain --untracked-files=no] ne ""} {
            append git " with uncommitted changes"
        }
    }
    dict create tcl [lindex $peer 0] sqlite [lindex $peer 1] git $git booted $booted
}

proc cpuModel {} {
    set model ""
    catch {
        foreach line [split [readFile /proc/cpuinfo] \n] {
            if {[regexp {^model name\s*:\s*(.*)$} $line -> model]} break
        }
    }
    return $model
}

proc loadAverage {} {
    set load ?
    catch {
        set load [lindex [readFile /proc/loadavg] 0]
    }
    return $load
}

proc report {table} {
    global opt mismatches loadBefore
    set v [versions]
    set cores [exec nproc]
    set date [clock format [clock seconds] -format "%Y-%m-%d %H:%M %Z"]
    set mode [expr {$opt(-quick) ? "quick mode, " : ""}]
    set text "# Script-level benchmark results\n\n"
    append text "Written by `bench/run.sh[expr {$opt(-quick) ? " -quick" : ""}]` on $date.\
        Machine: $cores cores (`nproc`)[expr {[cpuModel] ne "" ? ", [cpuModel]" : ""}].\
        dovran at git [dict get $v git] against tclsh [dict get $v tcl] with\
        SQLite [dict get $v sqlite]. ${mode}$opt(-rows) rows, median of\
        $opt(-runs) runs; start-up averaged over $opt(-starts) launches per run.\
        Load average (1 minute) $loadBefore before the runs, [loadAverage] after.\n\n"
    append text $table\n\n
    append text "Ratio: dovran's median divided by the peer's; above 1 dovran takes\
        longer or stores more. Each side runs in its own process and times the\
        workload itself with `clock microseconds` (start-up: wall time of the\
        whole process). dovran appends rows with `vn::row append`, visits them\
        with `vn::loop` and `vn::get`, selects with `vn::select` (`-exact`, the\
        plain condition, `-min`/`-max`) and commits with `vn::file commit`;\
        SQLite inserts in one transaction and runs every statement through\
        `db eval` with bound variables, each update its own commit, no index\
        on either side. The query workloads (7) read tables of their own, rows\
        of (integer key with 1000 values, 10-character text): dovran through\
        view objects (`groupby` reading each group's row count, `unique`,\
        `join`, each result row read with `get`) and `vn::view locate` on a\
        stored table in (key, text) order; SQLite through GROUP BY, SELECT\
        DISTINCT and JOIN without an index, and the look-ups through an\
        index on (key, text). C++ loop: the median of seven runs of a plain\
        C++ loop over the selection's column laid out as the datafile holds\
        it (bench/scan_limit.cc), collecting the matching row numbers; x\
        loop is dovran's median divided by it.\n"
    if {![dict get $v booted]} {
        append text "\nThis runtime started without a script library of its own (its\
            boot failed): its start-up skipped init.tcl, which the workload\
            scripts then sourced from the system's Tcl outside the timed part.\n"
    }
    if {[llength $mismatches]} {
        append text "\nThe two sides disagreed on results:\n\n"
        foreach m $mismatches {
            append text "- $m\n"
        }
    }
    return $text
}

parseOptions $argv
set base [file normalize $opt(-tmpdir)]
set tmp [file join $base dovran-bench-[pid]-[clock clicks]]
file mkdir $tmp
set loadBefore [loadAverage]
set samples [dict create]
set mismatches {}
set code 0
try {
    for {set run 1} {$run <= $opt(-runs)} {incr run} {
        oneRun $run
    }
    set text [report [table]]
    puts $text
    if {$opt(-out) ne ""} {
        set f [open $opt(-out) w]
        puts -nonewline $f $text
        close $f
        puts stderr "written to $opt(-out)"
    }
    if {[llength $mismatches]} {
        set code 1
    }
} on error {message} {
    puts stderr "benchmark stopped: $message"
    set code 1
} finally {
    file delete -force $tmp
}
exit $code
