// The 112 integration contract, Linux edition: one operation,
// cardServiceChanged, SOAP 1.1 document/literal. soapcpp2 generates the
// binding from this file into the build tree (linux-common/CMakeLists.txt).
// The Windows edition (cardKDChanged) is another contract with a class of the
// same name: the two bindings are never linked into one binary.

//gsoap ns1 service name: integration112
//gsoap ns1 service namespace: http://integration112.local/112/integration.wsdl
//gsoap ns1 service location: http://127.0.0.1:8080/integrationWSDL
//gsoap ns1 service style: document
//gsoap ns1 service encoding: literal
//gsoap ns1 service method-action: cardServiceChanged ""
//gsoap ns1 schema namespace: http://integration112.local/112/integration.wsdl
//gsoap ns2 schema namespace: http://integration112.local/112/integration
//gsoap ns2 schema form: qualified

#include <string>

// A decimal integer, carried as text.
typedef std::string xsd__integer;

// The card. dtCreate is written as UTC "%Y-%m-%dT%H:%M:%SZ"; an absent
// optional member writes no element.
class _ns2__cardServiceChangedRequest {
 public:
  time_t dtCreate 1;
  xsd__integer* nCallTypeId 0;
  std::string* strCreator 0;
  std::string* strDeclarantAddress 0;
  std::string* strIncidentDescription 0;
  std::string* geoLatitude 0;
  std::string* geoLongitude 0;
  struct soap* soap;
};

// The answer. It is read by local names (integration_proxy.cc), not by the
// generated reader.
class _ns2__cardServiceChangedResponse {
 public:
  std::string* globalId 0;
  xsd__integer nEmergencyCardId 1;
  xsd__integer errorCode 1;
  std::string* errorMessage 0;
  struct soap* soap;
};

int __ns1__cardServiceChanged(_ns2__cardServiceChangedRequest* ns2__cardServiceChangedRequest,
                              _ns2__cardServiceChangedResponse& ns2__cardServiceChangedResponse);
