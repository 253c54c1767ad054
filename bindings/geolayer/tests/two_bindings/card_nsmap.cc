#include "integration112.nsmap"
