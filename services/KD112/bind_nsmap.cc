// The one XML namespace table of a binary that links the cardKDChanged
// binding.
#include "integrationKD112.nsmap"
