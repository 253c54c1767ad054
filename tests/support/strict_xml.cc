/*
 * Checks a document by running a Python script on it in a temporary folder. The script's output
 * has one line per item, a name and a hex text separated by a tab, and becomes a list of pairs
 * that the lookups scan from the front.
 */
#include "strict_xml.h"

#include <chrono>
#include <sstream>

#include "testsupport.h"

namespace korda::test {
namespace {

std::string FromHex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

}  // namespace

std::vector<std::string> StrictXml::All(const std::string& name) const {
  std::vector<std::string> texts;
  for (const auto& item : items)
    if (item.first == name) texts.push_back(item.second);
  return texts;
}

std::string StrictXml::First(const std::string& name) const {
  for (const auto& item : items)
    if (item.first == name) return item.second;
  return std::string();
}

std::map<std::string, std::string> StrictXml::TextsBy(const std::string& element,
                                                     const std::string& attribute) const {
  std::map<std::string, std::string> texts;
  // An element's attributes follow it.
  std::string text;
  for (const auto& [name, value] : items) {
    // The text is held until the element's attributes come by. Two elements with the same
    // attribute value leave the later text in the map.
    if (name == element) text = value;
    if (name == element + "@" + attribute) texts[value] = text;
  }
  return texts;
}

StrictXml ParseStrictXml(const std::string& document) {
  StrictXml result;
  TempDir dir;
  WriteFile(dir.File("document.xml"), document);
  ProcessResult run = RunProgram("/usr/bin/python3", {KORDA_STRICT_XML_SCRIPT, dir.File("document.xml")}, dir.path(),
                                 std::chrono::seconds(60));
  // What the script printed is preferred as the error; its stderr serves only when it printed
  // nothing.
  if (run.exit_status != 0) {
    result.error = run.out.empty() ? "strict_xml.py failed: " + run.err : run.out;
    return result;
  }
  std::istringstream lines(run.out);
  std::string line;
  while (std::getline(lines, line)) {
    size_t tab = line.find('\t');
    if (tab == std::string::npos) continue;
    // Hex keeps tabs and line breaks inside a text from splitting the line: "410a" becomes "A" and
    // a newline.
    result.items.emplace_back(line.substr(0, tab), FromHex(line.substr(tab + 1)));
  }
  result.ok = true;
  return result;
}

}  // namespace korda::test
