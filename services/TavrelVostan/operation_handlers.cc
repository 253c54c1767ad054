// The four operations answer "no such method" until their handlers exist.
#include "soapLayerWebServiceImplSoapBindingService.h"

int LayerWebServiceImplSoapBindingService::getGeoObjects(ns1__getGeoObjects*, ns1__getGeoObjectsResponse&) {
  return SOAP_NO_METHOD;
}
int LayerWebServiceImplSoapBindingService::getLayers(ns1__getLayers*, ns1__getLayersResponse&) {
  return SOAP_NO_METHOD;
}
int LayerWebServiceImplSoapBindingService::registerForUpdate(ns1__registerForUpdate*,
                                                             ns1__registerForUpdateResponse&) {
  return SOAP_NO_METHOD;
}
int LayerWebServiceImplSoapBindingService::performAction(ns1__performAction*, ns1__performActionResponse&) {
  return SOAP_NO_METHOD;
}
