// A Linux program's INI settings file: read so that every line of the file
// is one line to the parser, and why the file gave no settings, in one
// console line that names the file where the program looked for it. The
// codes and lines a program prints for its settings stay as they are; this
// line comes with them, so that a missing file is not taken for a
// malformed one.
#pragma once

#include <ini.h>

#include <cstddef>
#include <initializer_list>
#include <string>
#include <vector>

// The longest line inih takes whole, in bytes without its line end (199).
// inih reads a longer line in pieces and takes each piece for a line, so a
// long comment could end in a key: such a line is malformed instead.
int SettingsLineLimit();

// The most of a settings file that is read (1 MiB): far above any real
// file, and a bound for a file with no size of its own (a link to
// /dev/zero), whose reading stops there.
constexpr size_t kSettingsFileMaxBytes = size_t{1} << 20;

// A settings file as the parser is to read it: its lines, each ended by
// "\n" (CRLF and a last line without a line end are lines as a person sees
// them), so that no key of one section is ever filed under another:
// - a section header is read whole, however long its line, without the
//   blanks before it (an indented header would otherwise continue the key
//   above) and without what follows its "]" (a comment);
// - a header without its "]", or whose name alone is longer than
//   SettingsLineLimit(), ends the section above: the keys up to the next
//   header are left out (left_out() names them), as inih would file them
//   under the section above;
// - any other line longer than SettingsLineLimit() is handed over empty, so
//   that no part of it sets a key, and with it the indented lines that
//   continue its value.
class SettingsFileText {
 public:
  explicit SettingsFileText(const char* file_name);
  // False when the file gave nothing to read: missing, not opened, a
  // folder, a named pipe (FIFO: it is not opened to wait for a writer), a
  // read error, or larger than kSettingsFileMaxBytes.
  bool read() const { return read_; }
  // For ini_parse_string, or INIReader's constructor from a buffer.
  const std::string& text() const { return text_; }
  // The file's state, given what inih gave for text(): 0 sound, -1 not
  // read, -2 no memory, -3 larger than kSettingsFileMaxBytes, or the number
  // of the file's first line that is malformed or too long.
  int Result(int parse_result) const;
  int lines() const { return static_cast<int>(too_long_.size()); }
  // Whether line `line` (from 1) is longer than SettingsLineLimit() and was
  // not read for that (a section header read whole is not).
  bool TooLong(int line) const;

  // The keys under one malformed section header, not read.
  struct LeftOut {
    int header_line;         // from 1
    std::string header;      // the header as written, its comment aside (cut when long)
    bool header_too_long;    // else it has no "]"
    std::vector<int> lines;  // of the keys (and other lines that are no comments)
  };
  const std::vector<LeftOut>& left_out() const { return left_out_; }

 private:
  bool read_ = false;
  bool too_large_ = false;
  std::string text_;
  std::vector<bool> too_long_;  // of each line of the file
  // The file's line of each line inih counts in text_: a line of exactly
  // the limit leaves its "\n" for a piece of its own.
  std::vector<int> file_line_of_piece_;
  int first_long_line_ = 0;
  std::vector<LeftOut> left_out_;
};

// ini_parse for a settings file read as SettingsFileText reads it, with its
// Result: 0, -1, -2, -3, or the file's first malformed or too long line.
int ParseSettingsFile(const char* file_name, ini_handler handler, void* user);

// What is wrong with the settings file `file_name` (a name relative to the
// working folder, as the program opens it), given `parse_result`, what
// ParseSettingsFile (or SettingsFileText::Result) gave for it. One line
// (more for the sections a malformed file leaves out, joined by "\n")
// without its line end, the file's full path in it:
//   Settings file "/srv/surgard/Setup.ini" is missing (looked for in folder "/srv/surgard")
//   Settings file "..." cannot be read: Permission denied
//   Settings file "..." is a folder, not a file
//   Settings file "..." is a named pipe, not a file
//   Settings file "..." is malformed at line 7: not a section header, a key or a comment
//   Settings file "..." is malformed at line 7: it is longer than 199 characters
//   Settings file "..." is too large to read: 52428800 bytes, more than 1 MiB
//   Settings file "..." is too large to read: more than 1 MiB   (no size: /dev/zero)
//   Settings file "..." has no section [MAIN]
// A malformed file adds one line for each section it leaves out:
//   Settings file "..." leaves out the keys of section "[SENDER2" at lines 12-14: its header at line 11 has
//   no "]"
// Line numbers are those of the file. A section counts when the parser
// finds a key in it (names compare exactly, as the programs' readers do).
// "" when nothing of this is wrong.
std::string DescribeSettingsFile(const char* file_name, int parse_result,
                                 std::initializer_list<const char*> sections = {});

// The full path of `file_name` (relative to the working folder), as the
// line above names it.
std::string SettingsFilePath(const char* file_name);
