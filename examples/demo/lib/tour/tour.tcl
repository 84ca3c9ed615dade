# Output helpers of the demo program, found through its own lib/.
namespace eval tour {}

# One line of the tour: a label column and the text.
proc tour::line {label text} {
    puts [format "%-12s %s" $label $text]
}

package provide tour 1.0
