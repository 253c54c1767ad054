/*
 * Sends text to the caller's string or, under one mutex shared with SetOutputSink, to the
 * installed sink or standard output.
 */
#include "egts/output.h"

#include <cstdio>
#include <mutex>

namespace EGTS {
namespace {

// Built on first use, so it is ready even during static initialisation.
std::mutex& SinkLock() {
  static std::mutex lock;
  return lock;
}

OutputSink& Sink() {
  static OutputSink sink;
  return sink;
}

}  // namespace

OutputSink SetOutputSink(OutputSink sink) {
  std::lock_guard<std::mutex> guard(SinkLock());
  OutputSink previous = std::move(Sink());
  Sink() = std::move(sink);
  return previous;
}

void Emit(std::string* out, const std::string& text) {
  if (out) {
    out->append(text);
    return;
  }
  std::lock_guard<std::mutex> guard(SinkLock());
  if (Sink()) {
    Sink()(text);
  } else {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
  }
}

}  // namespace EGTS
