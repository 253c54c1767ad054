// The elements of a JSON text whose root is an array, one at a time: an
// event-server answer of many megabytes is never held as one parsed tree
// (that costs about ten times the text and an allocation per value), and a
// spool file is read in pieces, not as a whole.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

class JsonElements {
 public:
  // A text in memory, up to its first NUL byte.
  explicit JsonElements(const char* text);
  // A file from its current position, read in pieces; a NUL byte ends the
  // text as it does in memory.
  explicit JsonElements(FILE* file);
  JsonElements(const JsonElements&) = delete;
  JsonElements& operator=(const JsonElements&) = delete;

  // Whether the text, after white space, opens an array. Call first.
  bool OpensArray();

  enum class Step {
    kElement,  // *data and *size hold the next element's text (until the next call)
    kEnd,      // the array's closing bracket; what follows it is not read
    kInvalid,  // the array is not valid JSON around its elements
  };
  // Each element still has to be parsed: only the bytes between the
  // elements are checked here, and an invalid element may show up only as
  // an element that does not parse.
  Step Next(const char** data, size_t* size);

 private:
  const char* Data() const { return file_ ? buffer_.data() : text_; }
  size_t Size() const { return file_ ? buffer_.size() : length_; }
  // Makes more bytes available at the end; false at the end of the text.
  bool More();
  // The byte at i (reading on as needed), -1 past the end.
  int At(size_t i) {
    while (i >= Size())
      if (!More()) return -1;
    return static_cast<unsigned char>(Data()[i]);
  }
  void SkipSpace();
  // From an opening quote at i to just past the closing one; false at the end.
  bool SkipString(size_t* i);

  const char* text_ = nullptr;
  size_t length_ = 0;
  FILE* file_ = nullptr;
  std::string buffer_;  // files: the unread part of the text read so far
  bool ended_ = false;  // files: the end of the text was read
  size_t pos_ = 0;      // the next byte to look at
  bool first_ = true;   // no element yet
  bool closed_ = false;
};
