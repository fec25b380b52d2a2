// GET exchanges per second over HTTP/2 (TLS, ALPN h2) against nginx on loopback: the HTTP client's
// exchange on its pooled HTTP/2 connection beside libcurl's easy interface over HTTP/2 in the same program.
#include <curl/curl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "QZLanyx.h"
#include "bench_nginx_origin.h"

int main(int argc, char** argv)
{
    int requests = argc > 1 ? atoi(argv[1]) : 2000;
    size_t fileSize = argc > 2 ? (size_t)atol(argv[2]) : 1024;
    NginxOrigin origin;
    if (!origin.Start("/tmp/lanyx_bench_h2c_XXXXXX", fileSize, true)) return 1;
    const std::string& url = origin.url;
    int failures = 0;

    if (!LANYX_Init()) return 1;
    int h = NET_HTTPCLIENT_Create();
    unsigned v = 1;
    NET_HTTPCLIENT_SetParam(h, ENUM_HTTP_VER, nullptr, 0, &v, 4);
    auto RunLanyx = [&](int n) {
        size_t bytes = 0;
        for (int i = 0; i < n; ++i) {
            if (!origin.LanyxGet(h, &bytes)) ++failures;
        }
        return bytes;
    };
    curl_global_init(CURL_GLOBAL_DEFAULT);
    CURL* c = curl_easy_init();
    size_t curlBytes = 0;
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, CountBytes);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &curlBytes);
    curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "gzip");
    curl_easy_setopt(c, CURLOPT_HTTP_VERSION, (long)CURL_HTTP_VERSION_2TLS);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 0L);
    auto RunCurl = [&](int n) {
        size_t before = curlBytes;
        for (int i = 0; i < n; ++i) {
            long code = 0, version = 0;
            if (curl_easy_perform(c) != CURLE_OK || curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &code) != CURLE_OK || code != 200
                || curl_easy_getinfo(c, CURLINFO_HTTP_VERSION, &version) != CURLE_OK || version != CURL_HTTP_VERSION_2_0)
                ++failures;
        }
        return curlBytes - before;
    };
    // Several handles at once share the one pooled connection (one stream each).
    int threads = argc > 3 ? atoi(argv[3]) : 16;
    std::atomic<int> threadFailures{0};
    auto RunLanyxThreads = [&](int n) {
        std::vector<std::thread> pool;
        std::atomic<size_t> bytes{0};
        for (int t = 0; t < threads; ++t) {
            pool.emplace_back([&, t] {
                int g = NET_HTTPCLIENT_Create();
                unsigned one = 1;
                NET_HTTPCLIENT_SetParam(g, ENUM_HTTP_VER, nullptr, 0, &one, 4);
                size_t got = 0;
                for (int i = t; i < n; i += threads) {
                    if (!origin.LanyxGet(g, &got)) ++threadFailures;
                }
                bytes += got;
                NET_HTTPCLIENT_Destroy(g);
            });
        }
        for (auto& th : pool) th.join();
        return bytes.load();
    };
    RunLanyx(50);
    RunCurl(50);
    size_t lanyxBytes = 0, curlGot = 0, threadBytes = 0;
    Phase a = MeasurePhase(RunLanyx, requests, &lanyxBytes);
    Phase b = MeasurePhase(RunCurl, requests, &curlGot);
    Phase t = MeasurePhase(RunLanyxThreads, requests, &threadBytes);
    failures += threadFailures.load();
    curl_easy_cleanup(c);
    curl_global_cleanup();
    NET_HTTPCLIENT_Destroy(h);
    LANYX_Fini();
    origin.Stop();

    bool same = lanyxBytes == (size_t)requests * fileSize && curlGot == (size_t)requests * fileSize
                && threadBytes == (size_t)requests * fileSize;
    printf("HTTP/2 (TLS) GET of %zu bytes from nginx (worker_processes auto), %d requests each, one connection\n", fileSize,
           requests);
    printf("%-10s %10s %10s %10s %10s\n", "client", "req/s", "cpu s", "rss KiB", "bytes");
    printf("%-10s %10.0f %10.3f %10ld %10zu\n", "QZLanyx", requests / a.seconds, a.cpu, a.rssKb, lanyxBytes);
    printf("%-10s %10.0f %10.3f %10ld %10zu\n", "libcurl", requests / b.seconds, b.cpu, b.rssKb, curlGot);
    printf("%-10s %10.0f %10.3f %10ld %10zu  (%d threads, one handle each)\n", "QZLanyx-mt", requests / t.seconds, t.cpu, t.rssKb,
           threadBytes, threads);
    printf("ratio QZLanyx/libcurl: %.2f (one thread), %.2f (%d threads)\n", (requests / a.seconds) / (requests / b.seconds),
           (requests / t.seconds) / (requests / b.seconds), threads);
    if (failures != 0 || !same) {
        printf("FAILED: %d failed exchanges, bytes %zu / %zu\n", failures, lanyxBytes, curlGot);
        return 1;
    }
    return 0;
}
