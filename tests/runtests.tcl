# Runs one tcltest file with the runtime:
#
#     dovran tests/runtests.tcl tests/<name>.test ?tcltest options?
#
# The exit status is 1 when a test failed, when the file raised an error
# outside a test, or when it never reached cleanupTests, so that ctest
# counts the file as failed.

# A runtime whose image carries no script library of its own stops its
# initialisation before init.tcl. The system's Tcl library finishes it
# then; a runtime whose library lacks tcltest borrows it from there too.
proc systemTclLibrary {} {
    set candidates {}
    catch {lappend candidates [::tcl::pkgconfig get scriptdir,runtime]}
    lappend candidates /usr/share/tcltk/tcl8.6
    foreach dir $candidates {
        if {[file isfile [file join $dir init.tcl]]} {
            return $dir
        }
    }
    error "no Tcl script library found in: $candidates"
}
if {[info procs ::unknown] eq ""} {
    set ::tcl_library [systemTclLibrary]
    source [file join $::tcl_library init.tcl]
}
if {[catch {package require tcltest 2}]} {
    ::tcl::tm::path add [file join [systemTclLibrary] tcl8]
    package require tcltest 2
}
namespace import ::tcltest::*

if {![info exists env(DOVRAN_BUILD_DIR)]} {
    set env(DOVRAN_BUILD_DIR) [file dirname [info nameofexecutable]]
}

set testFile [file normalize [lindex $argv 0]]
::tcltest::configure -testdir [file dirname $testFile] \
    {*}[lrange $argv 1 end]

namespace eval ::runtests {
    variable failed 0
    variable cleanedUp 0
}
proc ::tcltest::cleanupTestsHook {} {
    variable numTests
    incr ::runtests::failed $numTests(Failed)
    set ::runtests::cleanedUp 1
}

if {[catch {uplevel #0 [list source $testFile]} message options]} {
    puts stderr "error in [file tail $testFile] outside any test:"
    puts stderr [dict get $options -errorinfo]
    exit 1
}
if {!$::runtests::cleanedUp} {
    puts stderr "[file tail $testFile] did not call cleanupTests"
    exit 1
}
exit [expr {$::runtests::failed > 0}]
