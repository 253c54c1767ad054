// MD5 throughput on the sizes the services hash (a request field, a message
// body, a large file), with OpenSSL's MD5 beside it as a sanity bound.
//   build/frame/tests/frame_md5_bench
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <string>

#include "frame/md5.h"

static void BM_Md5(benchmark::State& state) {
  std::string data(static_cast<size_t>(state.range(0)), 'x');
  for (auto _ : state) {
    Md5 md5;
    md5.Update(data.data(), static_cast<unsigned>(data.size()));
    md5.Finalize();
    benchmark::DoNotOptimize(md5.RawDigest());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Md5)->Arg(64)->Arg(1024)->Arg(1 << 20);

static void BM_OpenSslMd5(benchmark::State& state) {
  std::string data(static_cast<size_t>(state.range(0)), 'x');
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  for (auto _ : state) {
    EVP_Digest(data.data(), data.size(), out, &length, EVP_md5(), nullptr);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_OpenSslMd5)->Arg(64)->Arg(1024)->Arg(1 << 20);

BENCHMARK_MAIN();
