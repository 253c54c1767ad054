#include "LayerWebServiceImplSoapBinding.nsmap"
