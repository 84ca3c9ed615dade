# The runtime's procedures that a start does not need: boot.tcl makes each
# a stand-in that evaluates this file on its first call.

# The start of an application script: mounts the application attached to
# the script file (writable with -writable 1), makes the search hermetic
# and returns the path of its main.tcl.
proc ::dovran::application {script args} {
    set point [::dovran::vfs::mountfile $script {*}$args]
    ::dovran::searchPaths $point
    file join $point $::dovran::layout::mainScript
}

# The module search comes into being when one of the stand-ins for its
# entry points (::dovran::searchPaths made them) is first called.
proc ::dovran::LoadModuleSearch {} {
    foreach name {path roots UnknownHandler} {
        rename ::tcl::tm::$name {}
    }
    namespace eval :: [list source [file join $::tcl_library tm.tcl]]
    ArrangeModules
}

# The runtime's module paths first; for a packed application only those
# and the application's own.
proc ::dovran::ArrangeModules {} {
    variable moduleRoots
    set paths [::tcl::tm::path list]
    set first [Inside $paths [lrange $moduleRoots 0 0]]
    if {[llength $moduleRoots] > 1} {
        set rest [Inside $paths [lrange $moduleRoots 1 end]]
    } else {
        set rest [Outside $paths [lindex $moduleRoots 0]]
    }
    ::tcl::tm::path remove {*}$paths
    ::tcl::tm::path add {*}[lreverse [concat $first $rest]]
}

# clock.tcl is loaded when the clock is first asked to add, format or scan,
# as the interpreter's own stand-ins do it (tclInit puts these in place);
# right after, the time zones the runtime carries (.dovran/zoneinfo,
# compressed) join the directories it searches, after the host's, so a
# zone is found where the host has no zone data, and the host's data, kept
# up to date there, wins where it has.
proc ::dovran::LoadClock {} {
    source -encoding utf-8 [file join $::tcl::clock::TclLibDir clock.tcl]
    set zones [file join [file dirname $::tcl_library] zoneinfo]
    if {$zones ni $::tcl::clock::ZoneinfoPaths} {
        lappend ::tcl::clock::ZoneinfoPaths $zones
    }
}
