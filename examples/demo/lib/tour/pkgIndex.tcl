package ifneeded tour 1.0 [list source [file join $dir tour.tcl]]
