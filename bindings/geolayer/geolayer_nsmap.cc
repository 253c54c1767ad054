// The one XML namespace table of a binary that links the geo-layer binding.
#include "LayerWebServiceImplSoapBinding.nsmap"
