# Reading a 100 MB bytes cell of a mapped datafile through a memo channel,
# against reading a 100 MB plain file through a file channel, in the same
# run and with the same channel settings:
#
#     dovran bench/memo_bench.tcl ?megabytes? ?rounds?
#
# Prints the best time of each and their ratio (memo / file) for the
# interpreter's default buffer size and for 1 MB buffers. Both files are
# read once before timing, so both come from the page cache. Temporary
# files live in a directory of their own under /tmp and are removed.

if {[info commands vn::channel] eq ""} {
    load {} Varnelbind
}

set megabytes [expr {[llength $argv] > 0 ? [lindex $argv 0] : 100}]
set rounds [expr {[llength $argv] > 1 ? [lindex $argv 1] : 5}]
set size [expr {$megabytes * 1048576}]
set chunk 1048576

set dir [file join /tmp memo-bench-[pid]]
file mkdir $dir
set plainFile [file join $dir plain.bin]
set dataFile [file join $dir cell.dat]

# Reads a channel to its end in pieces; returns the bytes read.
proc drain {ch chunk} {
    set total 0
    while {![eof $ch]} {
        incr total [string length [read $ch $chunk]]
    }
    return $total
}

proc openPlain {buffer} {
    set ch [open $::plainFile rb]
    fconfigure $ch -buffersize $buffer
    return $ch
}

proc openMemo {buffer} {
    set ch [vn::channel bench.files!0 contents]
    fconfigure $ch -translation binary -buffersize $buffer
    return $ch
}

# Microseconds of one full read; fails when not every byte arrived.
proc timeRead {opener buffer} {
    set ch [$opener $buffer]
    set start [clock microseconds]
    set n [drain $ch $::chunk]
    set elapsed [expr {[clock microseconds] - $start}]
    close $ch
    if {$n != $::size} {
        error "$opener read $n bytes of $::size"
    }
    return $elapsed
}

try {
    # The same bytes go to both files, a megabyte at a time.
    set unit [string repeat [binary format c* {0 1 2 3 4 5 6 7 250 251 252 253 254 255 10 13}] 65536]
    set plain [open $plainFile wb]
    vn::file open bench $dataFile
    vn::view layout bench.files {name contents:B}
    vn::set bench.files!0 name big.bin
    set memo [vn::channel bench.files!0 contents write]
    fconfigure $memo -translation binary
    for {set i 0} {$i < $megabytes} {incr i} {
        puts -nonewline $plain $unit
        puts -nonewline $memo $unit
    }
    close $plain
    close $memo
    vn::file commit bench
    vn::file close bench
    vn::file open bench $dataFile -readonly

    timeRead openPlain 4096
    timeRead openMemo 4096

    puts [format "%-28s %10s %10s %8s" "reading $megabytes MB" "file ms" "memo ms" "ratio"]
    foreach buffer {4096 1048576} {
        set best(plain) {}
        set best(memo) {}
        for {set r 0} {$r < $rounds} {incr r} {
            foreach {kind opener} {plain openPlain memo openMemo} {
                set t [timeRead $opener $buffer]
                if {$best($kind) eq {} || $t < $best($kind)} {
                    set best($kind) $t
                }
            }
        }
        puts [format "%-28s %10.1f %10.1f %8.2f" "buffer size $buffer" \
            [expr {$best(plain) / 1000.0}] [expr {$best(memo) / 1000.0}] \
            [expr {double($best(memo)) / $best(plain)}]]
    }
} finally {
    catch {vn::file close bench}
    file delete -force $dir
}
