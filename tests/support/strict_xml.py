#!/usr/bin/python3
"""Reads an XML document with expat, a conforming XML 1.0 parser, for tests.

Usage: strict_xml.py FILE
Not well-formed (a character XML forbids, also as a reference): prints
"ERROR <expat's message>" and exits 1. Otherwise one line per element,
"<local name>\t<its text, UTF-8 in hex>", and after it one line per attribute,
"<local name>@<attribute>\t<value, UTF-8 in hex>", in document order (the
text of an element is all the text inside it). The declared encoding
(windows-1251 too) is honoured; namespace prefixes are not resolved (XML 1.0
alone is checked) and are dropped from the names.
"""
import sys
import xml.parsers.expat


def local(name):
    return name.rsplit(":", 1)[-1]


def main():
    with open(sys.argv[1], "rb") as f:
        data = f.read()
    lines = []   # [name, text] per element and attribute, in order
    open_elements = []  # indexes into lines of the elements being read

    def start(name, attributes):
        open_elements.append(len(lines))
        lines.append([local(name), ""])
        for key, value in attributes.items():
            lines.append(["%s@%s" % (local(name), local(key)), value])

    def end(name):
        open_elements.pop()

    def text(data):
        for index in open_elements:
            lines[index][1] += data

    parser = xml.parsers.expat.ParserCreate()
    parser.StartElementHandler = start
    parser.EndElementHandler = end
    parser.CharacterDataHandler = text
    try:
        parser.Parse(data, True)
    except xml.parsers.expat.ExpatError as e:
        print("ERROR %s" % e)
        return 1
    for name, value in lines:
        print("%s\t%s" % (name, value.encode("utf-8").hex()))
    return 0


if __name__ == "__main__":
    sys.exit(main())
