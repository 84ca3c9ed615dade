// The text of the boot procedure.

#include "startup/boot_script.h"

namespace dovran {

// The procedure renames itself away first, so it runs once per interpreter
// and leaves nothing behind. The row selected by name may be a list of
// several rows: substituted into the path, its leading row number wins.
// Contents stored as they are (size equal to their length) never touch the
// compression command; a failed load of it leaves the library's own zlib.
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
    "        if {[vn::get exe.dirs!0.files!$n size] != [string length $s]} {\n"
    "            catch {load {} zlib}\n"
    "            set s [zlib decompress $s]\n"
    "        }\n"
    "    } else {\n"
    "        error \"unable to find attached database in basedovran"
    " '$::tcl::dovranpath'\"\n"
    "    }\n"
    "    uplevel #0 $s\n"
    "}\n"
    "dovranPreInit\n";

}  // namespace dovran
