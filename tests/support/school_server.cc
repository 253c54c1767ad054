/*
 * Starts a Python script as an HTTP or HTTPS server for one test and reads back what it logged.
 * The two sides talk through files in a temporary folder: the scenario goes in, the request log
 * and the server's output come out, and the output also tells the port. Each log line is one JSON
 * object, which the recursive JsonReader turns into a JsonValue tree and Requests turns into a
 * SchoolRequest. The files have to exist before the process starts, and the process is stopped
 * before the folder goes.
 */
#include "school_server.h"

#include <signal.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "node112.h"

namespace korda::test {
namespace {

constexpr auto kStartLimit = std::chrono::seconds(30);

// A recursive descent reader with one cursor, i_. Each function that succeeds leaves the cursor
// just behind what it read. After a failure the position means nothing and the whole parse is
// given up; Literal is the exception, since it leaves the cursor alone on a mismatch.
class JsonReader {
 public:
  explicit JsonReader(const std::string& text) : s_(text) {}
  bool ReadAll(JsonValue* out) {
    if (!Value(out)) return false;
    Blank();
    // Anything but blanks after the value is an error, so "{} x" fails.
    return i_ == s_.size();
  }

 private:
  void Blank() {
    while (i_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[i_]))) ++i_;
  }
  // Moves the cursor only on a match, so Value can try true, false and null in turn at the same
  // place.
  bool Literal(const char* word) {
    size_t n = std::char_traits<char>::length(word);
    if (s_.compare(i_, n, word) != 0) return false;
    i_ += n;
    return true;
  }
  // Writes one code point as one to four bytes. For 0xE9 the two-byte case gives 0xC0 | 3 = 0xC3
  // and 0x80 | 0x29 = 0xA9.
  static void PutUtf8(unsigned code, std::string* out) {
    if (code < 0x80) {
      *out += static_cast<char>(code);
    } else if (code < 0x800) {
      *out += static_cast<char>(0xC0 | (code >> 6));
      *out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      *out += static_cast<char>(0xE0 | (code >> 12));
      *out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      *out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      *out += static_cast<char>(0xF0 | (code >> 18));
      *out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
      *out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      *out += static_cast<char>(0x80 | (code & 0x3F));
    }
  }
  bool Hex4(unsigned* code) {
    // Checked once here, so the loop can read four characters without a test of its own.
    if (i_ + 4 > s_.size()) return false;
    *code = 0;
    for (int k = 0; k < 4; ++k) {
      char c = s_[i_++];
      *code <<= 4;
      if (c >= '0' && c <= '9') *code |= c - '0';
      else if (c >= 'a' && c <= 'f') *code |= c - 'a' + 10;
      else if (c >= 'A' && c <= 'F') *code |= c - 'A' + 10;
      else return false;
    }
    return true;
  }
  // Appends to out, so the caller passes an empty string. The opening quote must be at the cursor,
  // and the closing one is consumed.
  bool String(std::string* out) {
    if (i_ >= s_.size() || s_[i_] != '"') return false;
    ++i_;
    while (i_ < s_.size()) {
      char c = s_[i_++];
      if (c == '"') return true;
      if (c != '\\') {
        *out += c;
        continue;
      }
      if (i_ >= s_.size()) return false;
      char e = s_[i_++];
      switch (e) {
        case 'n': *out += '\n'; break;
        case 'r': *out += '\r'; break;
        case 't': *out += '\t'; break;
        case 'b': *out += '\b'; break;
        case 'f': *out += '\f'; break;
        case 'u': {
          unsigned code;
          if (!Hex4(&code)) return false;
          if (code >= 0xD800 && code < 0xDC00 && Literal("\\u")) {
            unsigned low;
            if (!Hex4(&low)) return false;
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
          }
          PutUtf8(code, out);
          break;
        }
        // Covers the quote, the backslash and the slash, which stand for themselves.
        default: *out += e;
      }
    }
    // The text ended before the closing quote.
    return false;
  }
  // Chooses by the first character after blanks and calls itself for members and items. Expects a
  // fresh JsonValue, since it adds to the lists and text already there.
  bool Value(JsonValue* out) {
    Blank();
    if (i_ >= s_.size()) return false;
    char c = s_[i_];
    if (c == '{') {
      out->kind = JsonValue::kObject;
      ++i_;
      Blank();
      // The empty object is settled before the loop, because the loop demands a member after each
      // comma; that is why {"a":1,} fails.
      if (i_ < s_.size() && s_[i_] == '}') return ++i_, true;
      for (;;) {
        Blank();
        std::string name;
        if (!String(&name)) return false;
        Blank();
        if (i_ >= s_.size() || s_[i_++] != ':') return false;
        JsonValue member;
        if (!Value(&member)) return false;
        // Members keep their order, and a repeated name is kept too; Find then returns the first.
        out->members.emplace_back(name, member);
        Blank();
        if (i_ >= s_.size()) return false;
        if (s_[i_] == ',') { ++i_; continue; }
        if (s_[i_] == '}') return ++i_, true;
        return false;
      }
    }
    if (c == '[') {
      out->kind = JsonValue::kArray;
      ++i_;
      Blank();
      // As with objects: "[]" is taken here, and "[1,]" fails in the loop.
      if (i_ < s_.size() && s_[i_] == ']') return ++i_, true;
      for (;;) {
        JsonValue item;
        if (!Value(&item)) return false;
        out->items.push_back(item);
        Blank();
        if (i_ >= s_.size()) return false;
        if (s_[i_] == ',') { ++i_; continue; }
        if (s_[i_] == ']') return ++i_, true;
        return false;
      }
    }
    if (c == '"') {
      out->kind = JsonValue::kString;
      return String(&out->text);
    }
    if (Literal("true")) return out->kind = JsonValue::kBool, out->boolean = true, true;
    if (Literal("false")) return out->kind = JsonValue::kBool, out->boolean = false, true;
    if (Literal("null")) return out->kind = JsonValue::kNull, true;
    // Gathers the characters a number may have and leaves the value to strtod: "-1.5e2," gives
    // -150 with the cursor on the comma. When nothing is gathered, no JSON value starts here.
    size_t start = i_;
    while (i_ < s_.size() && std::strchr("+-0123456789.eE", s_[i_]) != nullptr) ++i_;
    if (start == i_) return false;
    out->kind = JsonValue::kNumber;
    out->number = std::strtod(s_.substr(start, i_ - start).c_str(), nullptr);
    return true;
  }

  // A reference, not a copy: the text must outlive the reader, as it does in ParseJson.
  const std::string& s_;
  size_t i_ = 0;
};

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

// The result points into this value and is good only while the value lives unchanged. Null also
// for a value that is not an object, as it has no members.
const JsonValue* JsonValue::Find(const std::string& name) const {
  for (const auto& member : members)
    if (member.first == name) return &member.second;
  return nullptr;
}

// Clears out first, so a value can be used again. After false it may hold the part read so far.
bool ParseJson(const std::string& text, JsonValue* out) {
  *out = JsonValue();
  return JsonReader(text).ReadAll(out);
}

std::string JsonQuote(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// An absent header and an empty one both give "" here; HasHeader tells them apart.
std::string SchoolRequest::Header(const std::string& lower_name) const {
  auto found = headers.find(lower_name);
  return found == headers.end() ? std::string() : found->second;
}

SchoolServer::SchoolServer(const SchoolServerOptions& options) : dir_(new TempDir()) {
  // Both files are written before the start, so the log can be read even before the first request.
  WriteFile(dir_->File("scenario.json"), options.scenario);
  WriteFile(dir_->File("requests.log"), "");
  std::vector<std::string> args = {KORDA_SCHOOL_SERVER_SCRIPT, "--scenario", dir_->File("scenario.json"),
                                   "--log", dir_->File("requests.log"), "--list", options.list,
                                   "--info", options.info, "--period1", options.period1,
                                   "--period2", options.period2, "--port", "0"};
  if (!options.tls_pem.empty()) {
    args.push_back("--tls");
    args.push_back(options.tls_pem);
  }
  process_.reset(new BackgroundProcess("/usr/bin/python3", args, dir_->path(), dir_->File("server.out")));
  // The inner wait has no time of its own, so each round also sees whether the process has ended,
  // and a server that fails at once does not cost the full 30 seconds.
  WaitFor([&] {
    port_ = WaitForReadyPort(dir_->File("server.out"), std::chrono::milliseconds(0));
    return port_ > 0 || !process_->Running();
  }, kStartLimit);
  // A failed start does not throw: port_ stays without a usable value, ok() is false, and the
  // server's output goes to stderr for the test log.
  if (port_ <= 0) std::fprintf(stderr, "school server did not start:\n%s", ReadFile(dir_->File("server.out")).c_str());
}

SchoolServer::~SchoolServer() {
  if (process_) process_->Stop(SIGTERM, std::chrono::seconds(5));
}

void SchoolServer::SetScenario(const std::string& json) {
  // Written beside and renamed, so the server never reads half a file.
  std::string next = dir_->File("scenario.next");
  WriteFile(next, json);
  // Both names are in one folder, so the rename replaces the old file in one step.
  std::rename(next.c_str(), dir_->File("scenario.json").c_str());
}

std::string SchoolServer::LogPath() const { return dir_->File("requests.log"); }

// Reads the whole log again on each call, so the result has every complete line since the start. A
// field missing from a line keeps its default.
std::vector<SchoolRequest> SchoolServer::Requests() const {
  std::vector<SchoolRequest> requests;
  std::istringstream lines(ReadFile(LogPath()));
  std::string line;
  while (std::getline(lines, line)) {
    JsonValue entry;
    if (!ParseJson(line, &entry)) continue;  // a line being written
    SchoolRequest request;
    if (const JsonValue* v = entry.Find("request_line")) request.request_line = v->text;
    if (const JsonValue* v = entry.Find("target")) request.target = v->text;
    if (const JsonValue* v = entry.Find("auth")) request.auth = v->text;
    if (const JsonValue* v = entry.Find("time")) request.time = v->number;
    if (const JsonValue* v = entry.Find("in_flight")) request.in_flight = static_cast<int>(v->number);
    if (const JsonValue* v = entry.Find("same_target")) request.same_target = static_cast<int>(v->number);
    if (const JsonValue* v = entry.Find("same_kind")) request.same_kind = static_cast<int>(v->number);
    if (const JsonValue* v = entry.Find("headers")) {
      for (const JsonValue& pair : v->items) {
        // Names are lower-cased for Header and HasHeader. When a header came twice, the later
        // value replaces the earlier.
        if (pair.items.size() == 2) request.headers[Lower(pair.items[0].text)] = pair.items[1].text;
      }
    }
    requests.push_back(request);
  }
  return requests;
}

bool SchoolServer::WaitForRequests(size_t count, std::chrono::milliseconds limit) const {
  // count is the total since the server started, not the number of new requests.
  return WaitFor([&] { return Requests().size() >= count; }, limit);
}

}  // namespace korda::test
