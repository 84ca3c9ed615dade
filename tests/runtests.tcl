# Runs one tcltest file with the runtime: runtests.tcl file.test
# While the runtime carries no script library of its own, the interpreter's
# initialisation is finished here from the system's Tcl library.
if {[info commands tclInit] eq "" && ![info exists ::auto_path]} {
    set tcl_library /usr/share/tcltk/tcl8.6
    source [file join $tcl_library init.tcl]
}
package require tcltest 2
namespace import ::tcltest::*
set file [lindex $argv 0]
::tcltest::configure -testdir [file dirname [file normalize $file]]
set ::tcltest::failed 0
proc ::tcltest::cleanupTestsHook {} {
    variable numTests
    set ::tcltest::failed $numTests(Failed)
}
source $file
exit [expr {$::tcltest::failed > 0}]
