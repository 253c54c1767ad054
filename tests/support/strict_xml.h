// A document read by a conforming XML 1.0 parser (expat, through
// /usr/bin/python3 and strict_xml.py): what a strict peer would accept.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace korda::test {

struct StrictXml {
  bool ok = false;
  std::string error;  // the parser's message when !ok
  // In document order: (name without its prefix, all the text inside it in
  // UTF-8) of every element, each followed by ("<name>@<attribute>", value)
  // of its attributes. Prefixes are not resolved: XML 1.0 alone is checked.
  std::vector<std::pair<std::string, std::string>> items;

  // The texts of the items of that name, in order.
  std::vector<std::string> All(const std::string& name) const;
  // The first one; empty when there is none.
  std::string First(const std::string& name) const;
  // The texts of the elements of that name by the value of their attribute
  // (e.g. a document's keys by "code").
  std::map<std::string, std::string> TextsBy(const std::string& element, const std::string& attribute) const;
};

StrictXml ParseStrictXml(const std::string& document);

}  // namespace korda::test
