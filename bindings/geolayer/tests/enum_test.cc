// Enumeration and boolean texts: what a reader accepts, what a writer
// writes, and the boxes' defaults.
#include <gtest/gtest.h>

#include <string>

#include "geolayer_support.h"

namespace {

using geotest::Context;

using Reader = int (*)(struct soap*, const char*, long*);

// Turns a converter for one enumeration into a plain function with a long result. The converter is
// a template argument, so every instantiation has the same signature and fits the Reader column of
// one table.
template <class E, int (*Convert)(struct soap*, const char*, E*)>
int ReadAs(struct soap* soap, const char* text, long* out) {
  // Starts at zero, so a converter that stores nothing hands back 0. The result is copied out on
  // failure too, and callers must look at the code before they use it.
  E value = E();
  int rc = Convert(soap, text, &value);
  *out = static_cast<long>(value);
  return rc;
}

// Each reader binds an enumeration to its own converter at compile time; a pair that does not
// belong together does not compile.
const Reader kFilteringOperation = ReadAs<ns2__filteringOperation, soap_s2ns2__filteringOperation>;
const Reader kFilterConstraintType = ReadAs<ns2__filterConstraintType, soap_s2ns2__filterConstraintType>;
const Reader kFilterValueType = ReadAs<ns2__filterValueType, soap_s2ns2__filterValueType>;
const Reader kShowType = ReadAs<ns3__showType, soap_s2ns3__showType>;
const Reader kDisplayType = ReadAs<ns3__displayType, soap_s2ns3__displayType>;
const Reader kNotificationType = ReadAs<ns3__notificationType, soap_s2ns3__notificationType>;
const Reader kRequestType = ReadAs<ns3__requestType, soap_s2ns3__requestType>;
const Reader kBoolean = ReadAs<bool, soap_s2bool>;


// A text matches only exactly: another case or a trailing space is refused. A number passes only
// inside the table's range, so for filteringOperation, whose last value here is 5, "3" is read as
// 3 while "6" and "-1" give SOAP_TYPE.
TEST(GeoEnumTexts, ReadTextsAndNumbers) {
  const struct Case {
    const char* type;
    Reader read;
    const char* text;
    int rc;      // the runtime's code
    long value;  // stored on success
  } cases[] = {
      {"filteringOperation", kFilteringOperation, "LESS", SOAP_OK, 0},
      {"filteringOperation", kFilteringOperation, "MULTISELECT", SOAP_OK, 5},
      {"filteringOperation", kFilteringOperation, "STRING_CONTAINS", SOAP_OK, 2},
      {"filteringOperation", kFilteringOperation, "less", SOAP_TYPE, 0},
      {"filteringOperation", kFilteringOperation, "3", SOAP_OK, 3},
      {"filteringOperation", kFilteringOperation, "6", SOAP_TYPE, 0},
      {"filteringOperation", kFilteringOperation, "-1", SOAP_TYPE, 0},
      {"filteringOperation", kFilteringOperation, "3a", SOAP_TYPE, 0},
      {"filteringOperation", kFilteringOperation, "LESS ", SOAP_TYPE, 0},
      // The generator's code for an empty text (the message is refused).
      {"filteringOperation", kFilteringOperation, "", SOAP_EMPTY, 0},
      {"filterConstraintType", kFilterConstraintType, "MIN_LENGTH", SOAP_OK, 3},
      {"filterConstraintType", kFilterConstraintType, "4", SOAP_OK, 4},
      {"filterConstraintType", kFilterConstraintType, "5", SOAP_TYPE, 0},
      {"filterValueType", kFilterValueType, "DICTIONARY", SOAP_OK, 1},
      {"filterValueType", kFilterValueType, "DATE_TIME_ISO8601", SOAP_OK, 2},
      {"requestType", kRequestType, "DICTIONARY", SOAP_OK, 4},
      {"requestType", kRequestType, "EMBEDDED_VIDEO", SOAP_OK, 6},
      {"requestType", kRequestType, "7", SOAP_TYPE, 0},
      {"showType", kShowType, "TABLE_VIEW", SOAP_OK, 2},
      {"showType", kShowType, "9", SOAP_TYPE, 0},
      {"displayType", kDisplayType, "HEAT_MAP", SOAP_OK, 2},
      {"displayType", kDisplayType, "HEATMAP", SOAP_TYPE, 0},
      {"notificationType", kNotificationType, "DELETE", SOAP_OK, 3},
      {"notificationType", kNotificationType, "", SOAP_EMPTY, 0},
      {"boolean", kBoolean, "true", SOAP_OK, 1},
      {"boolean", kBoolean, "1", SOAP_OK, 1},
      {"boolean", kBoolean, "false", SOAP_OK, 0},
      {"boolean", kBoolean, "0", SOAP_OK, 0},
      {"boolean", kBoolean, "TRUE", SOAP_TYPE, 0},
      {"boolean", kBoolean, "2", SOAP_TYPE, 0},
      {"boolean", kBoolean, "", SOAP_EMPTY, 0},
  };
  Context ctx;
  for (const Case& c : cases) {
    // A failure stays in the context and would answer the next reading.
    ctx->error = SOAP_OK;
    long value = 0;
    int rc = c.read(ctx.get(), c.text, &value);
    EXPECT_EQ(rc, c.rc) << c.type << " \"" << c.text << "\"";
    // The value counts only where success was expected; what a refused text leaves behind is not
    // part of the contract.
    if (c.rc == SOAP_OK) {
      EXPECT_EQ(value, c.value) << c.type << " \"" << c.text << "\"";
    }
  }
}

// A null text is not an error, unlike an empty one, which gives SOAP_EMPTY. The context's error is
// cleared first so that the code cannot come from an earlier failure.
TEST(GeoEnumTexts, NullTextStoresNothing) {
  Context ctx;
  ctx->error = SOAP_OK;
  long value = 0;
  EXPECT_EQ(kRequestType(ctx.get(), nullptr, &value), SOAP_OK);
  // The 0 comes from the initial value in ReadAs, which shows that the converter left it alone.
  EXPECT_EQ(value, 0);
}

// Checks the opposite direction, from value to text. _USCORE in a constant's name stands for an
// underscore in the XML text, so STRING_USCORECONTAINS must come out as STRING_CONTAINS. The last
// rows show that booleans are written as words, though the reader also takes 1 and 0.
TEST(GeoEnumTexts, WriteValues) {
  Context ctx;
  struct soap* soap = ctx.get();
  const struct Case {
    std::string written;  // copied at once: the texts of numbers share one buffer
    const char* text;
  } cases[] = {
      {soap_ns2__filteringOperation2s(soap, ns2__filteringOperation__STRING_USCORECONTAINS), "STRING_CONTAINS"},
      {soap_ns2__filteringOperation2s(soap, ns2__filteringOperation__MULTISELECT), "MULTISELECT"},
      {soap_ns2__filterConstraintType2s(soap, ns2__filterConstraintType__MAX_USCORESELECT), "MAX_SELECT"},
      {soap_ns2__filterValueType2s(soap, ns2__filterValueType__BOOLEAN), "BOOLEAN"},
      {soap_ns3__displayType2s(soap, ns3__displayType__INTENSITY_USCOREMAP), "INTENSITY_MAP"},
      {soap_ns3__notificationType2s(soap, ns3__notificationType__REFRESH), "REFRESH"},
      {soap_ns3__requestType2s(soap, ns3__requestType__OPEN_USCORELINK), "OPEN_LINK"},
      // A value outside the table is written as its number.
      {soap_ns3__showType2s(soap, static_cast<ns3__showType>(9)), "9"},
      {soap_bool2s(soap, true), "true"},
      {soap_bool2s(soap, false), "false"},
  };
  // written is a std::string, so this compares characters and not pointers.
  for (const Case& c : cases) EXPECT_EQ(c.written, c.text);
}

// Writes a box on which nothing but soap_default was called, so the text shows the default value
// alone.
template <class Box>
std::string WriteDefaulted(Context& ctx) {
  Box box;
  box.soap_default(ctx.get());
  // The null type makes the writer put the box's own xsi:type; the empty string that Write uses by
  // default would leave the attribute out.
  return ctx.Write(box, "value", nullptr);
}

// A defaulted box writes the first text of its table, with its type.
TEST(GeoEnumTexts, DefaultedBoxesWriteTheFirstText) {
  Context ctx;
  // The rows are built in order through one context, which works because each call finishes its
  // message and returns a copy of the text.
  const struct Case {
    std::string written;
    const char* type;
    const char* text;
  } cases[] = {
      {WriteDefaulted<ns2__filterConstraintType_>(ctx), "ns2:filterConstraintType", "MAX_VALUE"},
      {WriteDefaulted<ns2__filteringOperation_>(ctx), "ns2:filteringOperation", "LESS"},
      {WriteDefaulted<ns2__filterValueType_>(ctx), "ns2:filterValueType", "DOUBLE"},
      {WriteDefaulted<ns3__showType_>(ctx), "ns3:showType", "SIMPLE_NOTIFICATION"},
      {WriteDefaulted<ns3__displayType_>(ctx), "ns3:displayType", "WIND"},
      {WriteDefaulted<ns3__notificationType_>(ctx), "ns3:notificationType", "ADD"},
      {WriteDefaulted<ns3__requestType_>(ctx), "ns3:requestType", "INPUT"},
  };
  for (const Case& c : cases) {
    // For filteringOperation this looks for xsi:type="ns2:filteringOperation">LESS</value>. The
    // start of the tag is left out of the search, so other attributes may stand before the type.
    EXPECT_NE(c.written.find(std::string("xsi:type=\"") + c.type + "\">" + c.text + "</value>"), std::string::npos)
        << c.written;
  }
}

}  // namespace
