// The model and filter types on the wire: every type written and read back
// equal, and the writing rules for empty, missing, boxed and nested members.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "geolayer_support.h"

namespace {

using geotest::Context;

// Moves on by one character after each match, so overlapping matches count too: "aa" occurs twice
// in "aaa".
size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Both spellings of an empty element are accepted. One with attributes is not found, and a prefix
// must be part of the name.
bool HasEmptyElement(const std::string& text, const std::string& name) {
  return text.find("<" + name + "/>") != std::string::npos ||
         text.find("<" + name + "></" + name + ">") != std::string::npos;
}

// Builds the objects of one test in the context's memory.
class Builder {
 public:
  // Everything made here belongs to the context, so the Builder frees nothing and its objects must
  // not be used after the context is gone. In the methods below, full fills the optional members;
  // without it they stay as soap_new left them.
  explicit Builder(struct soap* soap) : soap_(soap) {}
  std::string* Text(const std::string& value) {
    std::string* text = soap_new_std__string(soap_);
    *text = value;
    return text;
  }
  // Optional numbers are pointers, with null for a missing element, so even a single number needs
  // storage in the context.
  LONG64* Long(LONG64 value) {
    LONG64* number = soap_new_LONG64(soap_);
    *number = value;
    return number;
  }

  // The geometry is JSON kept as plain text; its quotes must come through writing and reading
  // unchanged.
  ns3__geoJson* GeoJson(bool full) {
    auto* o = soap_new_ns3__geoJson(soap_);
    if (full) o->geometry = Text("{\"type\":\"Point\",\"coordinates\":[37.61,55.75]}");
    return o;
  }
  ns3__dictionaryValue* DictionaryValue(bool full) {
    auto* o = soap_new_ns3__dictionaryValue(soap_);
    if (full) {
      o->id = Long(8);
      o->value = Text("north");
    }
    return o;
  }
  _ns3__dictionary_values* DictionaryValues(bool full) {
    auto* o = soap_new__ns3__dictionary_values(soap_);
    // One filled and one empty value, so a single list shows both forms next to each other. Other
    // lists below do the same.
    if (full) o->value = {DictionaryValue(true), DictionaryValue(false)};
    return o;
  }
  ns3__dictionary* Dictionary(bool full) {
    auto* o = soap_new_ns3__dictionary(soap_);
    if (full) {
      o->description = Text("districts");
      // Lies above 2,147,483,647, the largest 32-bit signed value, so an id cut to 32 bits would
      // show as a changed text.
      o->id = Long(3000000000LL);
      o->name = Text("district");
      o->values = DictionaryValues(true);
    }
    return o;
  }
  ns2__filterConstraint* FilterConstraint(bool full) {
    auto* o = soap_new_ns2__filterConstraint(soap_);
    if (full) {
      o->type = soap_new_ns2__filterConstraintType(soap_);
      *o->type = ns2__filterConstraintType__MAX_USCORELENGTH;
      // The constraint's value can be of any boxed type. The number is therefore wrapped in an
      // xsd__long, whose type has to travel with it for the reader to build the same box.
      auto* value = soap_new_xsd__long(soap_);
      value->__item = 40;
      o->value = value;
    }
    return o;
  }
  _ns2__filter_filterConstraints* FilterConstraints(bool full) {
    auto* o = soap_new__ns2__filter_filterConstraints(soap_);
    if (full) o->filterConstraint = {FilterConstraint(true), FilterConstraint(false)};
    return o;
  }
  _ns2__filter_supportedOperations* SupportedOperations(bool full) {
    auto* o = soap_new__ns2__filter_supportedOperations(soap_);
    // LESS has the value 0 and yet stands last, so a list that came back in order of value would
    // be noticed.
    if (full) o->supportedOperation = {ns2__filteringOperation__RANGE, ns2__filteringOperation__LESS};
    return o;
  }
  ns2__filterValue* FilterValue(bool full) {
    auto* o = soap_new_ns2__filterValue(soap_);
    if (full) {
      // Here the box holds a string, while the constraint above uses a long, so the same kind of
      // member is tried with two types.
      auto* value = soap_new_xsd__string(soap_);
      value->__item = "school";
      o->value = value;
    }
    return o;
  }
  _ns2__customFilter_filterValues* FilterValues(bool full) {
    auto* o = soap_new__ns2__customFilter_filterValues(soap_);
    if (full) o->filterValue = {FilterValue(true), FilterValue(false)};
    return o;
  }
  ns2__customFilter* CustomFilter(bool full) {
    auto* o = soap_new_ns2__customFilter(soap_);
    if (full) {
      o->filterValues = FilterValues(true);
      o->operation = soap_new_ns2__filteringOperation(soap_);
      *o->operation = ns2__filteringOperation__MULTISELECT;
    }
    return o;
  }
  ns2__filter* Filter(bool full) {
    auto* o = soap_new_ns2__filter(soap_);
    if (full) {
      o->customFilter = CustomFilter(true);
      o->dictionary = Dictionary(true);
      o->filterConstraints = FilterConstraints(true);
      // A negative id checks that the sign is kept.
      o->id = Long(-5);
      o->name = Text("kind");
      o->supportedOperations = SupportedOperations(true);
      o->title = Text("Kind of object");
      o->type = soap_new_ns2__filterValueType(soap_);
      *o->type = ns2__filterValueType__STRING;
    }
    return o;
  }
  _ns3__action_actionConstraints* ActionConstraints(bool full) {
    auto* o = soap_new__ns3__action_actionConstraints(soap_);
    if (full) o->actionConstraint = {FilterConstraint(true)};
    return o;
  }
  ns3__action* Action(bool full) {
    auto* o = soap_new_ns3__action(soap_);
    if (full) {
      o->actionConstraints = ActionConstraints(true);
      o->description = Text("who is inside");
      // An empty dictionary is not the same as a missing one: the pointer is set, so its element
      // is written without content.
      o->dictionary = Dictionary(false);
      o->id = Long(11);
      o->link = Text("http://geo.example/card?id=1");
      o->name = Text("inside");
      // showType is a string inside the object and not a pointer, so it cannot be missing; left
      // alone it is written as an empty element.
      o->showType = "TABLE_VIEW";
      o->title = Text("Inside");
      o->typeToInput = Text("PLAIN_TEXT");
    }
    return o;
  }
  _ns3__geoObject_actions* Actions(bool full) {
    auto* o = soap_new__ns3__geoObject_actions(soap_);
    if (full) o->action = {Action(true), Action(false)};
    return o;
  }
  _ns3__geoObject_attributes_entry* Entry(bool full) {
    auto* o = soap_new__ns3__geoObject_attributes_entry(soap_);
    if (full) {
      o->key = Text("address");
      o->value = Text("Lenina 1");
    }
    return o;
  }
  _ns3__geoObject_attributes* Attributes(bool full) {
    auto* o = soap_new__ns3__geoObject_attributes(soap_);
    // The entries are held by value, so the built ones are copied into the list. The copies share
    // the key and value strings, which the context owns.
    if (full) o->entry = {*Entry(true), *Entry(false)};
    return o;
  }
  // id and layerId are plain numbers that are always written, so they are set in the short form
  // too.
  ns3__geoObject* GeoObject(bool full) {
    auto* o = soap_new_ns3__geoObject(soap_);
    o->id = 17;
    o->layerId = 3;
    if (full) {
      o->actions = Actions(true);
      // attributes is a member by value, hence the copy; the other parts are attached by pointer.
      o->attributes = *Attributes(true);
      o->description = Text("school 17");
      o->iconUrl = Text("http://geo.example/icons/school.png");
      o->location = GeoJson(true);
      o->name = Text("School 17");
    }
    return o;
  }
  _ns3__layer_filters* LayerFilters(bool full) {
    auto* o = soap_new__ns3__layer_filters(soap_);
    if (full) o->filter = {Filter(false)};
    return o;
  }
  _ns3__layer_geoObjects* LayerGeoObjects(bool full) {
    auto* o = soap_new__ns3__layer_geoObjects(soap_);
    // The short object comes first, so a reader that carried members from one item to the next
    // would be caught by the full one only in its order, and the texts must still match item by
    // item.
    if (full) o->geoObject = {GeoObject(false), GeoObject(true)};
    return o;
  }
  _ns3__layerDescriptor_displayTypes* DisplayTypes(bool full) {
    auto* o = soap_new__ns3__layerDescriptor_displayTypes(soap_);
    if (full) o->displayType = {ns3__displayType__HEAT_USCOREMAP, ns3__displayType__WIND};
    return o;
  }
  ns3__layerDescriptor* LayerDescriptor(bool full) {
    auto* o = soap_new_ns3__layerDescriptor(soap_);
    if (full) o->displayTypes = DisplayTypes(true);
    return o;
  }
  // The nested layer is built in its short form, which ends the recursion after one level. Its id
  // 6 keeps it apart from the outer layer's 5.
  ns3__layer* Layer(bool full, int id = 5) {
    auto* o = soap_new_ns3__layer(soap_);
    o->id = id;
    if (full) {
      o->description = Text("schools of the city");
      o->filters = LayerFilters(true);
      o->geoObjects = LayerGeoObjects(true);
      o->layerDescriptor = LayerDescriptor(true);
      o->layers = LayersOf({Layer(false, 6)});
      o->name = Text("Schools");
    }
    return o;
  }
  // Takes the list by value and moves it in. Only the pointers are stored, so a caller may even
  // pass the layer that is going to own the list.
  _ns3__layer_layers* LayersOf(std::vector<ns3__layer*> layers) {
    auto* o = soap_new__ns3__layer_layers(soap_);
    o->layer = std::move(layers);
    return o;
  }
  _ns3__customAction_actionData* ActionData(bool full) {
    auto* o = soap_new__ns3__customAction_actionData(soap_);
    if (full) {
      auto* number = soap_new_xsd__int(soap_);
      number->__item = 5;
      auto* flag = soap_new_xsd__boolean(soap_);
      flag->__item = true;
      // Three different types stand in one list through pointers to their common base, so each
      // item needs its own type in the text to be read back as what it was.
      o->entry = {number, flag, GeoJson(true)};
    }
    return o;
  }
  ns3__customAction* CustomAction(bool full) {
    auto* o = soap_new_ns3__customAction(soap_);
    o->actionId = 4;
    if (full) o->actionData = ActionData(true);
    return o;
  }
  ns3__statusResponse* StatusResponse(bool full) {
    auto* o = soap_new_ns3__statusResponse(soap_);
    o->status = 2;
    if (full) {
      o->message = Text("sent");
      // The notification type is free text in this class and not the enumeration, so any string
      // would be accepted here.
      o->notificationType = Text("UPDATE");
    }
    return o;
  }
  ns3__layerUpdWrapper* LayerUpdWrapper(bool full) {
    auto* o = soap_new_ns3__layerUpdWrapper(soap_);
    if (full) {
      o->complexId = Text("c-1");
      // The list sits directly in the wrapper, without an object of its own around it as in a
      // layer. On the wire each item is therefore its own geoObjects element.
      o->geoObjects = {GeoObject(true), GeoObject(false)};
      o->requestType = Text("INPUT_RANGE");
    }
    return o;
  }
  _ns1__getGeoObjectsResponse_return* GeoObjectList(bool full) {
    auto* o = soap_new__ns1__getGeoObjectsResponse_return(soap_);
    if (full) o->geoObject = {GeoObject(true)};
    return o;
  }
  _ns1__getLayersResponse_return* LayerList(bool full) {
    auto* o = soap_new__ns1__getLayersResponse_return(soap_);
    if (full) o->layer = {Layer(true)};
    return o;
  }

 private:
  // Borrowed from the test's context, which must live longer than the Builder.
  struct soap* soap_;
};

// Holds the text before and after the reading, with the codes of the first writing and of the
// reading.
struct Trip {
  std::string first, second;
  int write_rc = SOAP_OK, read_rc = SOAP_OK;
};

// Writing, reading and writing again share one context, so what the copy points to is still there
// for the second writing.
template <class T>
Trip RoundTrip(Context& ctx, const T& object, const char* tag) {
  Trip trip;
  trip.first = ctx.Write(object, tag);
  // Taken before the second writing, because each Write resets the context's last error.
  trip.write_rc = ctx.last_error();
  T back;
  trip.read_rc = ctx.Read(trip.first, back);
  trip.second = ctx.Write(back, tag);
  return trip;
}

// Each type, filled with every member and with only its required ones,
// written, read back and written again: the two texts are the same, and the
// full form carries every child element of the type.
TEST(GeoModelTypes, EveryTypeReadsBackAsWritten) {
  struct Row {
    const char* tag;
    // Hides the type behind one signature, so rows for different classes fit in one table.
    std::function<Trip(Context&, bool)> trip;
    std::vector<std::string> children;  // of the full form
  };
  // Makes a row from a tag, a building function and the expected children. The inner lambda copies
  // make, because the row is used long after the argument is gone.
  auto row = [](const char* tag, auto make, std::vector<std::string> children) {
    return Row{tag,
               [tag, make](Context& ctx, bool full) {
                 Builder b(ctx.get());
                 // make returns a pointer to the built type, and RoundTrip takes its type from
                 // there, so a row never has to name it.
                 return RoundTrip(ctx, *make(b, full), tag);
               },
               children};
  };
  const std::vector<Row> rows = {
      row("ns3:geoObject", [](Builder& b, bool f) { return b.GeoObject(f); },
          {"actions", "attributes", "description", "iconUrl", "id", "layerId", "location", "name"}),
      row("ns3:geoJson", [](Builder& b, bool f) { return b.GeoJson(f); }, {"geometry"}),
      row("ns3:action", [](Builder& b, bool f) { return b.Action(f); },
          {"actionConstraints", "description", "dictionary", "id", "link", "name", "showType", "title",
           "typeToInput"}),
      row("ns3:customAction", [](Builder& b, bool f) { return b.CustomAction(f); }, {"actionData", "actionId"}),
      row("ns3:dictionary", [](Builder& b, bool f) { return b.Dictionary(f); },
          {"description", "id", "name", "values"}),
      row("ns3:dictionaryValue", [](Builder& b, bool f) { return b.DictionaryValue(f); }, {"id", "value"}),
      row("ns3:layer", [](Builder& b, bool f) { return b.Layer(f); },
          {"description", "filters", "geoObjects", "id", "layerDescriptor", "layers", "name"}),
      row("ns3:layerDescriptor", [](Builder& b, bool f) { return b.LayerDescriptor(f); }, {"displayTypes"}),
      row("ns3:statusResponse", [](Builder& b, bool f) { return b.StatusResponse(f); },
          {"message", "notificationType", "status"}),
      row("ns3:layerUpdWrapper", [](Builder& b, bool f) { return b.LayerUpdWrapper(f); },
          {"complexId", "geoObjects", "requestType"}),
      row("ns2:filter", [](Builder& b, bool f) { return b.Filter(f); },
          {"customFilter", "dictionary", "filterConstraints", "id", "name", "supportedOperations", "title",
           "type"}),
      row("ns2:customFilter", [](Builder& b, bool f) { return b.CustomFilter(f); }, {"filterValues", "operation"}),
      row("ns2:filterValue", [](Builder& b, bool f) { return b.FilterValue(f); }, {"value"}),
      row("ns2:filterConstraint", [](Builder& b, bool f) { return b.FilterConstraint(f); }, {"type", "value"}),
      row("ns3:geoObject-actions", [](Builder& b, bool f) { return b.Actions(f); }, {"action"}),
      row("ns3:geoObject-attributes", [](Builder& b, bool f) { return b.Attributes(f); }, {"entry"}),
      row("ns3:geoObject-attributes-entry", [](Builder& b, bool f) { return b.Entry(f); }, {"key", "value"}),
      row("ns3:action-actionConstraints", [](Builder& b, bool f) { return b.ActionConstraints(f); },
          {"actionConstraint"}),
      row("ns3:customAction-actionData", [](Builder& b, bool f) { return b.ActionData(f); }, {"entry"}),
      row("ns3:dictionary-values", [](Builder& b, bool f) { return b.DictionaryValues(f); }, {"value"}),
      row("ns3:layer-filters", [](Builder& b, bool f) { return b.LayerFilters(f); }, {"filter"}),
      row("ns3:layer-geoObjects", [](Builder& b, bool f) { return b.LayerGeoObjects(f); }, {"geoObject"}),
      row("ns3:layer-layers", [](Builder& b, bool f) { return b.LayersOf({b.Layer(f)}); }, {"layer"}),
      row("ns3:layerDescriptor-displayTypes", [](Builder& b, bool f) { return b.DisplayTypes(f); },
          {"displayType"}),
      row("ns2:filter-filterConstraints", [](Builder& b, bool f) { return b.FilterConstraints(f); },
          {"filterConstraint"}),
      row("ns2:filter-supportedOperations", [](Builder& b, bool f) { return b.SupportedOperations(f); },
          {"supportedOperation"}),
      row("ns2:customFilter-filterValues", [](Builder& b, bool f) { return b.FilterValues(f); }, {"filterValue"}),
      row("ns1:getGeoObjectsResponse-return", [](Builder& b, bool f) { return b.GeoObjectList(f); },
          {"ns1:geoObject"}),
      row("ns1:getLayersResponse-return", [](Builder& b, bool f) { return b.LayerList(f); }, {"ns1:layer"}),
  };
  for (const Row& r : rows) {
    for (bool full : {true, false}) {
      // Each form gets a fresh context, so no error, object or pointer from an earlier row can
      // influence it.
      Context ctx(SOAP_C_UTFSTRING | SOAP_XML_TREE);
      Trip trip = r.trip(ctx, full);
      const char* form = full ? " (every member)" : " (required members)";
      // Stops the test, since reading back a text that was not fully written would say nothing;
      // the later checks let the remaining rows run.
      ASSERT_EQ(trip.write_rc, SOAP_OK) << r.tag << form;
      EXPECT_EQ(trip.read_rc, SOAP_OK) << r.tag << form << "\n" << trip.first;
      EXPECT_EQ(trip.second, trip.first) << r.tag << form;
      if (full) {
        // The name must be followed by ">" or a space, which allows attributes but keeps "<id"
        // from matching a longer name such as "<idle>".
        for (const std::string& child : r.children)
          EXPECT_TRUE(trip.first.find("<" + child + ">") != std::string::npos ||
                      trip.first.find("<" + child + " ") != std::string::npos)
              << r.tag << ": no <" << child << ">\n" << trip.first;
      }
    }
  }
}

TEST(GeoModelWriting, EmptyAndMissingMembers) {
  Context ctx(SOAP_C_UTFSTRING | SOAP_XML_TREE);
  Builder b(ctx.get());
  std::string object = ctx.Write(*b.GeoObject(false), "ns3:geoObject");
  // attributes is held by value and so always has an element, while name is a null pointer and is
  // left out altogether.
  EXPECT_TRUE(HasEmptyElement(object, "attributes")) << object;
  EXPECT_EQ(object.find("<name"), std::string::npos) << object;

  std::string action = ctx.Write(*b.Action(false), "ns3:action");
  EXPECT_TRUE(HasEmptyElement(action, "showType")) << action;
  EXPECT_EQ(action.find("<description"), std::string::npos) << action;
  // Write passes an empty type by default, which keeps xsi:type out of the text.
  EXPECT_EQ(action.find("xsi:type"), std::string::npos) << action;
}

TEST(GeoModelWriting, BoxedValueCarriesItsType) {
  Context ctx(SOAP_C_UTFSTRING | SOAP_XML_TREE);
  ns2__filterValue holder;
  xsd__int five;
  five.__item = 5;
  // The box is a local object. The holder only points to it, so it has to exist until the writing
  // is done.
  holder.value = &five;
  std::string text = ctx.Write(holder, "ns2:filterValue");
  EXPECT_NE(text.find("<value xsi:type=\"xsd:int\">5</value>"), std::string::npos) << text;

  ns2__filterValue back;
  ASSERT_EQ(ctx.Read(text, back), SOAP_OK);
  ASSERT_NE(back.value, nullptr);
  // Must hold before the cast below, which is right only if the reader really made an xsd__int;
  // ASSERT ends the test otherwise.
  ASSERT_EQ(back.value->soap_type(), SOAP_TYPE_xsd__int);
  EXPECT_EQ(static_cast<xsd__int*>(back.value)->__item, 5);
}

// A value without xsi:type is kept as literal XML and written back as it was.
TEST(GeoModelWriting, UntypedValueIsLiteralXml) {
  Context ctx(SOAP_C_UTFSTRING | SOAP_XML_TREE);
  // Mixes an attribute, a nested element and text behind the last tag, so the loss of any one of
  // them would show.
  const std::string inner = "<q a=\"1\">deep <b>text</b></q>tail";
  std::string xml = geotest::Subst("<ns2:filterValue xmlns:ns2=\"{ns2}\"><value>" + inner +
                                   "</value></ns2:filterValue>");
  ns2__filterValue holder;
  ASSERT_EQ(ctx.Read(xml, holder), SOAP_OK);
  ASSERT_NE(holder.value, nullptr);
  // Without a type the reader falls back to the base class, whose __item holds the characters
  // between the tags as they came.
  EXPECT_EQ(holder.value->soap_type(), SOAP_TYPE_xsd__anyType);
  ASSERT_NE(holder.value->__item, nullptr);
  EXPECT_EQ(std::string(holder.value->__item), inner);
  std::string again = ctx.Write(holder, "ns2:filterValue");
  // The markup must come out as markup: escaping it would turn "<q" into "&lt;q" and this search
  // would fail.
  EXPECT_NE(again.find("<value>" + inner + "</value>"), std::string::npos) << again;
}

TEST(GeoModelWriting, NestedLayersDepthFirst) {
  Context ctx(SOAP_C_UTFSTRING | SOAP_XML_TREE);
  Builder b(ctx.get());
  ns3__layer* inner = b.Layer(false, 2);
  inner->layers = b.LayersOf({b.Layer(false, 3)});
  ns3__layer* outer = b.Layer(false, 1);
  // The tree is 1 with the children 2 and 4, and 2 with the child 3. Depth first gives 1, 2, 3, 4,
  // where level by level would give 1, 2, 4, 3.
  outer->layers = b.LayersOf({inner, b.Layer(false, 4)});
  std::string text = ctx.Write(*outer, "ns3:layer");
  size_t one = text.find("<id>1</id>"), two = text.find("<id>2</id>"), three = text.find("<id>3</id>"),
         four = text.find("<id>4</id>");
  // Checking the last position is enough. A missing id has the position npos, the largest value,
  // so it would break one of the comparisons below.
  ASSERT_NE(four, std::string::npos) << text;
  EXPECT_LT(one, two);
  EXPECT_LT(two, three);
  EXPECT_LT(three, four);
}

TEST(GeoModelWriting, UpdateNoticeRepeatsItsObjects) {
  Context ctx(SOAP_C_UTFSTRING | SOAP_XML_TREE);
  Builder b(ctx.get());
  ns3__layerUpdWrapper notice;
  // Two equal objects, made separately, so the count below cannot be lowered by a shared pointer.
  notice.geoObjects = {b.GeoObject(false), b.GeoObject(false)};
  std::string text = ctx.Write(notice, "ns3:layerUpdWrapper");
  EXPECT_EQ(Count(text, "<geoObjects>"), 2u) << text;
  EXPECT_EQ(Count(text, "<geoObject>"), 0u) << text;
}

// A layer inside its own list is written once; the inner place stays empty.
TEST(GeoModelWriting, SelfNestedLayerWrittenOnce) {
  Context ctx(SOAP_C_UTFSTRING | SOAP_XML_TREE);
  Builder b(ctx.get());
  ns3__layer* layer = b.Layer(false, 9);
  // Closes a cycle: the layer's list points back to the layer, and a writer that followed every
  // pointer would never end.
  layer->layers = b.LayersOf({layer});
  ns1__getLayersResponse answer;
  answer.return_ = b.LayerList(false);
  answer.return_->layer = {layer};
  std::string text = ctx.Write(answer, "ns1:getLayersResponse");
  ASSERT_EQ(ctx.last_error(), SOAP_OK);
  // The id stands once, because at the second meeting the layer is not written again and its
  // surrounding layers element stays empty.
  EXPECT_EQ(Count(text, "<id>9</id>"), 1u) << text;
  EXPECT_TRUE(HasEmptyElement(text, "layers")) << text;
}

TEST(GeoModelWriting, DoublesKeepSeventeenDigits) {
  Context ctx(SOAP_C_UTFSTRING | SOAP_XML_TREE);
  // 0.1 has no exact binary form, and seventeen significant digits are enough to restore any
  // double, so it is written as 0.10000000000000001.
  double lat = 0.1, lon = 37.617633;
  ns1__getGeoObjects request;
  // The coordinates are optional and held by pointer, so the request refers to the local variables
  // and copies nothing.
  request.bottomLeftLat = &lat;
  request.bottomLeftLon = &lon;
  std::string text = ctx.Write(request, "ns1:getGeoObjects");
  EXPECT_NE(text.find(">0.10000000000000001<"), std::string::npos) << text;
  ns1__getGeoObjects back;
  ASSERT_EQ(ctx.Read(text, back), SOAP_OK);
  ASSERT_NE(back.bottomLeftLon, nullptr);
  // Compares exactly and not within a tolerance, because the text must carry the full precision.
  EXPECT_EQ(*back.bottomLeftLon, lon);
}

// Texts are UTF-8 in memory: written raw in UTF-8 mode; without it each
// byte is taken as Latin-1 and encoded again.
TEST(GeoModelWriting, CyrillicTextsAndTheUtf8Mode) {
  const std::string school = "\xd0\xb2 \xd1\x88\xd0\xba\xd0\xbe\xd0\xbb\xd0\xb5";  // "в школе"
  ns3__geoObject object;
  // The member is a pointer to a string that may be changed, hence the cast; the test only writes
  // from this object, and reading goes into another one.
  object.name = const_cast<std::string*>(&school);
  {
    Context utf8(SOAP_C_UTFSTRING);
    std::string text = utf8.Write(object, "ns3:geoObject");
    EXPECT_NE(text.find("<name>" + school + "</name>"), std::string::npos) << text;
    ns3__geoObject back;
    ASSERT_EQ(utf8.Read(text, back), SOAP_OK);
    ASSERT_NE(back.name, nullptr);
    EXPECT_EQ(*back.name, school);
  }
  {
    // Without the UTF-8 flag the byte D0 counts as the character U+00D0 and is written as C3 90,
    // and B2 becomes C2 B2. The space after them is ASCII and stays one byte, which gives the text
    // searched for below.
    Context latin(SOAP_IO_DEFAULT);
    std::string text = latin.Write(object, "ns3:geoObject");
    EXPECT_NE(text.find("<name>\xc3\x90\xc2\xb2 "), std::string::npos) << text;
  }
}

}  // namespace
