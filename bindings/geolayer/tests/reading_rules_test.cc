// How the generated readers take a message: order, unclaimed and repeated
// children, xsi:type, nil, strict mode, list limits, references, nesting and
// broken input. One table over the message fixtures in messages/.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "geolayer_support.h"

namespace {

using geotest::Context;

// Null prints as a bare dash and an empty text as two quotes, so a digest tells an absent member
// from an empty one.
std::string Text(const std::string* value) { return value ? "'" + *value + "'" : "-"; }
std::string Text(const char* value) { return value ? "'" + std::string(value) + "'" : "-"; }
// The cast picks one std::to_string overload whatever integer type LONG64 is on the platform.
std::string Number(const LONG64* value) { return value ? std::to_string(static_cast<long long>(*value)) : "-"; }

// Puts the members into one line, so that a single string comparison in the table covers them all
// and a failure shows the whole object. A missing location and a location without geometry both
// print as a dash.
std::string Describe(const ns3__geoObject& o) {
  std::string d = "id=" + std::to_string(o.id) + " layerId=" + std::to_string(o.layerId) + " name=" + Text(o.name) +
                  " description=" + Text(o.description) + " iconUrl=" + Text(o.iconUrl) +
                  " location=" + (o.location ? Text(o.location->geometry) : "-") +
                  " attributes=" + std::to_string(o.attributes.entry.size());
  for (const auto& entry : o.attributes.entry) d += " " + Text(entry.key) + ":" + Text(entry.value);
  // A dash means there is no actions element, 0 means there is one with no action in it.
  d += " actions=" + (o.actions ? std::to_string(o.actions->action.size()) : std::string("-"));
  // The catch-all holds raw XML of what no other member claimed. The first table row expects two
  // quotes here: with nothing left over the text is empty, not null.
  d += " item=" + Text(o.__item);
  return d;
}

// The count comes first, then one word for each entry. A null entry prints as null and a filter
// without a name as a dash, so "3 'a' 'b' null" is two named filters and one null entry.
std::string Filters(const std::vector<ns2__filter*>& filters) {
  std::string d = std::to_string(filters.size());
  for (const ns2__filter* f : filters) d += " " + (f ? Text(f->name) : std::string("null"));
  return d;
}

using ReadFn = std::function<std::string(Context&, const std::string&, int&)>;

// The readers share one contract: the runtime's result goes out through rc, and the digest is
// empty when reading failed. The object is local, so the digest is the only thing that leaves the
// reader.
const ReadFn kGeoObject = [](Context& ctx, const std::string& xml, int& rc) {
  ns3__geoObject o;
  rc = ctx.Read(xml, o);
  return rc ? std::string() : Describe(o);
};
const ReadFn kFilterValue = [](Context& ctx, const std::string& xml, int& rc) {
  ns2__filterValue o;
  rc = ctx.Read(xml, o);
  // Two cases end here: a failed read gives an empty digest, a successful read without a value
  // gives "value=-".
  if (rc || !o.value) return std::string(rc ? "" : "value=-");
  // The member is declared with a base type, so soap_type() is what tells which type the message's
  // xsi:type produced.
  std::string d = "value=" + std::to_string(o.value->soap_type());
  // The static_cast in the next line is valid only for this type. Other types are reported by
  // their type number alone, while a long of 12 gets ":12" appended.
  if (o.value->soap_type() == SOAP_TYPE_xsd__long)
    d += ":" + std::to_string(static_cast<long long>(static_cast<xsd__long*>(o.value)->__item));
  return d;
};
const ReadFn kCustomFilter = [](Context& ctx, const std::string& xml, int& rc) {
  ns2__customFilter o;
  rc = ctx.Read(xml, o);
  return rc ? std::string() : "operation=" + (o.operation ? std::to_string(*o.operation) : std::string("-"));
};
const ReadFn kGetGeoObjects = [](Context& ctx, const std::string& xml, int& rc) {
  ns1__getGeoObjects o;
  rc = ctx.Read(xml, o);
  return rc ? std::string()
            : "userId=" + std::to_string(static_cast<long long>(o.userId)) + " layerId=" + std::to_string(o.layerId) +
                  " filters=" + Filters(o.filter);
};
const ReadFn kRegisterForUpdate = [](Context& ctx, const std::string& xml, int& rc) {
  ns1__registerForUpdate o;
  rc = ctx.Read(xml, o);
  return rc ? std::string()
            : "systemId=" + std::to_string(static_cast<long long>(o.systemId)) + " userId=" + Number(o.userId) +
                  " username=" + Text(o.username) + " layerId=" + std::to_string(o.layerId) +
                  " filters=" + Filters(o.filter);
};
const ReadFn kPerformAction = [](Context& ctx, const std::string& xml, int& rc) {
  ns1__performAction o;
  rc = ctx.Read(xml, o);
  return rc ? std::string()
            : "userId=" + std::to_string(static_cast<long long>(o.userId)) + " layerId=" + std::to_string(o.layerId) +
                  " geoObjectId=" + std::to_string(o.geoObjectId);
};
// A whole SOAP 1.1 answer envelope, read the way the proxy reads it.
const ReadFn kAnswerEnvelope = [](Context& ctx, const std::string& xml, int& rc) {
  std::istringstream in(xml);
  // The context keeps only a pointer to this local stream, so it is cleared again before the
  // function returns.
  ctx->is = &in;
  ns1__getGeoObjectsResponse answer;
  // Sets the members to their defaults and ties the answer to this context before anything is read
  // into it.
  answer.soap_default(ctx.get());
  // Only a failing step below changes rc, so success has to be set first; the table passes in a
  // value that is not SOAP_OK.
  rc = SOAP_OK;
  // The steps follow the nesting of the message, opening from the outside in and closing in
  // reverse. The chain stops at the first failure, so ctx->error still belongs to the step that
  // failed. soap_get signals failure with a null pointer, hence the negation.
  if (soap_begin_recv(ctx.get()) || soap_envelope_begin_in(ctx.get()) || soap_recv_header(ctx.get()) ||
      soap_body_begin_in(ctx.get()) || !answer.soap_get(ctx.get(), "ns1:getGeoObjectsResponse", nullptr) ||
      soap_body_end_in(ctx.get()) || soap_envelope_end_in(ctx.get()) || soap_end_recv(ctx.get()))
    rc = ctx->error;
  ctx->is = nullptr;
  if (rc || !answer.return_) return std::string();
  // Built only after the whole message is read, because an object given by reference may stand
  // behind the answer that refers to it.
  std::string d = "objects=" + std::to_string(answer.return_->geoObject.size());
  for (const ns3__geoObject* o : answer.return_->geoObject)
    d += o ? " [" + std::to_string(o->id) + " " + Text(o->name) + "]" : " null";
  return d;
};

// Each step adds two levels, layers and layer, below the root. With 5 steps the innermost layer is
// at level 11 and its id at 12, within a limit of 20; with 12 steps the innermost layer is at
// level 25, beyond it.
std::string Nested(int depth) {
  std::string open, close;
  for (int i = 0; i < depth; ++i) {
    open += "<layers><layer><id>" + std::to_string(i) + "</id>";
    close = "</layer></layers>" + close;
  }
  return geotest::Subst("<ns3:layer xmlns:ns3=\"{ns3}\"><id>0</id>" + open + close + "</ns3:layer>");
}

// Builds lists of a chosen length, for limits that would need long fixtures. Subst runs once over
// the finished text and fills in the namespace of the root element.
std::string ManyFilters(int count) {
  std::string xml = "<ns1:getGeoObjects xmlns:ns1=\"{ns1}\"><ns1:userId>1</ns1:userId>";
  for (int i = 0; i < count; ++i) xml += "<ns1:filter><name>f</name></ns1:filter>";
  return geotest::Subst(xml + "</ns1:getGeoObjects>");
}

TEST(GeoReadingRules, MessageTable) {
  constexpr soap_mode kProxy = SOAP_C_UTFSTRING;
  // Tree mode is the only difference from kProxy, and the two href rows show its effect on the
  // same fixture: the reference stays an empty object with it and is filled without it.
  constexpr soap_mode kService = SOAP_C_UTFSTRING | SOAP_XML_TREE;
  constexpr soap_mode kStrict = SOAP_C_UTFSTRING | SOAP_XML_TREE | SOAP_XML_STRICT;
  // Reports only the outermost layer, whose id is 0 in Nested, because the nesting rows are about
  // the result code.
  const ReadFn kLayer = [](Context& ctx, const std::string& xml, int& rc) {
    ns3__layer o;
    rc = ctx.Read(xml, o);
    return rc ? std::string() : "layer " + std::to_string(o.id);
  };
  // The texts are stored by value, so the fixtures are loaded while the table is being built,
  // before the first row runs.
  const struct Case {
    const char* what;
    std::string xml;
    ReadFn read;
    soap_mode mode;
    int maxoccurs;  // 0: the runtime's default
    int maxlevel;   // 0: the runtime's default
    int rc;
    // Not compared for rows that expect an error, which therefore leave it empty.
    std::string digest;  // on success
  } cases[] = {
      {"children in reverse order", geotest::Fixture("reverse_order.xml"), kGeoObject, kService, 0, 0, SOAP_OK,
       "id=17 layerId=3 name='School 17' description='near the park' iconUrl='http://geo.example/i.png' "
       "location='{\"type\":\"Point\"}' attributes=1 'address':'Lenina 1' actions=1 item=''"},
      {"a second name goes to the catch-all", geotest::Fixture("second_name.xml"), kGeoObject, kService, 0, 0,
       SOAP_OK,
       "id=1 layerId=2 name='first' description=- iconUrl=- location=- attributes=0 actions=- "
       "item='<name>second</name>'"},
      {"first unknown child kept, second skipped", geotest::Fixture("two_unknown_children.xml"), kGeoObject,
       kService, 0, 0, SOAP_OK,
       "id=1 layerId=0 name='n' description=- iconUrl=- location=- attributes=0 actions=- "
       "item='<extra a=\"1\"><deep>x</deep></extra>'"},
      {"a text takes the free catch-all and the rest", geotest::Fixture("text_child.xml"), kGeoObject, kService, 0,
       0, SOAP_OK,
       "id=4 layerId=0 name=- description=- iconUrl=- location=- attributes=0 actions=- "
       "item='free text<name>n</name>'"},
      {"a typed long value", geotest::Fixture("value_long.xml"), kFilterValue, kService, 0, 0, SOAP_OK,
       "value=" + std::to_string(SOAP_TYPE_xsd__long) + ":12"},
      {"an int value that is no number", geotest::Fixture("value_int_not_a_number.xml"), kFilterValue, kService, 0,
       0, SOAP_TYPE, ""},
      {"layerId typed as a string", geotest::Fixture("layerid_typed_string.xml"), kGetGeoObjects, kService, 0, 0,
       SOAP_TYPE, ""},
      {"an enumeration typed as a string", geotest::Fixture("enum_typed_string.xml"), kCustomFilter, kService, 0, 0,
       SOAP_TYPE, ""},
      {"nil optionals stay null", geotest::Fixture("nil_optional.xml"), kRegisterForUpdate, kService, 0, 0, SOAP_OK,
       "systemId=9 userId=- username=- layerId=3 filters=1 null"},
      {"filters around userId in document order", geotest::Fixture("filters_around_userid.xml"), kGetGeoObjects,
       kService, 0, 0, SOAP_OK, "userId=5 layerId=3 filters=3 'a' 'b' null"},
      {"strict: geoObjectId missing", geotest::Fixture("without_geoobjectid.xml"), kPerformAction, kStrict, 0, 0,
       SOAP_OCCURS, ""},
      {"geoObjectId missing", geotest::Fixture("without_geoobjectid.xml"), kPerformAction, kService, 0, 0, SOAP_OK,
       "userId=5 layerId=3 geoObjectId=0"},
      {"strict: empty performAction", geotest::Fixture("empty_performaction.xml"), kPerformAction, kStrict, 0, 0,
       SOAP_OCCURS, ""},
      {"empty performAction", geotest::Fixture("empty_performaction.xml"), kPerformAction, kService, 0, 0, SOAP_OK,
       "userId=0 layerId=0 geoObjectId=0"},
      // The limit is checked before each further item: a list may hold one
      // item more than the count, and the next one fails.
      {"twelve filters over a limit of ten", geotest::Fixture("twelve_filters.xml"), kGetGeoObjects, kService, 10,
       0, SOAP_OCCURS, ""},
      {"eleven filters at a limit of ten", ManyFilters(11), kGetGeoObjects, kService, 10, 0, SOAP_OK,
       "userId=1 layerId=0 filters=11 'f' 'f' 'f' 'f' 'f' 'f' 'f' 'f' 'f' 'f' 'f'"},
      {"href in tree mode: an empty element", geotest::Fixture("href_answer.xml"), kAnswerEnvelope, kService, 0, 0,
       SOAP_OK, "objects=2 [0 -] [2 'near']"},
      {"href outside tree mode: filled from the element after the answer", geotest::Fixture("href_answer.xml"),
       kAnswerEnvelope, kProxy, 0, 0, SOAP_OK, "objects=2 [1 'far'] [2 'near']"},
      {"an envelope child once the catch-all is used", geotest::Fixture("envelope_child_after_catchall.xml"),
       kGeoObject, kService, 0, 0, SOAP_TAG_MISMATCH, ""},
      {"nesting within the limit", Nested(5), kLayer, kService, 0, 20, SOAP_OK, "layer 0"},
      {"nesting beyond the limit", Nested(12), kLayer, kService, 0, 20, SOAP_LEVEL, ""},
      {"truncated XML", geotest::Fixture("truncated.xml"), kGeoObject, kService, 0, 0, SOAP_EOF, ""},
  };
  for (const Case& c : cases) {
    // A fresh context for each row, so that the mode, the limits and an error of one row cannot
    // affect the next.
    Context ctx(c.mode);
    // Zero leaves the runtime's value alone, so a row cannot ask for a limit of zero. The same
    // holds for maxlevel.
    if (c.maxoccurs) ctx->maxoccurs = c.maxoccurs;
    if (c.maxlevel) ctx->maxlevel = c.maxlevel;
    // No row expects this value, so a reader that failed to set rc would be noticed.
    int rc = -100;
    std::string digest = c.read(ctx, c.xml, rc);
    // EXPECT and not ASSERT, so that the remaining rows still run after a mismatch; the text in
    // what names the row.
    EXPECT_EQ(rc, c.rc) << c.what;
    // Decided by the expected code, not the actual one: a row that should succeed but fails
    // reports both the code and the empty digest.
    if (c.rc == SOAP_OK) {
      EXPECT_EQ(digest, c.digest) << c.what;
    }
  }
}

// The default limit on list length admits a list of a thousand.
TEST(GeoReadingRules, ThousandFiltersAtTheDefaultLimit) {
  // maxoccurs is left untouched here, unlike in the table rows that set it to 10, so the runtime's
  // own limit applies.
  Context ctx(SOAP_C_UTFSTRING | SOAP_XML_TREE);
  ns1__getGeoObjects request;
  ASSERT_EQ(ctx.Read(ManyFilters(1000), request), SOAP_OK);
  EXPECT_EQ(request.filter.size(), 1000u);
}

// A second name read into the catch-all is written back after the name.
TEST(GeoReadingRules, CatchAllWrittenBackAfterTheLastMember) {
  Context ctx(SOAP_C_UTFSTRING | SOAP_XML_TREE);
  ns3__geoObject object;
  ASSERT_EQ(ctx.Read(geotest::Fixture("second_name.xml"), object), SOAP_OK);
  std::string text = ctx.Write(object, "ns3:geoObject");
  // The closing tag is part of the search text, so this also shows that nothing follows the second
  // name. Finding it as a tag shows that the catch-all is written as raw XML, without escaping.
  EXPECT_NE(text.find("<name>first</name><name>second</name></ns3:geoObject>"), std::string::npos) << text;
}

}  // namespace
