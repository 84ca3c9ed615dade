# The runtime's built-in packages, for [package require]; they are static
# packages, loaded with an empty file name.
package ifneeded Varnelbind 2.4.9.7 [list load {} Varnelbind]
package ifneeded dovranpath 1.0 [list load {} dovranpath]
package ifneeded pwb 1.1 [list load {} pwb]
package ifneeded rechan 1.0 [list load {} rechan]
package ifneeded dovran::image 1.0 [list source [file join $dir image.tcl]]
