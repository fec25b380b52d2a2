// Keep-alive GET requests per second against nginx on loopback: the HTTP
// client's exchange beside libcurl's easy interface in the same program.
#include <curl/curl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "QZLanyx.h"
#include "bench_nginx_origin.h"

int main(int argc, char** argv)
{
    int requests = argc > 1 ? atoi(argv[1]) : 20000;
    size_t fileSize = argc > 2 ? (size_t)atol(argv[2]) : 1024;
    NginxOrigin origin;
    if (!origin.Start("/tmp/lanyx_bench_httpc_XXXXXX", fileSize, false)) return 1;
    const std::string& url = origin.url;
    int failures = 0;

    if (!LANYX_Init()) return 1;
    int h = NET_HTTPCLIENT_Create();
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
    auto RunCurl = [&](int n) {
        size_t before = curlBytes;
        for (int i = 0; i < n; ++i) {
            long code = 0;
            if (curl_easy_perform(c) != CURLE_OK || curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &code) != CURLE_OK || code != 200)
                ++failures;
        }
        return curlBytes - before;
    };
    RunLanyx(500);
    RunCurl(500);
    size_t lanyxBytes = 0, curlGot = 0;
    Phase a = MeasurePhase(RunLanyx, requests, &lanyxBytes);
    Phase b = MeasurePhase(RunCurl, requests, &curlGot);
    curl_easy_cleanup(c);
    curl_global_cleanup();
    NET_HTTPCLIENT_Destroy(h);
    LANYX_Fini();
    origin.Stop();

    bool same = lanyxBytes == (size_t)requests * fileSize && curlGot == (size_t)requests * fileSize;
    printf("keep-alive GET of %zu bytes from nginx (worker_processes auto), %d requests each\n", fileSize, requests);
    printf("%-10s %10s %10s %10s %10s\n", "client", "req/s", "cpu s", "rss KiB", "bytes");
    printf("%-10s %10.0f %10.3f %10ld %10zu\n", "QZLanyx", requests / a.seconds, a.cpu, a.rssKb, lanyxBytes);
    printf("%-10s %10.0f %10.3f %10ld %10zu\n", "libcurl", requests / b.seconds, b.cpu, b.rssKb, curlGot);
    printf("ratio QZLanyx/libcurl: %.2f\n", (requests / a.seconds) / (requests / b.seconds));
    if (failures != 0 || !same) {
        printf("FAILED: %d failed exchanges, bytes %zu / %zu\n", failures, lanyxBytes, curlGot);
        return 1;
    }
    return 0;
}
