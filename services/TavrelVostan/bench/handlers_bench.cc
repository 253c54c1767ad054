// getGeoObjects as a request thread runs it, in process: the handler over a
// cache of N objects (10 attributes each, documents of about 1 KB), the
// skeleton's counting and sending passes into a discarding sink, and the
// release of the answer; against the raw serialisation of the same answer
// (built once outside the measured loop, the same mode and passes, the same
// sink), round for round, medians of CPU time. Each size runs in a child
// process of its own, so that its peak memory is its own; what one request
// adds to it is the peak above the filled cache and a first answer of a few
// objects, given also per byte of the answer. The listener's 5 s pause per
// connection would hide all of this end to end.
// Not part of the test run:
//   build/services/TavrelVostan/tavrelvostan_handlers_bench [rounds [objects]]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "frame/service_hooks.h"
#include "services/TavrelVostan/answer_release.h"
#include "services/TavrelVostan/geo_object_builder.h"
#include "services/TavrelVostan/object_cache.h"
#include "services/TavrelVostan/operation_handlers.h"
#include "services/TavrelVostan/settings.h"
#include "soapH.h"
#include "soapLayerWebServiceImplSoapBindingService.h"

namespace {

constexpr soap_mode kMode = SOAP_C_UTFSTRING | SOAP_XML_TREE;
constexpr int kAttributes = 10;
constexpr int kLayers = 10;

size_t g_bytes = 0;
int Discard(struct soap*, const char*, size_t n) {
  g_bytes += n;
  return SOAP_OK;
}

void FillCache(int count) {
  snprintf(Settings.ICONSURL, sizeof Settings.ICONSURL, "http://icons.example/");
  Settings.ADDMINUTES = 180;
  for (int i = 1; i <= count; ++i) {
    DATA* record = new DATA;
    record->Id = static_cast<uint64_t>(i);
    record->LayerId = static_cast<uint64_t>(1 + i % kLayers);
    record->Name = "\xd0\x9e\xd0\xb1\xd1\x8a\xd0\xb5\xd0\xba\xd1\x82 " + std::to_string(i);
    record->LayerName = "layer";
    record->IconName = "icon.png";
    record->Longitude = 30 + (i % 1000) / 1000.0;
    record->Latitude = 59 + (i % 997) / 997.0;
    record->Visible = true;
    for (int a = 0; a < kAttributes; ++a)
      record->Items.push_back({"\xd0\x90\xd1\x82\xd1\x80\xd0\xb8\xd0\xb1\xd1\x83\xd1\x82 " + std::to_string(a),
                               a == 0 ? "Update" : "code" + std::to_string(a),
                               a == 0 ? "2019-06-17 14:08:44.123" : "value of attribute " + std::to_string(a), ""});
    record->OriginData.assign(1000, 'x');
    gobjects[record->Id] = record;
  }
  glayers = BuildLayerMap();
}

// Steps 6 and 7 of the generated getGeoObjects skeleton.
int Send(LayerWebServiceImplSoapBindingService& service, ns1__getGeoObjectsResponse& answer) {
  struct soap* soap = &service;
  soap->encodingStyle = nullptr;
  soap_serializeheader(soap);
  answer.soap_serialize(soap);
  if (soap_begin_count(soap)) return soap->error;
  if ((soap->mode & SOAP_IO_LENGTH)) {
    if (soap_envelope_begin_out(soap) || soap_putheader(soap) || soap_body_begin_out(soap) ||
        answer.soap_put(soap, "ns1:getGeoObjectsResponse", "") || soap_body_end_out(soap) ||
        soap_envelope_end_out(soap))
      return soap->error;
  }
  if (soap_end_count(soap) || soap_response(soap, SOAP_OK) || soap_envelope_begin_out(soap) ||
      soap_putheader(soap) || soap_body_begin_out(soap) || answer.soap_put(soap, "ns1:getGeoObjectsResponse", "") ||
      soap_body_end_out(soap) || soap_envelope_end_out(soap) || soap_end_send(soap))
    return soap->error;
  return SOAP_OK;
}

struct Result {
  double handler_us = 0, raw_us = 0;
  size_t bytes = 0;
  long peak_kb = 0, cache_kb = 0;
};

long PeakKb() {
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// The process's CPU time (it runs one thread): the time other processes
// take from it on a shared machine is not counted.
double CpuMicroseconds() {
  struct timespec now;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return now.tv_sec * 1e6 + now.tv_nsec / 1e3;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// One request as the thread runs it: handler, both passes, release.
void Answer(LayerWebServiceImplSoapBindingService& service, const ns1__getGeoObjects& request) {
  ns1__getGeoObjectsResponse answer;
  if (AnswerGetGeoObjects(&request, answer) != 0) fprintf(stderr, "bench: handler failed\n");
  g_bytes = 0;
  if (Send(service, answer) != SOAP_OK) fprintf(stderr, "bench: send failed (%d)\n", service.error);
  FreeGetGeoObjectsResponse(answer);
  service.destroy();
}

Result Measure(int count, int layer, int rounds) {
  FillCache(count);
  Result result;
  LayerWebServiceImplSoapBindingService service(kMode);
  service.fsend = Discard;
  // A first answer of a few objects (a school among them): the code and
  // runtime pages a process maps once, 3.5 MB here, are not what a request
  // adds.
  ns1__getGeoObjects few;
  double corners[4] = {30, 59, 30.0035, 60};
  few.bottomLeftLon = &corners[0];
  few.bottomLeftLat = &corners[1];
  few.topRightLon = &corners[2];
  few.topRightLat = &corners[3];
  Answer(service, few);
  result.cache_kb = PeakKb();
  ns1__getGeoObjects request;
  request.layerId = layer;

  // The peak of one request alone, before the baseline's answer exists.
  Answer(service, request);
  result.peak_kb = PeakKb();
  result.bytes = g_bytes;

  // The rounds alternate, so that a change of the machine's load falls on
  // both sides alike; medians.
  ns1__getGeoObjectsResponse built;
  AnswerGetGeoObjects(&request, built);
  // The baseline is a tree with every entry in place, as a plain answer has
  // them, not made while it is written.
  for (ns3__geoObject* object : built.return_->geoObject) {
    BuiltGeoObject* ready = static_cast<BuiltGeoObject*>(object);
    ready->MakeEntries(&ready->attributes.entry);
    ready->shared_entries = nullptr;
  }
  std::vector<double> handler, raw;
  for (int r = 0; r < rounds; ++r) {
    double start = CpuMicroseconds();
    Answer(service, request);
    double middle = CpuMicroseconds();
    g_bytes = 0;
    if (Send(service, built) != SOAP_OK) fprintf(stderr, "bench: send failed (%d)\n", service.error);
    service.destroy();
    double end = CpuMicroseconds();
    if (g_bytes != result.bytes) fprintf(stderr, "bench: the two answers differ in size\n");
    handler.push_back(middle - start);
    raw.push_back(end - middle);
  }
  FreeGetGeoObjectsResponse(built);
  result.handler_us = Median(handler);
  result.raw_us = Median(raw);
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  InitializeCriticalSection(&TraceLock);
  int rounds = argc > 1 ? atoi(argv[1]) : 0;
  int only = argc > 2 ? atoi(argv[2]) : 0;
  printf("getGeoObjects: handler + count + send + release, against the raw serialisation of the same answer\n");
  printf("%8s %6s %8s %14s %14s %7s %12s %10s %10s %10s\n", "objects", "layer", "rounds", "handler CPU us", "raw CPU us",
         "ratio", "bytes out", "peak KB", "cache KB", "above/out");
  for (int count : {1000, 10000, 100000}) {
    if (only && count != only) continue;
    for (int layer : {0, 5}) {
      int n = rounds > 0 ? rounds : count >= 100000 ? 7 : count >= 10000 ? 20 : 100;
      int pipe_fd[2];
      if (pipe(pipe_fd) != 0) return 1;
      pid_t child = fork();
      if (child == 0) {
        close(pipe_fd[0]);
        Result r = Measure(count, layer, n);
        if (write(pipe_fd[1], &r, sizeof r) != sizeof r) _exit(1);
        _exit(0);
      }
      close(pipe_fd[1]);
      Result r;
      bool ok = read(pipe_fd[0], &r, sizeof r) == sizeof r;
      close(pipe_fd[0]);
      waitpid(child, nullptr, 0);
      if (!ok) {
        printf("%8d %6d: the measuring child failed\n", count, layer);
        continue;
      }
      printf("%8d %6d %8d %14.0f %14.0f %7.2f %12zu %10ld %10ld %10.2f\n", count, layer, n, r.handler_us, r.raw_us,
             r.raw_us > 0 ? r.handler_us / r.raw_us : 0.0, r.bytes, r.peak_kb, r.cache_kb,
             r.bytes ? (r.peak_kb - r.cache_kb) * 1024.0 / r.bytes : 0.0);
    }
  }
  return 0;
}
