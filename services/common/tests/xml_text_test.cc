#include "services/common/xml_text.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// The forbidden control characters, each as one byte.
std::vector<char> ForbiddenControls() {
  std::vector<char> controls;
  for (int c = 0; c < 0x20; ++c)
    if (c != '\t' && c != '\n' && c != '\r') controls.push_back(static_cast<char>(c));
  return controls;
}

TEST(XmlText, EveryForbiddenControlIsRemovedFromBothEncodings) {
  std::vector<char> controls = ForbiddenControls();
  ASSERT_EQ(29u, controls.size());
  for (char c : controls) {
    std::string text = std::string("a") + c + "b" + c;
    EXPECT_EQ("ab", XmlAllowedUtf8(text)) << int(c);
    EXPECT_EQ("ab", XmlAllowedAnsi(text)) << int(c);
    EXPECT_EQ("ab", WithoutForbiddenReferences(text)) << int(c);
    EXPECT_TRUE(IsXmlForbidden(static_cast<unsigned char>(c))) << int(c);
  }
}

TEST(XmlText, WhatXmlAllowsStays) {
  // Tab, LF, CR; DEL and the C1 range; U+FFFD just below the two
  // non-characters; Cyrillic in both encodings.
  const std::string utf8 = "\t\n\r x\x7F\xC2\x80\xC2\x9F\xEF\xBF\xBD\xD0\x90\xF0\x9F\x98\x80";
  EXPECT_EQ(utf8, XmlAllowedUtf8(utf8));
  const std::string ansi = "\t\n\r x\x7F\x80\x98\xC0\xFF\xEF\xBF\xBE";  // "пїѕ" is three letters here
  EXPECT_EQ(ansi, XmlAllowedAnsi(ansi));
  for (uint32_t code : {0x9u, 0xAu, 0xDu, 0x20u, 0xD7FFu, 0xE000u, 0xFFFDu, 0x10000u, 0x10FFFFu})
    EXPECT_FALSE(IsXmlForbidden(code)) << code;
}

TEST(XmlText, TheTwoNonCharactersAreRemovedFromUtf8) {
  EXPECT_EQ("ab", XmlAllowedUtf8("a\xEF\xBF\xBE" "b\xEF\xBF\xBF"));
  EXPECT_TRUE(IsXmlForbidden(0xFFFE));
  EXPECT_TRUE(IsXmlForbidden(0xFFFF));
  // A cut sequence at the end is no character: it passes.
  EXPECT_EQ("a\xEF\xBF", XmlAllowedUtf8("a\xEF\xBF"));
}

// The raw bytes of surrogates and of values beyond U+10FFFF (as a parser
// that decodes references without checking writes them) go from UTF-8
// texts; the characters around them stay, and so does a windows-1251 text
// whose letters have the same bytes.
TEST(XmlText, RawSurrogatesAndValuesBeyondTheLastCharacterAreRemovedFromUtf8) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"a\xED\xA0\x80" "b\xED\xBF\xBF" "c", "abc"},                         // U+D800, U+DFFF
      {"a\xF4\x90\x80\x80" "b\xF7\xBF\xBF\xBF" "c", "abc"},                 // U+110000, U+1FFFFF
      {"a\xF8\x88\x80\x80\x80" "b\xFD\xBF\xBF\xBF\xBF\xBF" "c", "abc"},  // the old long forms
      {"\xED\x9F\xBF\xEE\x80\x80\xF4\x8F\xBF\xBF", "\xED\x9F\xBF\xEE\x80\x80\xF4\x8F\xBF\xBF"},  // U+D7FF, U+E000, U+10FFFF
      {"a\xED\xA0", "a\xED\xA0"},                                            // cut: no character
      {"a\xED\xA0z", "a\xED\xA0z"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.out, XmlAllowedUtf8(c.in)) << c.in;
    EXPECT_EQ(c.out, WithoutForbiddenUtf8(c.in)) << c.in;
    std::string in_place = c.in;
    DropForbiddenUtf8(&in_place);
    EXPECT_EQ(c.out, in_place) << c.in;
    // A text of any encoding keeps its other bytes.
    EXPECT_EQ(c.in, WithoutForbiddenReferences(c.in)) << c.in;
  }
  EXPECT_EQ("<a>xy</a>", WithoutForbiddenUtf8("<a>x&#xD800;\xEF\xBF\xBE\x01y&#1;</a>"));
  for (uint32_t code : {0xD800u, 0xDBFFu, 0xDC00u, 0xDFFFu, 0x110000u, 0xFFFFFFFFu})
    EXPECT_TRUE(IsXmlForbidden(code)) << code;
}

TEST(XmlText, ReferencesToForbiddenCharactersGoOthersStay) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"<a>&#1;x&#x1F;y&#0;z</a>", "<a>xyz</a>"},
      {"<a>&#x0;&#00000001;&#x000B;&#12;&#xFFFE;&#xffff;&#65534;</a>", "<a></a>"},
      {"<a>&#9;&#10;&#13;&#x9;&#xA;&#xD;</a>", "<a>&#9;&#10;&#13;&#x9;&#xA;&#xD;</a>"},
      {"<a>&#32;&#x410;&#xFFFD;&#x10000;&amp;&lt;</a>", "<a>&#32;&#x410;&#xFFFD;&#x10000;&amp;&lt;</a>"},
      // An escaped ampersand is text, not a reference.
      {"<a>&amp;#1;</a>", "<a>&amp;#1;</a>"},
      // No reference at all: left to the parser.
      {"<a>&#;&#x;&#1&#x1G;&#X1;</a>", "<a>&#;&#x;&#1&#x1G;&#X1;</a>"},
      // Surrogates, values beyond U+10FFFF (a parser would decode them into
      // bytes that are no UTF-8); the last character and those around the
      // surrogates stay.
      {"<a>&#xD800;&#55296;&#xDFFF;&#xdbff;&#57343;&#x110000;&#1114112;&#99999999999;&#xFFFFFFFFFFFFFFFFF;</a>",
       "<a></a>"},
      {"<a>&#xD7FF;&#xE000;&#x10FFFF;&#1114111;</a>", "<a>&#xD7FF;&#xE000;&#x10FFFF;&#1114111;</a>"},
      {"<a b=\"&#2;v\x01\">&#31;</a>&#", "<a b=\"v\"></a>&#"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.out, WithoutForbiddenReferences(c.in)) << c.in;
    std::string in_place = c.in;
    DropForbiddenReferences(&in_place);
    EXPECT_EQ(c.out, in_place) << c.in;
  }
}

TEST(XmlText, ADeclaredWindows1251TextHasNoUnassignedByteAndNoForbiddenControl) {
  EXPECT_EQ("a?b?c\t\xC0\xFF", XmlAnsiText("a\x98" "b\x01\x98" "c\t\xC0\xFF"));
}

TEST(XmlText, TheUnassignedByteGoesToTheDatabaseAsAQuestionMark) {
  EXPECT_EQ("a?b?", ProductDatabaseText("a\x98" "b\x98"));
  // Every other byte stays, 0x97 and 0x99 beside it among them.
  std::string all;
  for (int c = 1; c < 256; ++c)
    if (c != 0x98) all += static_cast<char>(c);
  EXPECT_EQ(all, ProductDatabaseText(all));
}

}  // namespace
