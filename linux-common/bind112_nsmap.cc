// The one XML namespace table of a binary that links the 112 binding.
#include "integration112.nsmap"
