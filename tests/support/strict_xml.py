#!/usr/bin/python3
"""Reads an XML document with expat, a conforming XML 1.0 parser, for tests.

Usage: strict_xml.py FILE
Not well-formed (a character XML forbids, also as a reference): prints
"ERROR <expat's message>" and exits 1. Otherwise one line per element,
"<local name>\t<its text, UTF-8 in hex>", and after it one line per attribute,
"<local name>@<attribute>\t<value, UTF-8 in hex>", in document order. The
declared encoding (windows-1251 too) is honoured.
"""
import sys
import xml.etree.ElementTree as ET


def local(name):
    return name.rsplit("}", 1)[-1]


def main():
    with open(sys.argv[1], "rb") as f:
        data = f.read()
    try:
        root = ET.fromstring(data)
    except ET.ParseError as e:
        print("ERROR %s" % e)
        return 1
    for element in root.iter():
        name = local(element.tag)
        print("%s\t%s" % (name, "".join(element.itertext()).encode("utf-8").hex()))
        for key, value in element.attrib.items():
            print("%s@%s\t%s" % (name, local(key), value.encode("utf-8").hex()))
    return 0


if __name__ == "__main__":
    sys.exit(main())
