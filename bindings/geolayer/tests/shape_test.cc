// The generated type family: type numbers, construction and defaults,
// copies, allocation, the registry hooks and graph marking.
#include <gtest/gtest.h>

#include <string>
#include <typeinfo>
#include <vector>

#include "geolayer_support.h"
#include "soapLayerWebServiceImplSoapBindingProxy.h"
#include "soapLayerWebServiceImplSoapBindingService.h"

namespace {

using geotest::Context;

// Type numbers never appear on the wire, but the contract fixes them: a
// change of declaration order in the contract header shows here first.
TEST(GeoTypeNumbers, MatchTheContract) {
  // Pairs a constant from the generated headers with the number written out by hand, so a shift in
  // the generated numbering cannot pass unseen.
  struct Row {
    const char* name;
    int generated;
    int contract;
  };
  // Numbers missing from the table, such as 67 or 69 to 71, are simply not checked here. Names
  // with a trailing underscore are separate types with their own numbers: ns3__showType is 52 and
  // ns3__showType_ is 53.
  const Row rows[] = {
      {"int", SOAP_TYPE_int, 1},
      {"byte", SOAP_TYPE_byte, 3},
      {"string", SOAP_TYPE_string, 4},
      {"_XML (the generator's own)", SOAP_TYPE__XML, 5},
      {"_QName (the generator puts it at 6)", SOAP_TYPE__QName, 6},
      {"xsd__anyType", SOAP_TYPE_xsd__anyType, 11},
      {"std::string", SOAP_TYPE_std__string, 13},
      {"xsd__anyURI", SOAP_TYPE_xsd__anyURI, 14},
      {"xsd__anyURI_", SOAP_TYPE_xsd__anyURI_, 15},
      {"xsd__boolean", SOAP_TYPE_xsd__boolean, 16},
      {"bool", SOAP_TYPE_bool, 17},
      {"xsd__double", SOAP_TYPE_xsd__double, 18},
      {"double", SOAP_TYPE_double, 19},
      {"xsd__int", SOAP_TYPE_xsd__int, 20},
      {"xsd__long", SOAP_TYPE_xsd__long, 21},
      {"LONG64", SOAP_TYPE_LONG64, 22},
      {"xsd__string", SOAP_TYPE_xsd__string, 23},
      {"ns1__getGeoObjects", SOAP_TYPE_ns1__getGeoObjects, 24},
      {"ns1__getGeoObjectsResponse", SOAP_TYPE_ns1__getGeoObjectsResponse, 25},
      {"ns1__getLayers", SOAP_TYPE_ns1__getLayers, 26},
      {"ns1__getLayersResponse", SOAP_TYPE_ns1__getLayersResponse, 27},
      {"ns1__registerForUpdate", SOAP_TYPE_ns1__registerForUpdate, 28},
      {"ns1__registerForUpdateResponse", SOAP_TYPE_ns1__registerForUpdateResponse, 29},
      {"ns1__performAction", SOAP_TYPE_ns1__performAction, 30},
      {"ns1__performActionResponse", SOAP_TYPE_ns1__performActionResponse, 31},
      {"ns2__filter", SOAP_TYPE_ns2__filter, 32},
      {"ns2__customFilter", SOAP_TYPE_ns2__customFilter, 33},
      {"ns2__filterValue", SOAP_TYPE_ns2__filterValue, 34},
      {"ns2__filterConstraint", SOAP_TYPE_ns2__filterConstraint, 35},
      {"ns3__dictionary", SOAP_TYPE_ns3__dictionary, 36},
      {"ns3__dictionaryValue", SOAP_TYPE_ns3__dictionaryValue, 37},
      {"ns3__geoObject", SOAP_TYPE_ns3__geoObject, 38},
      {"ns3__action", SOAP_TYPE_ns3__action, 39},
      {"ns3__geoJson", SOAP_TYPE_ns3__geoJson, 40},
      {"ns3__layer", SOAP_TYPE_ns3__layer, 41},
      {"ns3__layerDescriptor", SOAP_TYPE_ns3__layerDescriptor, 42},
      {"ns3__customAction", SOAP_TYPE_ns3__customAction, 43},
      {"ns3__statusResponse", SOAP_TYPE_ns3__statusResponse, 44},
      {"ns3__layerUpdWrapper", SOAP_TYPE_ns3__layerUpdWrapper, 45},
      {"ns2__filteringOperation", SOAP_TYPE_ns2__filteringOperation, 46},
      {"ns2__filteringOperation_", SOAP_TYPE_ns2__filteringOperation_, 47},
      {"ns2__filterConstraintType", SOAP_TYPE_ns2__filterConstraintType, 48},
      {"ns2__filterConstraintType_", SOAP_TYPE_ns2__filterConstraintType_, 49},
      {"ns2__filterValueType", SOAP_TYPE_ns2__filterValueType, 50},
      {"ns2__filterValueType_", SOAP_TYPE_ns2__filterValueType_, 51},
      {"ns3__showType", SOAP_TYPE_ns3__showType, 52},
      {"ns3__showType_", SOAP_TYPE_ns3__showType_, 53},
      {"ns3__displayType", SOAP_TYPE_ns3__displayType, 54},
      {"ns3__displayType_", SOAP_TYPE_ns3__displayType_, 55},
      {"ns3__notificationType", SOAP_TYPE_ns3__notificationType, 56},
      {"ns3__notificationType_", SOAP_TYPE_ns3__notificationType_, 57},
      {"ns3__requestType", SOAP_TYPE_ns3__requestType, 58},
      {"ns3__requestType_", SOAP_TYPE_ns3__requestType_, 59},
      {"pointer to std::string", SOAP_TYPE_PointerTostd__string, 60},
      {"pointer to double", SOAP_TYPE_PointerTodouble, 61},
      {"pointer to ns2__filter", SOAP_TYPE_PointerTons2__filter, 62},
      {"vector of ns2__filter pointers", SOAP_TYPE_std__vectorTemplateOfPointerTons2__filter, 63},
      {"_ns1__getGeoObjectsResponse_return", SOAP_TYPE__ns1__getGeoObjectsResponse_return, 64},
      {"pointer to ns3__geoObject", SOAP_TYPE_PointerTons3__geoObject, 65},
      {"vector of ns3__geoObject pointers", SOAP_TYPE_std__vectorTemplateOfPointerTons3__geoObject, 66},
      {"_ns1__getLayersResponse_return", SOAP_TYPE__ns1__getLayersResponse_return, 68},
      {"pointer to LONG64", SOAP_TYPE_PointerToLONG64, 72},
      {"_ns2__filter_filterConstraints", SOAP_TYPE__ns2__filter_filterConstraints, 77},
      {"_ns2__filter_supportedOperations", SOAP_TYPE__ns2__filter_supportedOperations, 81},
      {"vector of ns2__filteringOperation", SOAP_TYPE_std__vectorTemplateOfns2__filteringOperation, 82},
      {"_ns2__customFilter_filterValues", SOAP_TYPE__ns2__customFilter_filterValues, 85},
      {"pointer to xsd__anyType", SOAP_TYPE_PointerToxsd__anyType, 90},
      {"_ns3__dictionary_values", SOAP_TYPE__ns3__dictionary_values, 92},
      {"_ns3__geoObject_actions", SOAP_TYPE__ns3__geoObject_actions, 96},
      {"_ns3__geoObject_attributes", SOAP_TYPE__ns3__geoObject_attributes, 100},
      {"_ns3__geoObject_attributes_entry", SOAP_TYPE__ns3__geoObject_attributes_entry, 101},
      {"vector of attribute entries", SOAP_TYPE_std__vectorTemplateOf_ns3__geoObject_attributes_entry, 102},
      {"pointer to ns3__geoJson", SOAP_TYPE_PointerTons3__geoJson, 103},
      {"_ns3__action_actionConstraints", SOAP_TYPE__ns3__action_actionConstraints, 104},
      {"pointer to anyURI", SOAP_TYPE_PointerToxsd__anyURI, 106},
      {"_ns3__layer_filters", SOAP_TYPE__ns3__layer_filters, 107},
      {"_ns3__layer_geoObjects", SOAP_TYPE__ns3__layer_geoObjects, 109},
      {"_ns3__layer_layers", SOAP_TYPE__ns3__layer_layers, 112},
      {"_ns3__layerDescriptor_displayTypes", SOAP_TYPE__ns3__layerDescriptor_displayTypes, 114},
      {"vector of ns3__displayType", SOAP_TYPE_std__vectorTemplateOfns3__displayType, 115},
      {"_ns3__customAction_actionData", SOAP_TYPE__ns3__customAction_actionData, 117},
      {"vector of xsd__anyType pointers", SOAP_TYPE_std__vectorTemplateOfPointerToxsd__anyType, 118},
      {"pointer to _ns3__customAction_actionData", SOAP_TYPE_PointerTo_ns3__customAction_actionData, 119},
      {"pointer to ns1__getGeoObjects", SOAP_TYPE_PointerTons1__getGeoObjects, 120},
      {"__ns1__getGeoObjects", SOAP_TYPE___ns1__getGeoObjects, 123},
      {"pointer to ns1__getLayers", SOAP_TYPE_PointerTons1__getLayers, 124},
      {"__ns1__getLayers", SOAP_TYPE___ns1__getLayers, 127},
      {"pointer to ns1__registerForUpdate", SOAP_TYPE_PointerTons1__registerForUpdate, 128},
      {"__ns1__registerForUpdate", SOAP_TYPE___ns1__registerForUpdate, 131},
      {"pointer to ns1__performAction", SOAP_TYPE_PointerTons1__performAction, 132},
      {"__ns1__performAction", SOAP_TYPE___ns1__performAction, 135},
      {"SOAP_ENV__Header", SOAP_TYPE_SOAP_ENV__Header, 136},
      {"SOAP_ENV__Code", SOAP_TYPE_SOAP_ENV__Code, 137},
      {"SOAP_ENV__Detail", SOAP_TYPE_SOAP_ENV__Detail, 139},
      {"SOAP_ENV__Reason", SOAP_TYPE_SOAP_ENV__Reason, 142},
      {"SOAP_ENV__Fault", SOAP_TYPE_SOAP_ENV__Fault, 143},
  };
  // EXPECT keeps the loop going, so one run lists every row that moved, by name. A whole block of
  // failures with the same offset points to a type added or removed before the first of them.
  for (const Row& row : rows) EXPECT_EQ(row.generated, row.contract) << row.name;
}

// Every class derived from the root.
template <class T>
class GeoDerivedClass : public ::testing::Test {};
using DerivedClasses = ::testing::Types<
    xsd__anyType, xsd__anyURI_, xsd__boolean, xsd__double, xsd__int, xsd__long, xsd__string, ns1__getGeoObjects,
    ns1__getGeoObjectsResponse, ns1__getLayers, ns1__getLayersResponse, ns1__registerForUpdate,
    ns1__registerForUpdateResponse, ns1__performAction, ns1__performActionResponse, ns2__filter, ns2__customFilter,
    ns2__filterValue, ns2__filterConstraint, ns3__dictionary, ns3__dictionaryValue, ns3__geoObject, ns3__action,
    ns3__geoJson, ns3__layer, ns3__layerDescriptor, ns3__customAction, ns3__statusResponse, ns3__layerUpdWrapper,
    ns2__filteringOperation_, ns2__filterConstraintType_, ns2__filterValueType_, ns3__showType_, ns3__displayType_,
    ns3__notificationType_, ns3__requestType_>;
// Each test of the suite runs once per class in the list. The list is kept by hand, so a new class
// derived from xsd__anyType is not covered until it is added there.
TYPED_TEST_SUITE(GeoDerivedClass, DerivedClasses);

// Follows one object through construction, soap_default and soap_alloc, by way of the root members
// that all these classes share. The order matters: the null checks on root must come before
// soap_default, which binds the object to the context.
TYPED_TEST(GeoDerivedClass, ConstructDefaultAndAllocate) {
  Context ctx;
  TypeParam object;
  // The boxes hide the root's catch-all behind their value member.
  xsd__anyType& root = object;
  // A newly constructed object belongs to no context yet.
  EXPECT_EQ(root.soap, nullptr);
  EXPECT_EQ(root.__item, nullptr);
  // A value other than null is needed here, or the check after soap_default would pass even if it
  // cleared nothing. The cast is there because the member is a char pointer; the literal itself
  // must not be written to or freed.
  root.__item = const_cast<char*>("<left/>");
  object.soap_default(ctx.get());
  // soap_default does two things at once: it stores the context in the object and resets the
  // members.
  EXPECT_EQ(root.soap, ctx.get());
  EXPECT_EQ(root.__item, nullptr);

  // soap_alloc: a new object of exactly this class, owned by nobody.
  xsd__anyType* made = object.soap_alloc();
  ASSERT_NE(made, nullptr);
  // The pointer has the type of the root, so typeid looks at the real object behind it. A class
  // that inherited soap_alloc without its own override would show up here as its base.
  EXPECT_EQ(typeid(*made), typeid(TypeParam));
  EXPECT_EQ(made->soap_type(), object.soap_type());
  // Unlike objects made by soap_instantiate, this one has no context until soap_default gives it
  // one.
  EXPECT_EQ(made->soap, nullptr);
  // clist is the context's list of objects to delete at cleanup. It must still be null, since an
  // entry for this object would lead to a second deletion after the delete below.
  EXPECT_EQ(ctx->clist, nullptr) << "soap_alloc registered its object";
  // The caller owns what soap_alloc returns. Deleting through the root pointer relies on the
  // virtual destructor of the root class.
  delete made;
}

// The nested list classes and the attribute entry: no base class.
template <class T>
class GeoNestedClass : public ::testing::Test {};
using NestedClasses =
    ::testing::Types<_ns1__getGeoObjectsResponse_return, _ns1__getLayersResponse_return,
                     _ns2__filter_filterConstraints, _ns2__filter_supportedOperations,
                     _ns2__customFilter_filterValues, _ns3__dictionary_values, _ns3__geoObject_actions,
                     _ns3__geoObject_attributes, _ns3__geoObject_attributes_entry, _ns3__action_actionConstraints,
                     _ns3__layer_filters, _ns3__layer_geoObjects, _ns3__layer_layers,
                     _ns3__layerDescriptor_displayTypes, _ns3__customAction_actionData>;
// These classes need a suite of their own, because the tests above reach soap and __item through a
// reference to xsd__anyType, which a class without that base cannot bind to.
TYPED_TEST_SUITE(GeoNestedClass, NestedClasses);

TYPED_TEST(GeoNestedClass, AllocatesItsOwnClass) {
  // Checked at compile time: giving one of these classes the root as a base stops the build, not
  // just the test.
  static_assert(!std::is_base_of<xsd__anyType, TypeParam>::value, "nested classes have no base");
  TypeParam object;
  // The result already has the class's own pointer type here, whereas the derived classes are
  // handled through a root pointer. The caller again has to delete it.
  TypeParam* made = object.soap_alloc();
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(typeid(*made), typeid(TypeParam));
  EXPECT_EQ(made->soap_type(), object.soap_type());
  delete made;
}

// Optional members go back to null, numbers to 0, and an enumeration to its default value. The
// later blocks first set a different value, so the result must come from soap_default and not from
// the constructor.
TEST(GeoDefaults, KeepTheValuesOfConstruction) {
  Context ctx;
  ns3__geoObject object;
  object.soap_default(ctx.get());
  EXPECT_EQ(object.actions, nullptr);
  // attributes is held by value, so it cannot be null; having no attributes means an empty entry
  // vector. actions, by contrast, is a pointer and is null when absent.
  EXPECT_TRUE(object.attributes.entry.empty());
  EXPECT_EQ(object.description, nullptr);
  EXPECT_EQ(object.iconUrl, nullptr);
  EXPECT_EQ(object.id, 0);
  EXPECT_EQ(object.layerId, 0);
  EXPECT_EQ(object.location, nullptr);
  EXPECT_EQ(object.name, nullptr);

  ns1__registerForUpdateResponse answer;
  // Without this line false could be left over from construction.
  answer.return_ = true;
  answer.soap_default(ctx.get());
  EXPECT_FALSE(answer.return_);

  ns3__showType_ box;
  // POPUP differs from the default, so the reset is visible.
  box.__item = ns3__showType__POPUP;
  box.soap_default(ctx.get());
  EXPECT_EQ(box.__item, ns3__showType__SIMPLE_USCORENOTIFICATION);
}

// soap_default empties a vector, but the objects it pointed to belong to
// their owner and stay alive (the sanitizer build would see a deletion).
TEST(GeoDefaults, EmptyVectorsWithoutDeletingTheirObjects) {
  Context ctx;
  // Both filters live on the stack. If soap_default deleted what the vector points to, it would
  // free memory that never came from the heap.
  ns2__filter first, second;
  std::string name = "district";
  first.name = &name;
  ns1__getGeoObjects request;
  request.filter = {&first, &second};
  request.userId = 5;
  request.soap_default(ctx.get());
  EXPECT_TRUE(request.filter.empty());
  // The number goes from 5 back to 0 while the vector is emptied, so the whole request is reset.
  EXPECT_EQ(request.userId, 0);
  // Reading through first shows that the reset of the request did not descend into its filters:
  // the name is still set.
  EXPECT_EQ(*first.name, "district");
  // Resetting the filter itself does clear its name, but again just the pointer. The string is a
  // local variable and keeps its text.
  first.soap_default(ctx.get());
  EXPECT_EQ(first.name, nullptr);
}

// Copies are shallow: the pointed-to objects are shared, entries copied.
TEST(GeoCopies, ShareThePointedToObjects) {
  // The strings, the location and the action list are locals that must outlive both objects, since
  // source and copy hold nothing but pointers to them.
  std::string key = "kind", value = "school";
  ns3__geoJson location;
  _ns3__geoObject_actions actions;
  ns3__geoObject source;
  source.id = 4;
  source.location = &location;
  source.actions = &actions;
  _ns3__geoObject_attributes_entry entry;
  entry.key = &key;
  entry.value = &value;
  // push_back stores a copy of the entry, whose key and value still point to the two strings
  // above.
  source.attributes.entry.push_back(entry);

  ns3__geoObject copy;
  // Assignment to an existing object is what is tested here, not the copy constructor.
  copy = source;
  EXPECT_EQ(copy.id, 4);
  EXPECT_EQ(copy.location, &location);
  EXPECT_EQ(copy.actions, &actions);
  ASSERT_EQ(copy.attributes.entry.size(), 1u);
  // The vector is held by value, so the copy has its own entry at another address. Changing the
  // key pointer in one entry leaves the other alone, but changing the string behind it is seen
  // through both.
  EXPECT_NE(&copy.attributes.entry[0], &source.attributes.entry[0]);
  EXPECT_EQ(copy.attributes.entry[0].key, &key);
  EXPECT_EQ(copy.attributes.entry[0].value, &value);
}

// soap_instantiate makes an object from its type number and registers it with the context, which
// deletes it at cleanup. That is why nothing is deleted here.
TEST(GeoRegistry, InstantiatesByNumber) {
  Context ctx;
  // Both numbers stand for a plain std::string, which is what makes the size check and the cast
  // from void pointer valid for either of them.
  for (int type : {SOAP_TYPE_std__string, SOAP_TYPE_xsd__anyURI}) {
    size_t size = 0;
    void* made = soap_instantiate(ctx.get(), type, nullptr, nullptr, &size);
    ASSERT_NE(made, nullptr) << type;
    EXPECT_EQ(size, sizeof(std::string)) << type;
    EXPECT_TRUE(static_cast<std::string*>(made)->empty());
    ASSERT_NE(ctx->clist, nullptr);
    // New entries go to the front of clist, so the head is the object just made, also in the
    // second round when the first string is still in the list.
    EXPECT_EQ(ctx->clist->ptr, made);
  }
  // Pointer and enumeration numbers make nothing.
  for (int type : {SOAP_TYPE_PointerTostd__string, SOAP_TYPE_ns2__filteringOperation})
    EXPECT_EQ(soap_instantiate(ctx.get(), type, nullptr, nullptr, nullptr), nullptr) << type;
}

// soap_fbase answers for a pair of type numbers whether the first is derived from the second. The
// last row shows that sharing a root is not enough: ns3__layer and ns3__geoObject both derive from
// xsd__anyType, yet neither is a base of the other here in the order asked.
TEST(GeoRegistry, BaseOfClasses) {
  struct Row {
    int type, base, derives;
  } rows[] = {
      {SOAP_TYPE_ns3__geoObject, SOAP_TYPE_xsd__anyType, 1},
      {SOAP_TYPE_xsd__anyType, SOAP_TYPE_xsd__anyType, 0},  // not reflexive
      {SOAP_TYPE__ns1__getGeoObjectsResponse_return, SOAP_TYPE_xsd__anyType, 0},
      {SOAP_TYPE_ns3__requestType_, SOAP_TYPE_xsd__anyType, 1},
      {SOAP_TYPE_ns3__requestType, SOAP_TYPE_xsd__anyType, 0},
      {SOAP_TYPE_ns3__layer, SOAP_TYPE_ns3__geoObject, 0},
  };
  // The result is compared as a number, so a yes has to be exactly 1.
  for (const Row& row : rows) EXPECT_EQ(soap_fbase(row.type, row.base), row.derives) << row.type;
}

TEST(GeoRegistry, ArrayOfThreeIsRegisteredWithItsCount) {
  Context ctx;
  size_t size = 0;
  // A count of 0 or more asks for an array, and the count is kept for cleanup. The size comes back
  // in bytes, for three objects 3 times the size of one.
  ns3__geoObject* objects = soap_instantiate_ns3__geoObject(ctx.get(), 3, nullptr, nullptr, &size);
  ASSERT_NE(objects, nullptr);
  EXPECT_EQ(size, 3 * sizeof(ns3__geoObject));
  for (int i = 0; i < 3; ++i) {
    // Every element is bound to the context, not just the first.
    EXPECT_EQ(objects[i].soap, ctx.get());
    EXPECT_EQ(objects[i].name, nullptr);
  }
  ASSERT_NE(ctx->clist, nullptr);
  EXPECT_EQ(ctx->clist->ptr, objects);
  EXPECT_EQ(ctx->clist->type, SOAP_TYPE_ns3__geoObject);
  // The list holds the number of elements, not bytes. Cleanup needs it to choose the array form of
  // delete; using the single form on this block would be undefined behaviour.
  EXPECT_EQ(ctx->clist->size, 3);
  // Deleted by the context (the sanitizer build checks the array delete).
}

// An xsd:anyType value's class comes from its xsi:type.
TEST(GeoRegistry, ClassChosenByTypeName) {
  // Each row gives the xsi:type to write, the text of the element and the type number expected.
  // The text must suit the type, such as 0.5 for a double or LESS for a filteringOperation. The
  // last two rows name types without a class of their own, which read as the plain root and not as
  // an error.
  const struct {
    const char* type_name;
    const char* text;
    int type;
  } rows[] = {
      {"xsd:anyURI", "http://a.example/", SOAP_TYPE_xsd__anyURI_},
      {"xsd:boolean", "true", SOAP_TYPE_xsd__boolean},
      {"xsd:double", "0.5", SOAP_TYPE_xsd__double},
      {"xsd:int", "5", SOAP_TYPE_xsd__int},
      {"xsd:long", "12", SOAP_TYPE_xsd__long},
      {"xsd:string", "x", SOAP_TYPE_xsd__string},
      {"ns2:filteringOperation", "LESS", SOAP_TYPE_ns2__filteringOperation_},
      {"ns2:filterConstraintType", "MAX_VALUE", SOAP_TYPE_ns2__filterConstraintType_},
      {"ns2:filterValueType", "DOUBLE", SOAP_TYPE_ns2__filterValueType_},
      {"ns3:showType", "POPUP", SOAP_TYPE_ns3__showType_},
      {"ns3:displayType", "WIND", SOAP_TYPE_ns3__displayType_},
      {"ns3:notificationType", "ADD", SOAP_TYPE_ns3__notificationType_},
      {"ns3:requestType", "INPUT", SOAP_TYPE_ns3__requestType_},
      {"ns1:getGeoObjects", "", SOAP_TYPE_ns1__getGeoObjects},
      {"ns1:getGeoObjectsResponse", "", SOAP_TYPE_ns1__getGeoObjectsResponse},
      {"ns1:getLayers", "", SOAP_TYPE_ns1__getLayers},
      {"ns1:getLayersResponse", "", SOAP_TYPE_ns1__getLayersResponse},
      {"ns1:registerForUpdate", "", SOAP_TYPE_ns1__registerForUpdate},
      {"ns1:registerForUpdateResponse", "", SOAP_TYPE_ns1__registerForUpdateResponse},
      {"ns1:performAction", "", SOAP_TYPE_ns1__performAction},
      {"ns1:performActionResponse", "", SOAP_TYPE_ns1__performActionResponse},
      {"ns2:filter", "", SOAP_TYPE_ns2__filter},
      {"ns2:customFilter", "", SOAP_TYPE_ns2__customFilter},
      {"ns2:filterValue", "", SOAP_TYPE_ns2__filterValue},
      {"ns2:filterConstraint", "", SOAP_TYPE_ns2__filterConstraint},
      {"ns3:dictionary", "", SOAP_TYPE_ns3__dictionary},
      {"ns3:dictionaryValue", "", SOAP_TYPE_ns3__dictionaryValue},
      {"ns3:geoObject", "", SOAP_TYPE_ns3__geoObject},
      {"ns3:action", "", SOAP_TYPE_ns3__action},
      {"ns3:geoJson", "", SOAP_TYPE_ns3__geoJson},
      {"ns3:layer", "", SOAP_TYPE_ns3__layer},
      {"ns3:layerDescriptor", "", SOAP_TYPE_ns3__layerDescriptor},
      {"ns3:customAction", "", SOAP_TYPE_ns3__customAction},
      {"ns3:statusResponse", "", SOAP_TYPE_ns3__statusResponse},
      {"ns3:layerUpdWrapper", "", SOAP_TYPE_ns3__layerUpdWrapper},
      {"ns9:somethingElse", "", SOAP_TYPE_xsd__anyType},
      {"xsd:dateTime", "", SOAP_TYPE_xsd__anyType},
  };
  // Read as the value of a filter value: the prefixes are those of the
  // message, bound to the configured namespaces.
  for (const auto& row : rows) {
    // A new context for each row keeps objects and errors of earlier rows out. It hides nothing in
    // the outer scope yet, as the other ctx is declared after the loop.
    Context ctx;
    ns2__filterValue holder;
    // The row for xsd:int gives a value element with xsi:type xsd:int and the text 5, and
    // holder.value must then be an xsd__int box. All prefixes have to be declared in the message,
    // because xsi:type holds a qualified name that is resolved through them.
    std::string xml = geotest::Subst(
        std::string("<ns2:filterValue xmlns:ns1=\"{ns1}\" xmlns:ns2=\"{ns2}\" xmlns:ns3=\"{ns3}\" "
                    "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
                    "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns:ns9=\"urn:other\">"
                    "<value xsi:type=\"") +
        row.type_name + "\">" + row.text + "</value></ns2:filterValue>");
    // ASSERT ends the whole test at the first row that does not read, so the rows after it are not
    // tried.
    ASSERT_EQ(ctx.Read(xml, holder), SOAP_OK) << row.type_name;
    // Guards the two checks below, which go through the pointer.
    ASSERT_NE(holder.value, nullptr) << row.type_name;
    EXPECT_EQ(holder.value->soap_type(), row.type) << row.type_name;
    EXPECT_EQ(holder.value->soap, ctx.get()) << row.type_name;
  }
  Context ctx;
  // A count of -1 asks for a single object instead of an array. The context owns it, so it is not
  // deleted here.
  xsd__anyType* plain = soap_instantiate_xsd__anyType(ctx.get(), -1, nullptr, nullptr, nullptr);
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(plain->soap_type(), SOAP_TYPE_xsd__anyType);
}

// Two objects share one location. With id/ref output the shared object is
// written once and referred to; in tree mode it is written at both places.
TEST(GeoGraphMarking, SharedObjectInGraphAndTreeMode) {
  // The graph is built from locals: the answer points to the list, the list to two objects, and
  // both objects to the same location. Just the location is reached by two paths, so it is the one
  // object that needs a reference in graph mode.
  std::string geometry = "{\"type\":\"Point\"}";
  ns3__geoJson location;
  location.geometry = &geometry;
  ns3__geoObject first, second;
  first.id = 1;
  second.id = 2;
  first.location = second.location = &location;
  _ns1__getGeoObjectsResponse_return list;
  list.geoObject = {&first, &second};
  ns1__getGeoObjectsResponse answer;
  answer.return_ = &list;

  // Counts the places where a text occurs. The search resumes one character after each hit, so
  // overlapping hits count too: "aa" is found twice in "aaa".
  auto count = [](const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  };
  {
    // The output mode is given to the constructor, so each mode has its own context. This also
    // keeps the marks made for one output from affecting the other.
    Context graph(SOAP_C_UTFSTRING | SOAP_XML_GRAPH);
    std::string out = graph.Write(answer, "ns1:getGeoObjectsResponse");
    // Checked before the text is examined, since output cut short by an error could give
    // misleading counts.
    ASSERT_EQ(graph.last_error(), SOAP_OK);
    // Marking recorded the location as shared: it is known to the context.
    EXPECT_EQ(count(out, "<geometry>"), 1u) << out;
    // One full location and one reference make up the two places: one object carries the content
    // and the other points to it.
    EXPECT_EQ(count(out, "ref=\"#"), 1u) << out;
  }
  {
    Context tree(SOAP_C_UTFSTRING | SOAP_XML_TREE);
    std::string out = tree.Write(answer, "ns1:getGeoObjectsResponse");
    ASSERT_EQ(tree.last_error(), SOAP_OK);
    // The same data now gives two full copies and no link between them, so a reader can no longer
    // tell that the location was shared.
    EXPECT_EQ(count(out, "<geometry>"), 2u) << out;
    // The leading space and the equals sign limit the search to an attribute, so an id element
    // with an object's number does not match.
    EXPECT_EQ(out.find(" id="), std::string::npos) << out;
    EXPECT_EQ(out.find("ref="), std::string::npos) << out;
  }
}

}  // namespace

namespace {

// Turns a namespace table into one string per row, made of prefix, URI and accepted pattern, with
// "-" for a null field. The table has no length and ends at the row whose id is null. A null table
// gives an empty result instead of a crash.
std::vector<std::string> Rows(const Namespace* table) {
  std::vector<std::string> rows;
  for (const Namespace* row = table; row && row->id; ++row)
    rows.push_back(std::string(row->id) + " " + (row->ns ? row->ns : "-") + " " + (row->in ? row->in : "-"));
  return rows;
}

// The namespace table carries the configured URIs, in the order in which an
// envelope declares the prefixes; the proxy and the service install the same.
TEST(GeoNamespaces, TableCarriesTheSettings) {
  // The order counts, because vectors are compared position by position: ns2 and ns3 come before
  // ns1. The patterns with * accept other versions of a standard namespace on input, which lets
  // the 2003/05 envelope of SOAP 1.2 match the SOAP-ENV row. The project's own namespaces have no
  // pattern.
  const std::vector<std::string> expected = {
      "SOAP-ENV http://schemas.xmlsoap.org/soap/envelope/ http://www.w3.org/*/soap-envelope",
      "SOAP-ENC http://schemas.xmlsoap.org/soap/encoding/ http://www.w3.org/*/soap-encoding",
      "xsi http://www.w3.org/2001/XMLSchema-instance http://www.w3.org/*/XMLSchema-instance",
      "xsd http://www.w3.org/2001/XMLSchema http://www.w3.org/*/XMLSchema",
      std::string("ns2 ") + geotest::Ns2() + " -",
      std::string("ns3 ") + geotest::Ns3() + " -",
      std::string("ns1 ") + geotest::Ns1() + " -",
  };
  // The global table comes first, as the reference for the two objects below.
  EXPECT_EQ(Rows(namespaces), expected);
  // Constructing the proxy is enough, as its table is already in place before a call is made. Rows
  // compares contents, so the proxy may hold the same table or a copy of it.
  LayerWebServiceImplSoapBindingProxy proxy;
  EXPECT_EQ(Rows(proxy.namespaces), expected);
  // The service is checked against the same rows, so both ends of a call agree on prefixes and
  // URIs.
  LayerWebServiceImplSoapBindingService service;
  EXPECT_EQ(Rows(service.namespaces), expected);
}

}  // namespace
