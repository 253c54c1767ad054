// Texts from outside on their way into XML documents, SOAP messages and the
// product database. XML 1.0 allows no character U+0000-U+0008, U+000B,
// U+000C, U+000E-U+001F, no surrogate (U+D800-U+DFFF), U+FFFE or U+FFFF
// and nothing beyond U+10FFFF, not even as a character reference: a
// conforming parser refuses the whole document. Such a character is
// removed (nothing takes its place); tab, LF and CR stay.
#pragma once

#include <cstdint>
#include <string>

// True for a code point that XML 1.0 does not allow (values beyond
// U+10FFFF included).
bool IsXmlForbidden(uint32_t code);

// text (UTF-8) without the characters XML 1.0 does not allow, also where
// their bytes encode a surrogate or a value beyond U+10FFFF. Bytes that do
// not form one of those characters pass as they are.
std::string XmlAllowedUtf8(const std::string& text);

// text (windows-1251) without its control bytes that XML 1.0 does not allow
// (the code page has no U+FFFE or U+FFFF).
std::string XmlAllowedAnsi(const std::string& text);

// An XML text as received, before a parser decodes it: the character
// references to characters XML 1.0 does not allow ("&#1;", "&#x1F;",
// "&#0;", "&#xFFFE;", "&#xD800;", "&#x110000;") and those control bytes
// themselves removed, so no such character comes out of the parser (a
// "&#0;" would end the decoded text there, a surrogate would be decoded
// into bytes that are no UTF-8). Other references stay for the parser.
// For a text of any encoding: other raw bytes stay.
std::string WithoutForbiddenReferences(const std::string& xml);
// The same in place, for a large text that is parsed in place.
void DropForbiddenReferences(std::string* xml);
// The same for a text in UTF-8: the raw forbidden characters beyond U+007F
// go too (as XmlAllowedUtf8 removes them).
std::string WithoutForbiddenUtf8(const std::string& xml);
void DropForbiddenUtf8(std::string* xml);

// A windows-1251 text for a document declared windows-1251: its forbidden
// control bytes removed and the byte the code page leaves unassigned (0x98)
// as "?": a conforming parser refuses a byte the declared code page lacks.
std::string XmlAnsiText(const std::string& text);

// A windows-1251 text on its way into the product database: the byte the
// code page leaves unassigned (0x98) as "?", as a character the code page
// lacks is written the other way; the database would refuse the statement.
std::string ProductDatabaseText(std::string text);
