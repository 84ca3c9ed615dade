# Random command runs against the view objects, the derived views behind
# them and the aside log, run by the runtime (the sanitizer build's catches
# what goes wrong in memory):
#
#   dovran vn_random.tcl ?-seeds {1 2 3}? ?-rounds n? ?-first r? ?-only name?
#       ?-steps n? ?-dir d? ?-verbose 1? ?-record file? ?-replay file?
#
# Each seed runs `rounds` rounds (from round `first`, each on a seed of its
# own, so one round can be run alone). A round is one scenario picked at
# random, or always `only` (Plain, Algebra, Keyed, Blocked, Aside, Chaos):
# most build a view, change it through a view object and check every answer
# against a model kept in Tcl (plain rows, set operations, grouping, joins,
# keyed and blocked views, the aside log, storages committed, rolled back
# and reopened); the "chaos" scenario drives a pool of objects of every
# kind and their storages with random commands (`steps` of them, 150 by
# default) and checks only that every answer is a value or a clean error. A wrong answer prints its -seeds value, the
# round and what differed, and the run exits with status 1. The same seed
# always runs the same commands; -verbose prints each round's scenario and,
# in chaos rounds, each command before it runs; -record file writes the
# chaos commands with their results to a file, and -replay file runs such a
# file's commands instead of random ones (for cutting a failing run down).

namespace eval fz {
    variable verbose 0
    variable failures 0
    variable stats {}
    variable chaosSteps 150
    # A file the chaos commands are recorded in, and the commands of a
    # recorded run to replay instead of random ones.
    variable record ""
    variable replay ""
    variable dir .
    variable seed 0
    variable round 0
    variable scenario ""
}

# ---------------------------------------------------------------------------
# Randomness and reporting

proc fz::rnd {n} { expr {int(rand() * $n)} }
proc fz::pick {list} { lindex $list [rnd [llength $list]] }
proc fz::chance {percent} { expr {rand() * 100 < $percent} }

proc fz::fail {what args} {
    variable failures
    variable seed
    variable round
    variable scenario
    incr failures
    puts stderr "FAIL seed $seed round $round ($scenario): $what"
    foreach {k v} $args {
        puts stderr "    $k: $v"
    }
    if {$failures > 20} {
        puts stderr "too many failures"
        exit 1
    }
}

proc fz::expect {what got want} {
    if {$got ne $want} {
        fail $what got $got want $want
        return 0
    }
    return 1
}

proc fz::say {text} {
    variable verbose
    if {$verbose} { puts stderr $text }
    return ""
}

# ---------------------------------------------------------------------------
# Values

# Key values with duplicates and case variants.
proc fz::text {} { pick {a b c A B ab Ab abc "" zz Zz q} }
proc fz::int {} { expr {[rnd 12] - 3} }
proc fz::big {} { pick {0 1 -1 2147483647 -2147483648 7 1000 -1000} }

# Texts compare ignoring ASCII case: a model compares their lower case.
proc fz::norm {row types} {
    set out {}
    foreach v $row t $types {
        if {$t eq "S"} {
            lappend out [string tolower $v]
        } else {
            lappend out $v
        }
    }
    return $out
}

# Every row of an object, as lists of the given properties' values.
proc fz::rows {obj props} {
    set out {}
    set n [$obj size]
    for {set i 0} {$i < $n} {incr i} {
        lappend out [$obj get $i {*}$props]
    }
    # One property gives bare values; make each a one-element row.
    if {[llength $props] == 1} {
        set wrapped {}
        foreach v $out { lappend wrapped [list $v] }
        return $wrapped
    }
    return $out
}

proc fz::normAll {rows types} {
    set out {}
    foreach r $rows { lappend out [norm $r $types] }
    return $out
}

# Compares two row orders of the same cells: texts by lower case, numbers
# as numbers, one property after the other.
proc fz::compareRows {types a b} {
    foreach x $a y $b t $types {
        switch $t {
            S { set f [string compare [string tolower $x] [string tolower $y]] }
            default { set f [expr {$x < $y ? -1 : $x > $y ? 1 : 0}] }
        }
        if {$f != 0} { return $f }
    }
    return 0
}

proc fz::sortRows {rows types} {
    lsort -command [list fz::compareRows $types] $rows
}

# A fresh in-memory storage with the given layout under view v; its object.
proc fz::memView {tag layout} {
    catch {vn::file close $tag}
    vn::file open $tag
    vn::view layout $tag.v $layout
    vn::view open $tag.v
}

proc fz::closeObjects {} {
    foreach cmd [info commands ::view*] {
        rename $cmd {}
    }
}

proc fz::fill {obj props types n} {
    set model {}
    for {set i 0} {$i < $n} {incr i} {
        set row {}
        set pairs {}
        foreach p $props t $types {
            set v [value $t]
            lappend row $v
            lappend pairs $p $v
        }
        $obj insert end {*}$pairs
        lappend model $row
    }
    return $model
}

proc fz::value {type} {
    switch $type {
        S { text }
        I { int }
        D { expr {[rnd 7] / 2.0 - 1} }
        L { expr {[rnd 5] * 3000000000 - 6000000000} }
    }
}

# ---------------------------------------------------------------------------
# Scenario: plain rows of a stored view, changed through objects and vn::,
# committed, rolled back and reopened.

proc fz::scenarioPlain {} {
    variable dir
    set file [file join $dir plain.dat]
    file delete -force $file
    vn::file open p $file
    vn::view layout p.v {k:I s n:L}
    vn::file commit p
    set props {k s n}
    set types {I S L}
    set obj [vn::view open p.v]
    set model {}
    set committed {}
    for {set step 0} {$step < 60} {incr step} {
        set op [rnd 10]
        say "  plain step $step op $op"
        switch $op {
            0 - 1 {
                set at [rnd [expr {[llength $model] + 1}]]
                set row [list [int] [text] [value L]]
                $obj insert $at k [lindex $row 0] s [lindex $row 1] n [lindex $row 2]
                set model [linsert $model $at $row]
            }
            2 {
                if {[llength $model] == 0} continue
                set a [rnd [llength $model]]
                set b [expr {min($a + [rnd 3], [llength $model] - 1)}]
                $obj delete $a $b
                set model [lreplace $model $a $b]
            }
            3 {
                if {[llength $model] == 0} continue
                set at [rnd [llength $model]]
                set v [text]
                $obj set $at s $v
                lset model $at 1 $v
            }
            4 {
                set row [list [int] [text] [value L]]
                vn::row append p.v k [lindex $row 0] s [lindex $row 1] n [lindex $row 2]
                lappend model $row
            }
            5 {
                vn::file commit p
                set committed $model
            }
            6 {
                vn::file rollback p
                set model $committed
                closeObjects
                set obj [vn::view open p.v]
            }
            7 {
                # Closing commits.
                vn::file close p
                closeObjects
                vn::file open p $file
                set committed $model
                set obj [vn::view open p.v]
            }
            8 {
                # Bad input gets clean errors and changes nothing.
                foreach cmd {
                    {$obj get [llength $model]}
                    {$obj set -1 s x}
                    {$obj insert [expr {[llength $model] + 1}] s x}
                    {$obj insert 0 k notanumber}
                    {$obj insert 0 k}
                    {$obj size -1}
                    {$obj view range 0 end 0}
                    {$obj open 0 s}
                    {$obj loop i 0 5 0 {}}
                } {
                    if {![catch $cmd msg]} {
                        fail "bad input accepted" command $cmd result $msg
                    } elseif {$msg eq ""} {
                        fail "error without a message" command $cmd
                    }
                }
            }
            9 {
                # A find by key against a scan of the model.
                set key [text]
                set want -1
                set i 0
                foreach row $model {
                    if {[string equal -nocase [lindex $row 1] $key]} {
                        set want $i
                        break
                    }
                    incr i
                }
                if {[catch {$obj find s $key} got]} { set got -1 }
                expect "find s $key" $got $want
            }
        }
        if {![expect "plain rows after step $step" [rows $obj $props] $model]} break
    }
    vn::file close p
    closeObjects
}

# ---------------------------------------------------------------------------
# Scenario: set operations, grouping, joins, flattening, ranges, selection,
# search, made from random views and checked against models of their rows.

# The rows of rows and other (counted together, over props) that occur
# exactly `times` times (any number when 0), each once, normalised.
proc fz::counted {rows types times} {
    set counts [dict create]
    set shown [dict create]
    foreach r $rows {
        set n [norm $r $types]
        dict incr counts $n
    }
    set out {}
    dict for {n c} $counts {
        if {$times == 0 || $c == $times} { lappend out $n }
    }
    return [lsort $out]
}

proc fz::setOf {obj props types} {
    lsort [normAll [rows $obj $props] $types]
}

proc fz::scenarioAlgebra {} {
    set props {k s}
    set types {I S}
    set a [memView ma {k:I s}]
    set b [memView mb {k:I s}]
    set ra [fill $a $props $types [rnd 12]]
    set rb [fill $b $props $types [rnd 12]]
    set all [concat $ra $rb]

    expect unique [setOf [$a view unique] $props $types] [counted $ra $types 0]
    expect union [setOf [$a view union $b] $props $types] [counted $all $types 0]
    expect intersect [setOf [$a view intersect $b] $props $types] [counted $all $types 2]
    expect different [setOf [$a view different $b] $props $types] [counted $all $types 1]
    # Minus: the rows of a and of a's symmetric difference with b that
    # occur twice among them.
    set diff {}
    foreach n [counted $all $types 1] { lappend diff $n }
    expect minus [setOf [$a view minus $b] $props $types] [counted [concat [normAll $ra $types] $diff] $types 2]
    # Results come in ascending row order.
    set u [rows [$a view unique] $props]
    expect "unique order" $u [sortRows $u $types]

    # Grouping by k: counts and subviews.
    set g [$a view groupby rows:V k]
    set want [dict create]
    foreach r $ra { dict lappend want [lindex $r 0] [string tolower [lindex $r 1]] }
    set got [dict create]
    for {set i 0} {$i < [$g size]} {incr i} {
        set sub [$g open $i rows]
        set texts {}
        for {set j 0} {$j < [$sub size]} {incr j} { lappend texts [string tolower [$sub get $j s]] }
        dict set got [$g get $i k] [lsort $texts]
    }
    set wantSorted [dict create]
    foreach k [lsort -integer [dict keys $want]] { dict set wantSorted $k [lsort [dict get $want $k]] }
    expect groupby $got $wantSorted
    set keys {}
    for {set i 0} {$i < [$g size]} {incr i} { lappend keys [$g get $i k] }
    expect "groupby order" $keys [lsort -integer -unique $keys]

    # Join on k: every pair, in the order of a's keys.
    set c [memView mc {k:I t}]
    set rc {}
    for {set i 0} {$i < [rnd 8]} {incr i} {
        set row [list [int] [text]]
        $c insert end k [lindex $row 0] t [lindex $row 1]
        lappend rc $row
    }
    set want {}
    foreach l $ra {
        foreach r $rc {
            if {[lindex $l 0] == [lindex $r 0]} {
                lappend want [list [lindex $l 0] [string tolower [lindex $l 1]] [string tolower [lindex $r 1]]]
            }
        }
    }
    set j [$a view join $c k]
    set got [lsort [normAll [rows $j {k s t}] {I S S}]]
    expect join $got [lsort $want]
    set jk {}
    foreach r [rows $j {k}] { lappend jk [lindex $r 0] }
    expect "join order" $jk [lsort -integer $jk]

    # Ranges with every step.
    set n [llength $ra]
    if {$n > 0} {
        set from [rnd $n]
        set to [expr {$from + [rnd [expr {$n - $from}]]}]
        set step [pick {1 2 3 -1 -2 5}]
        set want {}
        if {$step > 0} {
            for {set i $from} {$i <= $to} {incr i $step} { lappend want [lindex $ra $i] }
        } else {
            set fw {}
            for {set i $from} {$i <= $to} {incr i [expr {-$step}]} { lappend fw [lindex $ra $i] }
            set want [lreverse $fw]
        }
        expect "range $from $to $step" [rows [$a view range $from $to $step] $props] $want
    }

    # Selection against a scan, and a search of the sorted selection.
    set lo [int]
    set want {}
    set i 0
    foreach r $ra {
        if {[lindex $r 0] >= $lo} { lappend want $i }
        incr i
    }
    set sel [$a select -min k $lo]
    set got {}
    for {set i 0} {$i < [$sel size]} {incr i} { lappend got [$sel get $i index] }
    expect "select -min k $lo" $got $want
    set sorted [$a select -sort k]
    set key [int]
    set hit [$sorted search k $key]
    set has [expr {[lsearch -exact [lmap r $ra {lindex $r 0}] $key] >= 0}]
    if {$hit >= 0} {
        expect "search k $key hits" [$sorted get $hit k] $key
    } else {
        expect "search k $key misses" $has 0
    }

    # Flattening subviews.
    set f [memView mf {k:I {sub {x:I}}}]
    set want {}
    for {set i 0} {$i < [rnd 6]} {incr i} {
        set k [int]
        $f insert end k $k
        for {set j 0} {$j < [rnd 3]} {incr j} {
            set x [int]
            [$f open $i sub] insert end x $x
            lappend want [list $k $x]
        }
    }
    expect flatten [rows [$f view flatten sub] {k x}] $want

    # Projections, renames, pairs, concatenations and maps pass writes on.
    if {$n > 0} {
        set at [rnd $n]
        set v [text]
        set view [pick {project rename pair concat range}]
        switch $view {
            project { set d [$a view project s k] ; $d set $at s $v }
            rename { set d [$a view rename s title] ; $d set $at title $v }
            pair { set d [$a view pair $c] ; $d set $at s $v }
            concat { set d [$a view concat $b] ; $d set $at s $v }
            range { set d [$a view range 0 end] ; $d set $at s $v }
        }
        lset ra $at 1 $v
        expect "write through $view" [rows $a $props] $ra
    }

    foreach t {ma mb mc mf} { vn::file close $t }
    closeObjects
}

# ---------------------------------------------------------------------------
# Scenario: keyed views (hashed, ordered, indexed) changed through their
# objects, checked row by row against a model and by look-ups of every key.

proc fz::keyIndex {model key kt} {
    set i 0
    foreach r $model {
        if {[keysEqual [lindex $r 0] $key $kt]} { return $i }
        incr i
    }
    return -1
}

proc fz::keysEqual {a b kt} {
    if {$kt eq "S"} { return [string equal -nocase $a $b] }
    if {$kt eq "H"} { return [string equal $a $b] }
    return [expr {$a == $b}]
}

proc fz::keyedView {kind} {
    set data [vn::view open kd.v]
    set map [vn::view open [expr {$kind eq "hash" ? "kd.m" : "kd.x"}]]
    switch $kind {
        hash { return [$data view hash $map] }
        ordered { return [$data view ordered] }
        indexed { return [$data view indexed $map 1 k] }
        indexedmulti { return [$data view indexed $map 0 k] }
    }
}

proc fz::scenarioKeyed {} {
    variable dir
    set kind [pick {hash hash ordered indexed indexedmulti}]
    set kt [pick {I S}]
    set stored [chance 50]
    if {$stored} {
        set file [file join $dir keyed.dat]
        file delete -force $file
        vn::file open kd $file
    } else {
        vn::file open kd
    }
    vn::view layout kd.v [list k:$kt n:I]
    vn::view layout kd.m {_H:I _R:I}
    vn::view layout kd.x {_I:I}
    set data [vn::view open kd.v]
    # Hash keys compare by their bytes: keep one letter case there.
    set mkey [expr {$kind eq "hash" && $kt eq "S" ? {string tolower [text]} : ($kt eq "S" ? "text" : "int")}]
    set model {}
    # Some rows before the view is made; keyed views keep them.
    for {set i 0} {$i < [rnd 6]} {incr i} {
        set k [eval $mkey]
        if {$kind in {hash ordered indexed} && [keyIndex $model $k $kt] >= 0} continue
        set n [rnd 100]
        $data insert end k $k n $n
        lappend model [list $k $n]
    }
    if {$kind eq "ordered"} {
        set model [sortRows $model [list $kt I]]
        # The rows must be in order when the view is made.
        $data delete 0 end
        foreach r $model { $data insert end k [lindex $r 0] n [lindex $r 1] }
    }
    set keyed [keyedView $kind]
    set eq [expr {$kind eq "hash" ? "H" : $kt}]
    for {set step 0} {$step < 50} {incr step} {
        set op [rnd 12]
        say "  keyed step $step op $op"
        switch $op {
            0 - 1 - 2 {
                set k [eval $mkey]
                set n [rnd 100]
                set at [rnd [expr {[llength $model] + 1}]]
                set got [$keyed insert $at k $k n $n]
                set old [keyIndex $model $k $eq]
                if {$kind ne "indexedmulti" && $old >= 0} {
                    lset model $old [list $k $n]
                } elseif {$kind eq "ordered"} {
                    set model [sortRows [linsert $model end [list $k $n]] [list $kt I]]
                } else {
                    set model [linsert $model $at [list $k $n]]
                }
            }
            3 {
                if {[llength $model] == 0} continue
                set at [rnd [llength $model]]
                set b [expr {min($at + [rnd 3], [llength $model] - 1)}]
                $keyed delete $at $b
                set model [lreplace $model $at $b]
            }
            4 {
                if {[llength $model] == 0} continue
                set at [rnd [llength $model]]
                set n [rnd 100]
                $keyed set $at n $n
                lset model $at 1 $n
            }
            5 - 6 {
                # A key change: onto another row's key replaces that row
                # (unique views); ordered views move the row.
                if {[llength $model] == 0} continue
                set at [rnd [llength $model]]
                set k [eval $mkey]
                $keyed set $at k $k
                set row [list $k [lindex $model $at 1]]
                if {[keysEqual [lindex $model $at 0] $k $eq] && ($kind ne "ordered" || [lindex $model $at 0] eq $k)} {
                    lset model $at $row
                } else {
                    set other -1
                    if {$kind ne "indexedmulti"} {
                        set i 0
                        foreach r $model {
                            if {$i != $at && [keysEqual [lindex $r 0] $k $eq]} { set other $i }
                            incr i
                        }
                    }
                    if {$kind eq "ordered"} {
                        set model [lreplace $model $at $at]
                        if {$other > $at} { incr other -1 }
                        if {$other >= 0} {
                            lset model $other $row
                        } else {
                            set model [sortRows [linsert $model end $row] [list $kt I]]
                        }
                    } else {
                        lset model $at $row
                        if {$other >= 0} { set model [lreplace $model $other $other] }
                    }
                }
            }
            7 {
                if {$stored && [chance 50]} {
                    vn::file commit kd
                }
            }
            8 {
                # Bulk growth and shrinking through the keyed view: the
                # viewer takes or refuses, the model follows what it shows.
                set n [$keyed size]
                catch {$keyed size [expr {$n + [rnd 3]}]}
                set model [rows $keyed {k n}]
            }
            10 {
                # A row appended behind the view's back, with a key of its
                # own: the view notices the row count and rebuilds its map.
                if {$kind eq "ordered"} continue
                set k [eval $mkey]
                if {[keyIndex $model $k $eq] >= 0 && $kind ne "indexedmulti"} continue
                set n [rnd 100]
                vn::row append kd.v k $k n $n
                lappend model [list $k $n]
            }
            11 {
                # Reopened (closing commits): the keyed view is made again
                # over the stored map, which it reuses when it fits.
                if {!$stored} continue
                vn::file close kd
                closeObjects
                vn::file open kd $file
                set keyed [keyedView $kind]
            }
            9 {
                if {[llength $model] == 0} continue
                set at [rnd [llength $model]]
                lassign [$keyed view restrict $at 0 [$keyed size]] answer first count
                # The narrowed range holds the row itself.
                if {$answer != 0 || $at < $first || $at >= $first + $count} {
                    fail "$kind restrict $at" got [list $answer $first $count] rows $model
                }
            }
        }
        set got [rows $keyed {k n}]
        if {$kind eq "ordered"} {
            if {![expect "ordered rows" [normAll $got [list $kt I]] [normAll $model [list $kt I]]]} break
        } elseif {![expect "$kind rows after op $op" $got $model]} break
        # Every key is found where the model has it; a missing one is not.
        set bad 0
        foreach k [concat [lmap r $model {lindex $r 0}] [eval $mkey]] {
            set want [keyIndex $model $k $eq]
            if {[catch {$keyed find k $k} where]} { set where -1 }
            if {$kind eq "indexedmulti" || $kind eq "ordered"} {
                # Any row with the key is the first one of them.
                if {$where != $want} {
                    fail "$kind find k $k" got $where want $want rows $model
                    set bad 1
                    break
                }
            } elseif {$where != $want} {
                fail "$kind find k $k" got $where want $want rows $model
                set bad 1
                break
            }
            set sel [$keyed select k $k]
            set got [lmap i [rows $sel index] {lindex $i 0}]
            set want [lsearch -all -exact [lmap r $model {expr {[keysEqual [lindex $r 0] $k $eq] ? 1 : 0}}] 1]
            if {$kind ne "hash" && $got ne $want} {
                fail "$kind select k $k" got $got want $want rows $model
                set bad 1
                break
            }
            rename $sel {}
        }
        if {$bad} break
    }
    vn::file close kd
    closeObjects
}

# ---------------------------------------------------------------------------
# Scenario: blocked views with bulk changes, against a list model; the
# blocks are committed, rolled back and reopened.

proc fz::scenarioBlocked {} {
    variable dir
    set file [file join $dir blocked.dat]
    file delete -force $file
    vn::file open bd $file
    vn::view layout bd.b {{_B {k:I s}}}
    vn::file commit bd
    set base [vn::view open bd.b]
    set bl [$base view blocked]
    set model {}
    set committed {}
    set serial 0
    for {set step 0} {$step < 40} {incr step} {
        set n [llength $model]
        set op [rnd 9]
        say "  blocked step $step op $op"
        switch $op {
            0 - 1 {
                set at [rnd [expr {$n + 1}]]
                $bl insert $at k $serial s [text]
                set model [linsert $model $at [list $serial [$bl get $at s]]]
                incr serial
            }
            2 {
                # Many rows at once: new rows are empty.
                set more [pick {1 10 600 1200 2100 2600}]
                $bl size [expr {$n + $more}]
                for {set i 0} {$i < $more} {incr i} { lappend model {0 {}} }
            }
            3 - 4 {
                if {$n == 0} continue
                set at [rnd $n]
                set count [pick {1 1 3 400 1100 2500}]
                set last [expr {min($at + $count - 1, $n - 1)}]
                $bl delete $at $last
                set model [lreplace $model $at $last]
            }
            5 {
                if {$n == 0} continue
                set at [rnd $n]
                $bl set $at k $serial
                lset model $at 0 $serial
                incr serial
            }
            6 {
                vn::file commit bd
                set committed $model
            }
            7 {
                vn::file rollback bd
                closeObjects
                set base [vn::view open bd.b]
                set bl [$base view blocked]
                set model $committed
            }
            8 {
                vn::file close bd
                closeObjects
                vn::file open bd $file
                set base [vn::view open bd.b]
                set bl [$base view blocked]
                set committed $model
            }
        }
        set n [llength $model]
        if {![expect "blocked size" [$bl size] $n]} break
        # Sampled rows, and the ends.
        set sample [list 0 [expr {$n - 1}]]
        for {set i 0} {$i < 20} {incr i} { lappend sample [rnd [expr {$n + 1}]] }
        set bad 0
        foreach i $sample {
            if {$i < 0 || $i >= $n} continue
            if {[$bl get $i k s] ne [lindex $model $i]} {
                fail "blocked row $i" got [$bl get $i k s] want [lindex $model $i]
                set bad 1
                break
            }
        }
        if {$bad} break
    }
    vn::file close bd
    closeObjects
}

# ---------------------------------------------------------------------------
# Scenario: a read-only storage committing into an aside storage.

proc fz::scenarioAside {} {
    variable dir
    set main [file join $dir main.dat]
    set side [file join $dir side.dat]
    file delete -force $main $side
    vn::file open am $main
    vn::view layout am.v {k:I s}
    set base {}
    for {set i 0} {$i < [rnd 5]} {incr i} {
        set row [list $i [text]]
        vn::row append am.v k $i s [lindex $row 1]
        lappend base $row
    }
    vn::file close am
    set bytes [file size $main]

    vn::file open am $main -readonly
    vn::file open as $side
    vn::file aside am as
    set model $base
    # What a commit of am recorded, and what reached the aside datafile.
    set committed $base
    set durable $base
    for {set step 0} {$step < 30} {incr step} {
        set obj [vn::view open am.v]
        set op [rnd 8]
        say "  aside step $step op $op"
        switch $op {
            0 - 1 {
                set row [list [int] [text]]
                $obj insert end k [lindex $row 0] s [lindex $row 1]
                lappend model $row
            }
            2 {
                if {[llength $model] == 0} continue
                set at [rnd [llength $model]]
                set v [text]
                $obj set $at s $v
                lset model $at 1 $v
            }
            3 {
                vn::file commit am
                set committed $model
            }
            4 {
                vn::file commit as
                set durable $committed
            }
            5 {
                vn::file rollback am
                set model $committed
            }
            6 {
                # Both closed (the aside storage commits as it closes) and
                # attached again.
                vn::file close am
                vn::file close as
                set durable $committed
                vn::file open am $main -readonly
                vn::file open as $side
                vn::file aside am as
                set model $durable
                set committed $durable
            }
            7 {
                # The aside storage closed while attached: it stays with
                # am until am closes, then commits.
                vn::file close as
                vn::file commit am
                set committed $model
                vn::file close am
                set durable $committed
                vn::file open am $main -readonly
                vn::file open as $side
                vn::file aside am as
                set model $durable
            }
        }
        closeObjects
        if {![expect "aside rows after step $step" [rows [vn::view open am.v] {k s}] $model]} break
        closeObjects
    }
    vn::file close am
    vn::file close as
    expect "main datafile untouched" [file size $main] $bytes
}

# ---------------------------------------------------------------------------
# Scenario: chaos. A pool of storages and of objects of every kind; random
# commands on them, the storages committed, rolled back, restructured,
# reloaded and closed underneath. Only clean answers are checked.

namespace eval fz {
    variable objects {}
    variable tags {}
    variable kinds {}
}

proc fz::chaosLayouts {} {
    return {
        v {k:I s n:I {sub {x:I}}}
        w {k:I s}
        m {_H:I _R:I}
        x {_I:I}
        b {{_B {k:I s}}}
    }
}

proc fz::chaosOpen {tag} {
    variable dir
    variable tags
    if {$tag eq "c3"} {
        vn::file open $tag
    } else {
        vn::file open $tag [file join $dir $tag.dat]
    }
    if {$tag ni $tags} { lappend tags $tag }
    if {[vn::view layout $tag] eq ""} {
        foreach {name layout} [chaosLayouts] {
            vn::view layout $tag.$name $layout
        }
        for {set i 0} {$i < [rnd 25]} {incr i} {
            vn::row append $tag.v k [int] s [text] n [rnd 50]
            vn::row append $tag.w k [int] s [text]
            for {set j 0} {$j < [rnd 3]} {incr j} {
                vn::row append $tag.v!$i.sub x [int]
            }
        }
        # Blocks made through a blocked view.
        set b [[vn::view open $tag.b] view blocked]
        for {set i 0} {$i < [pick {0 5 1200 2500}]} {incr i} {
            $b insert end k $i s [text]
        }
        rename $b {}
    }
}

proc fz::livingTags {} {
    variable tags
    set open [dict keys [vn::file open]]
    lmap t $tags { if {$t in $open} { set t } else continue }
}

proc fz::livingObjects {} {
    variable objects
    set objects [lmap o $objects { if {[llength [info commands $o]]} { set o } else continue }]
    return $objects
}

proc fz::anyObject {} {
    set living [livingObjects]
    if {[llength $living] == 0 || [chance 3]} {
        return [pick {nosuch view999999 ::info}]
    }
    return [pick $living]
}

proc fz::anyPath {} {
    set tags [livingTags]
    set tag [expr {[llength $tags] ? [pick $tags] : "c1"}]
    switch [rnd 8] {
        0 { return $tag }
        1 { return $tag.v![rnd 4].sub }
        2 { return $tag.nosuch }
        default { return $tag.[pick {v w m x b v v}] }
    }
}

proc fz::anyProp {} { pick {k s n sub sub:V k:S s:I n:D x _B _B:V _H _R nosuch rows:V index title} }
# A row of obj most of the time, else any word a script might give.
proc fz::anyRow {{obj ""}} {
    set n [sizeOf $obj]
    if {$n > 0 && [chance 75]} { return [rnd $n] }
    pick {0 1 2 end -1 5 1000 x 3}
}
proc fz::anyNumber {} { pick {0 1 2 -1 3 10 -5 2147483647 -2147483648 x} }

proc fz::sizeOf {obj} {
    if {[catch {$obj size} n] || ![string is integer -strict $n]} { return 0 }
    return $n
}

proc fz::chaosDerive {obj} {
    set op [pick {blocked clone concat copy different dup flatten groupby hash indexed
        intersect join map minus ordered pair product project range readonly rename
        restrict union unique}]
    set other [anyObject]
    # Products multiply sizes; keep every view small enough to read.
    if {[sizeOf $obj] * max(1, [sizeOf $other]) > 3000 || [sizeOf $obj] > 20000} {
        set op [pick {dup readonly range clone}]
    }
    switch $op {
        concat - different - intersect - map - minus - pair - product - union {
            return [list $obj view $op $other]
        }
        flatten { return [list $obj view flatten [pick {sub sub:V s _B}]] }
        groupby { return [list $obj view groupby [pick {rows:V sub s}] {*}[lrange [list [anyProp] [anyProp]] 0 [rnd 2]]] }
        hash { return [list $obj view hash [anyObject] {*}[lrange [list [anyNumber]] 0 [rnd 2]]] }
        indexed { return [list $obj view indexed [anyObject] [pick {0 1}] [anyProp] {*}[lrange [list [anyProp]] 0 [rnd 2]]] }
        join { return [list $obj view join [anyObject] [anyProp] {*}[lrange [list [anyProp]] 0 [rnd 2]]] }
        ordered { return [list $obj view ordered {*}[lrange [list [anyNumber]] 0 [rnd 2]]] }
        project { return [list $obj view project [anyProp] {*}[lrange [list [anyProp] [anyProp]] 0 [rnd 3]]] }
        range { return [list $obj view range [anyRow $obj] [anyRow $obj] {*}[lrange [list [pick {1 2 -1 -3 0}]] 0 [rnd 2]]] }
        rename { return [list $obj view rename [anyProp] [anyProp]] }
        restrict { return [list $obj view restrict [anyRow $obj] [anyNumber] [anyNumber]] }
        default { return [list $obj view $op] }
    }
}

# An object made by one of these operations, when the pool has one.
proc fz::objectOf {ops} {
    variable kinds
    set found {}
    foreach o [livingObjects] {
        if {[dict exists $kinds $o] && [dict get $kinds $o] in $ops} { lappend found $o }
    }
    if {[llength $found] == 0} { return [anyObject] }
    return [pick $found]
}

proc fz::chaosCommand {} {
    set obj [anyObject]
    switch [rnd 36] {
        30 { return [list vn::view delete [anyPath]] }
        31 { return [list vn::file [pick {commit rollback}] [pick [livingTags]] -full] }
        32 {
            # Many rows at once through a blocked view.
            set b [objectOf blocked]
            set n [sizeOf $b]
            switch [rnd 3] {
                0 { return [list $b size [expr {$n + [pick {1 700 1300 2200}]}]] }
                1 { return [list $b delete [rnd [expr {$n + 1}]] [expr {min($n, [rnd [expr {$n + 1}]] + [pick {0 10 600 1500}])}]] }
                2 { return [list $b insert [rnd [expr {$n + 1}]] k [int] s [text]] }
            }
        }
        33 {
            # The blocks changed behind the blocked views' backs.
            set tag [pick [livingTags]]
            switch [rnd 4] {
                0 { return [list vn::set $tag.b![rnd 3]._B![rnd 5] k [int]] }
                1 { return [list vn::row delete $tag.b![rnd 3]._B!0 [pick {1 5 900}]] }
                2 { return [list vn::row append $tag.b] }
                3 { return [list vn::row delete $tag.b!0] }
            }
        }
        34 - 35 {
            # Keyed views changed through themselves and behind them.
            set h [objectOf {hash ordered indexed}]
            switch [rnd 5] {
                0 - 1 { return [list $h insert [anyRow $h] k [int] s [text] n [rnd 9]] }
                2 { return [list $h set [anyRow $h] [pick {k s n}] [pick [list [int] [text]]]] }
                3 { return [list $h delete [anyRow $h]] }
                4 { return [list $h find k [int]] }
            }
        }
        0 - 1 { return [list vn::view open [anyPath]] }
        2 { return [list vn::view new] }
        3 - 4 - 5 - 6 { return [chaosDerive $obj] }
        7 { return [list $obj get [anyRow $obj] {*}[lrange [list [anyProp] [anyProp]] 0 [rnd 3]]] }
        8 { return [list $obj set [anyRow $obj] [anyProp] [pick [list [int] [text] x 2.5]]] }
        9 { return [list $obj insert [anyRow $obj] {*}[lrange [list k [int] s [text] n [rnd 9] sub 1] 0 [expr {2 * [rnd 4] - 1}]]] }
        10 { return [list $obj delete [anyRow $obj] {*}[lrange [list [anyRow $obj]] 0 [rnd 2]]] }
        11 { return [list $obj size {*}[lrange [list [pick {0 1 3 7 40 1500 -1 x}]] 0 [rnd 2]]] }
        12 { return [list $obj find {*}[lrange [list [anyProp] [pick [list [int] [text]]] s [text]] 0 [expr {2 * [rnd 3] - 1}]]] }
        13 { return [list $obj search [anyProp] [pick [list [int] [text] 1.5]]] }
        14 { return [list $obj select {*}[pick [list {} [list k [int]] [list -sort s] [list -min k [int] -rsort k] [list -glob s a*]]]] }
        15 { return [list $obj open [anyRow $obj] [pick {sub sub _B rows [anyProp]}]] }
        16 { return [list $obj exists [anyRow $obj]] }
        17 {
            set body [pick {
                {}
                {if {$i > 3} break}
                {fz::chaosReadAll $fz::loopObj; if {$i > 2} break}
                {catch {$fz::loopObj delete 0}; if {$i > 5} break}
                {catch {vn::file rollback c1}; if {$i > 2} break}
                {catch {rename $fz::loopObj {}}; break}
                {catch {$fz::loopObj insert end k 1}; if {$i > 5} break}
                {error boom}
            }]
            return [list fz::chaosLoop $obj $body]
        }
        18 { return [list vn::set [anyPath]![anyRow] [pick {k s n x}] [pick [list [int] [text]]]] }
        19 { return [list vn::row append [anyPath] k [int] s [text]] }
        20 { return [list vn::row delete [anyPath]![rnd 3] [pick {1 2 100}]] }
        21 { return [list vn::file commit [pick [livingTags]]] }
        22 { return [list vn::file rollback [pick [livingTags]]] }
        23 { return [list fz::chaosReopen [pick {c1 c2 c3}]] }
        24 {
            set tag [pick [livingTags]]
            set layouts [chaosLayouts]
            set name [pick {v w b}]
            set layout [pick [list [dict get $layouts $name] {s k:I} {n:I {sub {x:I}} k:I} {} {k:I s extra:D}]]
            return [list vn::view layout $tag.$name $layout]
        }
        25 { return [list fz::chaosSaveLoad [pick [livingTags]]] }
        26 { return [list $obj close] }
        27 { return [list fz::chaosReadAll $obj] }
        28 { return [list fz::chaosAside] }
        29 { return [list vn::view size [anyPath] [pick {0 1 2 5}]] }
    }
}

proc fz::chaosLoop {obj body} {
    variable loopObj $obj
    set n [$obj size]
    if {$n > 40} { set n 40 }
    $obj loop i 0 $n $body
}

# Reads the first rows of an object in every way.
proc fz::chaosReadAll {obj} {
    if {![llength [info commands $obj]]} return
    set n [$obj size]
    if {$n < 0} { fail "negative size" object $obj size $n }
    set props [$obj properties]
    for {set i 0} {$i < $n && $i < 30} {incr i} {
        if {[catch {$obj get $i} m] && $m eq ""} { fail "get without a message" }
        foreach p $props {
            if {[catch {$obj get $i $p} m] && $m eq ""} { fail "get $p without a message" }
            if {[string match *:V $p]} {
                if {![catch {$obj open $i [string range $p 0 end-2]} sub]} {
                    catch {$sub size}
                    catch {$sub get 0}
                    rename $sub {}
                }
            }
        }
    }
}

proc fz::chaosReopen {tag} {
    catch {vn::file close $tag}
    chaosOpen $tag
}

proc fz::chaosSaveLoad {tag} {
    variable dir
    set name [file join $dir save.bin]
    set f [open $name wb]
    set code [catch {vn::file save $tag $f} msg]
    close $f
    if {$code} { return -code error $msg }
    set f [open $name rb]
    set code [catch {vn::file load $tag $f} msg]
    close $f
    if {$code} { return -code error $msg }
}

# Attaches c2 as the aside storage of c1 (c2 may then be closed and
# reopened as the others are).
proc fz::chaosAside {} {
    vn::file aside c1 c2
}

proc fz::scenarioChaos {} {
    variable kinds {}
    variable objects {}
    variable tags {}
    variable dir
    foreach tag {c1 c2} { file delete -force [file join $dir $tag.dat] }
    foreach tag {c1 c2 c3} { chaosOpen $tag }
    variable chaosSteps
    variable replay
    variable record
    # Object names of a recorded run and the names their replays got.
    set names {}
    set steps [expr {$replay ne "" ? ([llength $replay] + 1) / 2 : $chaosSteps}]
    for {set step 0} {$step < $steps} {incr step} {
        if {$replay ne ""} {
            lassign [lrange $replay [expr {2 * $step}] [expr {2 * $step + 1}]] recorded recordedResult
            set cmd [lmap word $recorded {
                expr {[dict exists $names $word] ? [dict get $names $word] : $word}
            }]
        } else {
            set cmd [chaosCommand]
        }
        say "  $cmd"
        set key [lindex $cmd 0]
        if {[string match view* $key]} { set key [lrange $cmd 1 [expr {[lindex $cmd 1] eq "view" ? 2 : 1}]] }
        # The record is a list: each command, then its result (missing
        # after the last command when that one stopped the process).
        if {$record ne ""} {
            puts $record [list $cmd]
            flush $record
        }
        set code [catch {uplevel #0 $cmd} result]
        if {$record ne ""} {
            puts $record [list $result]
            flush $record
        }
        if {$replay ne "" && !$code && [string match view* $result]} {
            dict set names $recordedResult $result
        }
        if {$code} {
            say "    -> error: $result"
            dict incr ::fz::stats "$key error: [regsub -all {[0-9]+} $result N]"
            if {$result eq ""} { fail "error without a message" command $cmd }
            # The binding's own failures are fixed messages; the pool's
            # helpers fail only through them.
        } elseif {[say "    -> $result"] ne "" || [dict incr ::fz::stats "$key ok"] < 0} {
        } elseif {[lindex $cmd 0] eq "vn::view" && [lindex $cmd 1] in {open new}
                  || [lindex $cmd 1] eq "view" || [lindex $cmd 1] in {open select}} {
            if {[llength [info commands $result]]} {
                lappend objects $result
                if {[lindex $cmd 1] eq "view"} { dict set kinds $result [lindex $cmd 2] }
            }
        }
        if {[llength [livingObjects]] > 60} {
            foreach o [lrange $objects 0 19] { catch {rename $o {}} }
        }
    }
    # Everything still reads cleanly, then goes.
    foreach o [livingObjects] { chaosReadAll $o }
    foreach tag [livingTags] { catch {vn::file close $tag} }
    closeObjects
}

# ---------------------------------------------------------------------------
# Driver

proc fz::main {argv} {
    variable verbose
    variable dir
    variable seed
    variable round
    variable scenario
    variable failures
    set seeds {1}
    set rounds 20
    set first 0
    set only {}
    set dir [file join [pwd] vn_random.tmp]
    foreach {opt value} $argv {
        switch -- $opt {
            -seeds { set seeds $value }
            -rounds { set rounds $value }
            -dir { set dir $value }
            -only { set only $value }
            -verbose { set verbose $value }
            -steps { set ::fz::chaosSteps $value }
            -first { set first $value }
            -record { set ::fz::record [open $value w] }
            -replay {
                set f [open $value]
                set ::fz::replay [read $f]
                close $f
            }
            default { puts stderr "unknown option $opt"; exit 2 }
        }
    }
    file mkdir $dir
    set baseTags [dict keys [vn::file open]]
    set scenarios {Plain Algebra Algebra Keyed Keyed Keyed Blocked Aside Chaos Chaos}
    foreach seed $seeds {
        for {set round $first} {$round < $first + $rounds} {incr round} {
            # Each round on a seed of its own, so that one round can be run
            # alone (-first round -rounds 1).
            expr {srand($seed * 100003 + $round)}
            set scenario [expr {$only ne "" ? $only : [pick $scenarios]}]
            say "seed $seed round $round: $scenario"
            if {[catch {scenario$scenario} msg options]} {
                fail "scenario stopped: $msg" info [dict get $options -errorinfo]
            }
            # Whatever a scenario left open goes before the next one.
            closeObjects
            foreach tag [dict keys [vn::file open]] {
                if {$tag ni $baseTags} { catch {vn::file close $tag} }
            }
        }
    }
    file delete -force $dir
    if {$verbose} {
        foreach k [lsort [dict keys $::fz::stats]] { puts stderr "[format %6d [dict get $::fz::stats $k]] $k" }
    }
    if {$failures} {
        puts stderr "$failures failures"
        exit 1
    }
    puts "vn_random: [llength $seeds] seeds, $rounds rounds each: no failures"
}

namespace eval fz {
    namespace export *
}
fz::main $argv
