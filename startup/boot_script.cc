#include "startup/boot_script.h"

namespace dovran {

// The procedure renames itself away first, so it runs once per interpreter
// and leaves nothing behind. The row selected by name may be a list of
// several rows: substituted into the path, its leading row number wins.
const char kBootScript[] =
    "proc dovranPreInit {} {\n"
    "    rename dovranPreInit {}\n"
    "    load {} Varnelbind\n"
    "    load {} dovranpath\n"
    "    vn::file open exe $::tcl::dovranpath -readonly\n"
    "    set n [vn::select exe.dirs!0.files name boot.tcl]\n"
    "    if {$n ne {}} {\n"
    "        set s [vn::get exe.dirs!0.files!$n contents]\n"
    "        if {[string length $s] == 0} {\n"
    "            error \"empty boot.tcl\"\n"
    "        }\n"
    "        catch {load {} zlib}\n"
    "        if {[vn::get exe.dirs!0.files!$n size] != [string length $s]} {\n"
    "            set s [zlib decompress $s]\n"
    "        }\n"
    "    } else {\n"
    "        error \"unable to find attached database in basedovran"
    " '$::tcl::dovranpath'\"\n"
    "    }\n"
    "    uplevel #0 $s\n"
    "}\n"
    "dovranPreInit\n";

const char kMainScriptRule[] =
    "if {[file isfile [file join $::tcl::dovranpath main.tcl]]} {\n"
    "    if {[info commands console] ne {}} {\n"
    "        console hide\n"
    "    }\n"
    "    set ::tcl_interactive 0\n"
    "    incr ::argc\n"
    "    set ::argv [linsert $::argv 0 $::argv0]\n"
    "    set ::argv0 [file join $::tcl::dovranpath main.tcl]\n"
    "} else {\n"
    "    continue\n"
    "}\n";

const char kDropInsertedArgv0[] = "incr argc -1; set argv [lrange $argv 1 end]";

}  // namespace dovran
