// Serialisation speed of the geo-layer binding through memory streams, in the
// service's mode (UTF-8, tree) and the proxy's (UTF-8):
//   - reading a getGeoObjects request with 1,000 filters;
//   - writing and reading a getGeoObjects answer of 10,000 objects with 20
//     attributes each.
// Each case runs in a child process of its own, so that its peak memory is
// its own. The baseline is copying the same bytes through a memory stream.
// Not part of the test run:   build/bindings/geolayer/bench/geolayer_bench [rounds]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

#include "soapH.h"

namespace {

// SOAP_XML_TREE has the runtime write plain trees, without id and href references between shared
// objects; the proxy's mode leaves it out, so each direction is measured both ways.
constexpr soap_mode kService = SOAP_C_UTFSTRING | SOAP_XML_TREE;
constexpr soap_mode kProxy = SOAP_C_UTFSTRING;

// The string belongs to the context, so the pointer holds until that context is cleaned up and
// nobody deletes it.
std::string* Text(struct soap* soap, const std::string& value) {
  std::string* text = soap_new_std__string(soap);
  *text = value;
  return text;
}

// The whole graph lives in the given context's memory and must be written before that context is
// destroyed. It holds 10,000 x 20 = 200,000 attribute entries, each with two strings of its own.
ns1__getGeoObjectsResponse* BigAnswer(struct soap* soap) {
  auto* answer = soap_new_ns1__getGeoObjectsResponse(soap);
  answer->return_ = soap_new__ns1__getGeoObjectsResponse_return(soap);
  for (int i = 0; i < 10000; ++i) {
    ns3__geoObject* object = soap_new_ns3__geoObject(soap);
    object->id = i;
    object->layerId = 3;
    object->name = Text(soap, "\xd0\x9e\xd0\xb1\xd1\x8a\xd0\xb5\xd0\xba\xd1\x82 " + std::to_string(i));
    object->location = soap_new_ns3__geoJson(soap);
    object->location->geometry = Text(soap, "{\"type\":\"Point\",\"coordinates\":[37.61,55.75]}");
    for (int a = 0; a < 20; ++a) {
      // push_back copies the local entry; the copy's pointers stay good because the strings lie in
      // the context, not in the entry.
      _ns3__geoObject_attributes_entry entry;
      entry.key = Text(soap, "attribute" + std::to_string(a));
      entry.value = Text(soap, "\xd0\xb7\xd0\xbd\xd0\xb0\xd1\x87\xd0\xb5\xd0\xbd\xd0\xb8\xd0\xb5 " + std::to_string(a));
      object->attributes.entry.push_back(entry);
    }
    answer->return_->geoObject.push_back(object);
  }
  return answer;
}

// A context is made and freed for each call, so its cost is part of a timed round. On failure the
// error is printed and the text written so far is returned.
std::string Write(soap_mode mode, const xsd__anyType& object, const char* tag) {
  struct soap* soap = soap_new1(mode);
  std::ostringstream out;
  soap->os = &out;
  // The chain stops at the first non-zero code. The comma runs soap_serialize, which gives no
  // code, before soap_put, because the runtime must have seen the pointers before it writes them.
  if (soap_begin_send(soap) || (object.soap_serialize(soap), object.soap_put(soap, tag, "")) || soap_end_send(soap))
    fprintf(stderr, "bench: writing failed (%d)\n", soap->error);
  soap_destroy(soap);
  soap_end(soap);
  soap_free(soap);
  return out.str();
}

// Parses xml as one T and keeps only whether it worked: what the object points to is freed with
// the context before the return.
template <class T>
bool Read(soap_mode mode, const std::string& xml) {
  struct soap* soap = soap_new1(mode);
  std::istringstream in(xml);
  soap->is = &in;
  T object;
  object.soap_default(soap);
  // soap_get signals failure with a null pointer, hence the negation, while the calls around it
  // return zero for success. The null tag accepts any element name.
  bool ok = !(soap_begin_recv(soap) || !object.soap_get(soap, nullptr, nullptr) || soap_end_recv(soap));
  soap_destroy(soap);
  soap_end(soap);
  soap_free(soap);
  return ok;
}

// Filter 7, for instance, gets id 7, the name "filter7" and the values 0 and 100. The one text
// serves the readings in both modes.
std::string FilterRequest() {
  struct soap* soap = soap_new1(kProxy);
  auto* request = soap_new_ns1__getGeoObjects(soap);
  request->userId = 5;
  request->layerId = 3;
  for (int i = 0; i < 1000; ++i) {
    ns2__filter* filter = soap_new_ns2__filter(soap);
    filter->id = soap_new_LONG64(soap);
    *filter->id = i;
    filter->name = Text(soap, "filter" + std::to_string(i));
    filter->customFilter = soap_new_ns2__customFilter(soap);
    filter->customFilter->operation = soap_new_ns2__filteringOperation(soap);
    *filter->customFilter->operation = ns2__filteringOperation__RANGE;
    filter->customFilter->filterValues = soap_new__ns2__customFilter_filterValues(soap);
    for (int v = 0; v < 2; ++v) {
      ns2__filterValue* value = soap_new_ns2__filterValue(soap);
      // The value member takes a boxed type, so the number goes in as an xsd__int object and not
      // as a bare int.
      xsd__int* number = soap_new_xsd__int(soap);
      number->__item = v * 100;
      value->value = number;
      filter->customFilter->filterValues->filterValue.push_back(value);
    }
    request->filter.push_back(filter);
  }
  // The text is taken before the cleanup, which frees the request and all its filters.
  std::string xml = Write(kProxy, *request, "ns1:getGeoObjects");
  soap_destroy(soap);
  soap_end(soap);
  soap_free(soap);
  return xml;
}

std::string g_answer_text;  // written once by the parent, read by the children

enum Case { kCopyAnswer, kWriteAnswer, kReadAnswer, kCopyRequest, kReadRequest };

// Runs one case rounds times; returns the bytes per round and the time taken
// (the answer's objects are built before the clock starts).
size_t RunCase(Case which, soap_mode mode, int rounds, const std::string& request_text, double& seconds) {
  // Holds the size of one message, overwritten in each round and not summed; Measure multiplies it
  // by the rounds.
  size_t bytes = 0;
  struct soap* graph = soap_new1(mode);
  ns1__getGeoObjectsResponse* answer = which == kWriteAnswer ? BigAnswer(graph) : nullptr;
  auto start = std::chrono::steady_clock::now();
  for (int r = 0; r < rounds; ++r) {
    switch (which) {
      case kCopyAnswer:
      case kCopyRequest: {
        const std::string& text = which == kCopyAnswer ? g_answer_text : request_text;
        std::istringstream in(text);
        std::ostringstream out;
        out << in.rdbuf();
        // out.str() copies the text once more, as Write does on its return, so the baseline
        // carries that cost too.
        bytes = out.str().size();
        break;
      }
      case kWriteAnswer:
        bytes = Write(mode, *answer, "ns1:getGeoObjectsResponse").size();
        break;
      case kReadAnswer:
        if (!Read<ns1__getGeoObjectsResponse>(mode, g_answer_text)) fprintf(stderr, "bench: reading failed\n");
        bytes = g_answer_text.size();
        break;
      case kReadRequest:
        if (!Read<ns1__getGeoObjects>(mode, request_text)) fprintf(stderr, "bench: reading failed\n");
        bytes = request_text.size();
        break;
    }
  }
  // The clock stops before the cleanup, so freeing the big graph is not counted.
  seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  soap_destroy(graph);
  soap_end(graph);
  soap_free(graph);
  return bytes;
}

// Holds plain numbers only, so it can cross the pipe as raw bytes between two copies of the same
// program.
struct Result {
  double ms_per_message = 0;
  double mb_per_s = 0;
  long peak_kb = 0;
};

// The child inherits both texts through fork, runs the case and sends back its times; the parent
// adds the peak memory, which it learns when the child ends.
Result Measure(Case which, soap_mode mode, int rounds, const std::string& request_text) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return {};
  pid_t child = fork();
  if (child == 0) {
    close(pipe_fds[0]);
    double seconds = 0;
    size_t bytes = RunCase(which, mode, rounds, request_text, seconds);
    // With 3 rounds of 50,000,000 bytes in 0.6 seconds this gives 200 ms per message and 250 MB/s.
    Result result{seconds * 1000 / rounds, bytes * rounds / seconds / 1e6, 0};
    // _exit skips the flushing of stdio buffers copied from the parent, which would otherwise
    // print the parent's pending lines twice.
    if (write(pipe_fds[1], &result, sizeof result) != sizeof result) _exit(1);
    _exit(0);
  }
  // Without this the parent would itself hold the pipe open, and the read below would block
  // forever if the child died before writing.
  close(pipe_fds[1]);
  Result result;
  if (read(pipe_fds[0], &result, sizeof result) != sizeof result) fprintf(stderr, "bench: a case failed\n");
  close(pipe_fds[0]);
  int status = 0;
  rusage usage{};
  // wait4 reports the usage of this one child, where getrusage would give the largest of all
  // children so far.
  wait4(child, &status, 0, &usage);
  result.peak_kb = usage.ru_maxrss;
  return result;
}

// The factor compares times per message: 40 ms against a baseline of 8 ms prints x5.0.
void Print(const char* name, const Result& result, const Result& baseline) {
  printf("%-44s %9.2f ms/message %8.1f MB/s %8ld KB peak   x%.1f of the copy\n", name, result.ms_per_message,
         result.mb_per_s, result.peak_kb, result.ms_per_message / baseline.ms_per_message);
}

}  // namespace

int main(int argc, char** argv) {
  // atoi gives 0 for text that is no number, which the next line raises to one round.
  int rounds = argc > 1 ? std::atoi(argv[1]) : 3;
  if (rounds < 1) rounds = 1;
  {
    // The block frees the object graph before the first fork, so the children inherit only the
    // finished text.
    struct soap* soap = soap_new1(kService);
    g_answer_text = Write(kService, *BigAnswer(soap), "ns1:getGeoObjectsResponse");
    soap_destroy(soap);
    soap_end(soap);
    soap_free(soap);
  }
  const std::string request_text = FilterRequest();
  printf("answer: 10,000 objects x 20 attributes, %.1f MB; request: 1,000 filters, %.1f KB; %d rounds\n",
         g_answer_text.size() / 1e6, request_text.size() / 1e3, rounds);

  Result copy_answer = Measure(kCopyAnswer, kService, rounds, request_text);
  Print("baseline: copy the answer's bytes", copy_answer, copy_answer);
  Print("write answer, service mode", Measure(kWriteAnswer, kService, rounds, request_text),
        copy_answer);
  Print("write answer, proxy mode", Measure(kWriteAnswer, kProxy, rounds, request_text),
        copy_answer);
  Print("read answer, service mode", Measure(kReadAnswer, kService, rounds, request_text), copy_answer);
  Print("read answer, proxy mode", Measure(kReadAnswer, kProxy, rounds, request_text), copy_answer);

  // A request is far smaller than the answer, so it gets more rounds for a measurable time: 3
  // rounds become 60.
  int request_rounds = rounds * 20;
  Result copy_request = Measure(kCopyRequest, kService, request_rounds, request_text);
  Print("baseline: copy the request's bytes", copy_request, copy_request);
  Print("read request, service mode", Measure(kReadRequest, kService, request_rounds, request_text), copy_request);
  Print("read request, proxy mode", Measure(kReadRequest, kProxy, request_rounds, request_text), copy_request);
  return 0;
}
