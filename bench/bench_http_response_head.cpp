// The HTTP client's response-head reader on its 5120-byte head buffer: a head of
// about 200 bytes followed by body bytes that arrived in the same receives (the
// reader must stop at the blank line), and a head alone (Google Benchmark).
#include <benchmark/benchmark.h>

#include <string>

#include "httpclient/http_client_response.h"

namespace {

std::string Head()
{
    return "HTTP/1.1 200 OK\r\nServer: origin\r\nDate: Tue, 29 Dec 2026 22:00:00 GMT\r\nContent-Type: application/octet-stream\r\n"
           "Content-Length: 1048576\r\nConnection: keep-alive\r\nETag: \"5f-1a2b3c\"\r\nAccept-Ranges: bytes\r\n\r\n";
}

void BM_ParseHead(benchmark::State& state)
{
    std::string text = Head();
    size_t total = (size_t)state.range(0);
    if (text.size() < total) text += std::string(total - text.size(), 'b');
    HTTP_CLIENT_HEAD_INFO info;
    for (auto _ : state) {
        HttpClient_ParseHead(text.c_str(), (u32)text.size(), &info);
        benchmark::DoNotOptimize(info);
    }
    if (!info.bComplete || info.iContentLen != 1048576) state.SkipWithError("head not read");
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)text.size());
}
BENCHMARK(BM_ParseHead)->Arg(0)->Arg(5119);

}  // namespace

BENCHMARK_MAIN();
