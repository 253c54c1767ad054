// The envelope hooks: fault places by SOAP version, the fault accessors when
// memory runs out, and the element dispatch by name and by number.
#include <gtest/gtest.h>

#include <atomic>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "geolayer_support.h"

// Allocation failure on demand: the generated code allocates with the
// non-throwing new, which fails while this is set.
static std::atomic<bool> g_fail_nothrow_new{false};

// Replaces the non-throwing new for the whole test binary. The ordinary new is untouched, so
// strings and the test framework keep working while the flag is set. Memory comes from the
// ordinary new, which keeps it fit for the ordinary delete, and its exception becomes null because
// this form must not throw.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  if (g_fail_nothrow_new) return nullptr;
  try {
    return ::operator new(size);
  } catch (...) {
    return nullptr;
  }
}

// Arrays made with the non-throwing new come through this form, so it needs the same switch.
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  if (g_fail_nothrow_new) return nullptr;
  try {
    return ::operator new[](size);
  } catch (...) {
    return nullptr;
  }
}

namespace {

using geotest::Context;

// Fails the allocations for the length of a scope and ends that even when an ASSERT leaves the
// test early. It does not nest: the inner object's end would switch memory on again for the outer
// one.
struct FailAllocations {
  FailAllocations() { g_fail_nothrow_new = true; }
  ~FailAllocations() { g_fail_nothrow_new = false; }
};

// SOAP 1.1 has one code place, so the subcode accessor gives the same address as the code
// accessor. SOAP 1.2 has a separate nested place. The accessors make the structures they need on
// first use, which is why the order of calls matters here.
TEST(GeoFaultPlaces, DependOnTheSoapVersion) {
  Context v11;
  v11->version = 1;
  EXPECT_EQ(soap_faultsubcode(v11.get()), soap_faultcode(v11.get()));
  // Reading v11->fault is possible because the calls in the line above have already made the
  // fault.
  EXPECT_EQ(soap_faultstring(v11.get()), &v11->fault->faultstring);

  Context v12;
  v12->version = 2;
  const char** code = soap_faultcode(v12.get());
  ASSERT_NE(v12->fault, nullptr);
  ASSERT_NE(v12->fault->SOAP_ENV__Code, nullptr);
  EXPECT_EQ(code, &v12->fault->SOAP_ENV__Code->SOAP_ENV__Value);
  // Asking for the code must not make the subcode; only the next call does.
  EXPECT_EQ(v12->fault->SOAP_ENV__Code->SOAP_ENV__Subcode, nullptr);
  const char** subcode = soap_faultsubcode(v12.get());
  ASSERT_NE(v12->fault->SOAP_ENV__Code->SOAP_ENV__Subcode, nullptr);
  EXPECT_EQ(subcode, &v12->fault->SOAP_ENV__Code->SOAP_ENV__Subcode->SOAP_ENV__Value);
  EXPECT_NE(subcode, code);
  EXPECT_EQ(soap_faultstring(v12.get()), &v12->fault->SOAP_ENV__Reason->SOAP_ENV__Text);
}

// With no memory for the detail object the accessor gives null instead of
// writing through it; without memory for the fault itself, all give null.
TEST(GeoFaultPlaces, NoMemoryForTheDetail) {
  for (short version : {1, 2}) {
    Context ctx;
    ctx->version = version;
    // Makes the fault while memory is there, so that below only the allocation of the detail can
    // fail.
    soap_fault(ctx.get());
    ASSERT_NE(ctx->fault, nullptr);
    {
      FailAllocations no_memory;
      EXPECT_EQ(soap_faultdetail(ctx.get()), nullptr) << "SOAP version " << version;
      EXPECT_EQ(soap_fault_detail(ctx.get()), nullptr) << "SOAP version " << version;
    }
    // With memory again the detail is made.
    EXPECT_NE(soap_faultdetail(ctx.get()), nullptr);
  }
  // This context has no fault yet, so every accessor already fails at making the fault itself.
  Context empty;
  empty->version = 1;
  // Declared after the context and therefore destroyed before it, so the context's cleanup runs
  // with allocation working again.
  FailAllocations no_memory;
  EXPECT_EQ(soap_faultdetail(empty.get()), nullptr);
  EXPECT_EQ(soap_faultstring(empty.get()), nullptr);
  EXPECT_EQ(soap_faultcode(empty.get()), nullptr);
  EXPECT_EQ(soap_faultsubcode(empty.get()), nullptr);
}

// A received fault without detail text gives no detail.
TEST(GeoFaultPlaces, FaultWithoutDetail) {
  Context ctx;
  ctx->version = 1;
  soap_fault(ctx.get());
  char text[] = "no detail here";
  ctx->fault->faultstring = text;
  EXPECT_EQ(soap_fault_detail(ctx.get()), nullptr);
  EXPECT_STREQ(soap_fault_string(ctx.get()), "no detail here");
}

// The type comes from xsi:type if there is one, otherwise from the element's name. The geoObject
// row uses the prefix g to show that the namespace URI counts and not the prefix.
TEST(GeoElementDispatch, ReadsAnyElementByItsType) {
  const struct Case {
    const char* element;
    int type;  // 0: nothing read
    int error;
  } cases[] = {
      {"<v xsi:type=\"xsd:string\">abc</v>", SOAP_TYPE_xsd__string, SOAP_OK},
      {"<v xsi:type=\"xsd:int\">5</v>", SOAP_TYPE_xsd__int, SOAP_OK},
      {"<v xsi:type=\"ns3:showType\">POPUP</v>", SOAP_TYPE_ns3__showType_, SOAP_OK},
      {"<g:geoObject xmlns:g=\"{ns3}\"><id>3</id></g:geoObject>", SOAP_TYPE_ns3__geoObject, SOAP_OK},
      {"<ns3:geoObject-actions/>", SOAP_TYPE__ns3__geoObject_actions, SOAP_OK},
      {"<foreign:thing xmlns:foreign=\"urn:foreign\">x</foreign:thing>", 0, SOAP_TAG_MISMATCH},
  };
  for (const Case& c : cases) {
    Context ctx;
    std::string xml = geotest::Subst(
        std::string("<wrap xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
                    "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" xmlns:ns3=\"{ns3}\">") +
        c.element + "</wrap>");
    std::istringstream in(xml);
    ctx->is = &in;
    ASSERT_EQ(soap_begin_recv(ctx.get()), SOAP_OK);
    // Steps inside the wrapper, which only declares the prefixes, so that the dispatcher meets the
    // element under test next.
    ASSERT_EQ(soap_element_begin_in(ctx.get(), "wrap", 0, nullptr), SOAP_OK);
    // Starts at a number that no row expects, so a type that was never set cannot pass.
    int type = -1;
    void* read = soap_getelement(ctx.get(), nullptr, &type);
    if (c.type) {
      ASSERT_NE(read, nullptr) << c.element;
      EXPECT_EQ(type, c.type) << c.element;
      if (c.type == SOAP_TYPE_xsd__string) {
        EXPECT_EQ(static_cast<xsd__string*>(read)->__item, "abc");
      }
      if (c.type == SOAP_TYPE_ns3__geoObject) {
        EXPECT_EQ(static_cast<ns3__geoObject*>(read)->id, 3);
      }
    } else {
      EXPECT_EQ(read, nullptr) << c.element;
      EXPECT_EQ(ctx->error, c.error) << c.element;
    }
    // The stream ends with this turn of the loop, before the context does, so the pointer to it is
    // taken back.
    ctx->is = nullptr;
  }
}

// A bare vector and an operation wrapper have no element of their own: the call succeeds and
// writes nothing. An object with an element is written under the given tag with its type.
TEST(GeoElementDispatch, WritesOnlyWhatHasAnElement) {
  Context ctx;
  std::vector<ns2__filter*> filters;
  __ns1__getGeoObjects operation;
  soap_default___ns1__getGeoObjects(ctx.get(), &operation);
  ns3__geoJson location;
  std::string geometry = "point";
  location.geometry = &geometry;
  const struct Case {
    const void* object;
    int type;
    std::string written;
  } cases[] = {
      {&filters, SOAP_TYPE_std__vectorTemplateOfPointerTons2__filter, ""},
      {&operation, SOAP_TYPE___ns1__getGeoObjects, ""},
      {&location, SOAP_TYPE_ns3__geoJson, " xsi:type=\"ns3:geoJson\"><geometry>point</geometry></at>"},
  };
  for (const Case& c : cases) {
    std::ostringstream out;
    ctx->os = &out;
    ASSERT_EQ(soap_begin_send(ctx.get()), SOAP_OK);
    EXPECT_EQ(soap_putelement(ctx.get(), c.object, "at", 0, c.type), SOAP_OK) << c.type;
    ASSERT_EQ(soap_end_send(ctx.get()), SOAP_OK);
    ctx->os = nullptr;
    // An empty expectation means that the whole output must be empty; searching for an empty text
    // would succeed in any output.
    if (c.written.empty()) {
      EXPECT_EQ(out.str(), "") << c.type;
    } else {
      EXPECT_NE(out.str().find(c.written), std::string::npos) << out.str();
    }
  }
}

}  // namespace
