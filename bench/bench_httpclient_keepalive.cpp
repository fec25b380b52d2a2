// Keep-alive GET requests per second against nginx on loopback: the HTTP
// client's exchange beside libcurl's easy interface in the same program.
//
// Both send the same request bytes over one kept connection ("GET /f.bin
// HTTP/1.1" with Accept-Encoding: gzip and Host; libcurl's Accept field is
// removed; nginx sends the file unencoded to both) and both hand the whole body to the caller in one buffer
// (ours in the exchange's out buffer, libcurl's through a write callback that
// appends into a reused string). Every response's status, length and bytes
// are compared whole with the file, on both sides, before and while timing.
// Rounds are interleaved with the order alternating; min/median/max of the
// rate and of processor microseconds per request (this process, all threads).
#include <curl/curl.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "QZLanyx.h"
#include "bench_nginx_origin.h"

namespace {

size_t AppendBody(char* p, size_t size, size_t n, void* user)
{
    ((std::string*)user)->append(p, size * n);
    return size * n;
}

struct Stats
{
    double lo, mid, hi;
};

Stats Spread(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return Stats{v.front(), v[v.size() / 2], v.back()};
}

} // namespace

int main(int argc, char** argv)
{
    int requests = argc > 1 ? atoi(argv[1]) : 20000;
    size_t fileSize = argc > 2 ? (size_t)atol(argv[2]) : 1024;
    int rounds = argc > 3 ? atoi(argv[3]) : 3;
    // "lanyx" or "curl" runs one side only (for instruction counts); anything else runs both.
    std::string only = argc > 4 ? argv[4] : "";
    bool bLanyx = only != "curl", bCurl = only != "lanyx";
    if (requests < 1 || rounds < 1) return 2;
    NginxOrigin origin;
    if (!origin.Start("/tmp/lanyx_bench_httpc_XXXXXX", fileSize, false)) return 1;
    const std::string& url = origin.url;
    const std::string& body = origin.body;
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
    std::string curlBody;
    curlBody.reserve(fileSize + 1);
    curl_slist* fields = curl_slist_append(nullptr, "Accept:");
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, fields);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, AppendBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &curlBody);
    curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "gzip");
    auto RunCurl = [&](int n) {
        size_t bytes = 0;
        for (int i = 0; i < n; ++i) {
            curlBody.clear();
            long code = 0;
            if (curl_easy_perform(c) != CURLE_OK || curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &code) != CURLE_OK || code != 200
                || curlBody.size() != body.size() || memcmp(curlBody.data(), body.data(), body.size()) != 0)
                ++failures;
            bytes += curlBody.size();
        }
        return bytes;
    };
    // Both sides must give the file whole before anything is timed.
    int warm = requests < 500 ? requests : 500;
    if ((bLanyx && RunLanyx(warm) != warm * fileSize) || (bCurl && RunCurl(warm) != warm * fileSize) || failures != 0) {
        printf("FAILED before timing: %d failed exchanges\n", failures);
        return 1;
    }
    printf("keep-alive GET of %zu bytes from nginx (worker_processes auto), %d requests a round, %d rounds\n", fileSize, requests, rounds);
    printf("%-6s %-8s %10s %12s %10s\n", "round", "client", "req/s", "cpu us/req", "rss KiB");
    std::vector<double> rateL, rateC, cpuL, cpuC, ratio;
    bool same = true;
    for (int r = 0; r < rounds; ++r) {
        Phase a{}, b{};
        size_t gotL = 0, gotC = 0;
        for (int k = 0; k < 2; ++k) {
            bool bOurs = (k == 0) == (r % 2 == 0);
            if (bOurs && bLanyx) {
                a = MeasurePhase(RunLanyx, requests, &gotL);
                same = same && gotL == (size_t)requests * fileSize;
                rateL.push_back(requests / a.seconds);
                cpuL.push_back(a.cpu * 1e6 / requests);
                printf("%-6d %-8s %10.0f %12.1f %10ld\n", r + 1, "QZLanyx", rateL.back(), cpuL.back(), a.rssKb);
            } else if (!bOurs && bCurl) {
                b = MeasurePhase(RunCurl, requests, &gotC);
                same = same && gotC == (size_t)requests * fileSize;
                rateC.push_back(requests / b.seconds);
                cpuC.push_back(b.cpu * 1e6 / requests);
                printf("%-6d %-8s %10.0f %12.1f %10ld\n", r + 1, "libcurl", rateC.back(), cpuC.back(), b.rssKb);
            }
        }
        if (bLanyx && bCurl) ratio.push_back(rateL.back() / rateC.back());
    }
    curl_easy_cleanup(c);
    curl_slist_free_all(fields);
    curl_global_cleanup();
    NET_HTTPCLIENT_Destroy(h);
    LANYX_Fini();
    origin.Stop();

    auto Line = [](const char* pWhat, const std::vector<double>& v, const char* pFmt) {
        if (v.empty()) return;
        Stats s = Spread(v);
        printf("%-26s", pWhat);
        printf(pFmt, s.lo);
        printf(" / ");
        printf(pFmt, s.mid);
        printf(" / ");
        printf(pFmt, s.hi);
        printf("\n");
    };
    printf("min / median / max\n");
    Line("QZLanyx req/s", rateL, "%.0f");
    Line("libcurl req/s", rateC, "%.0f");
    Line("QZLanyx cpu us/req", cpuL, "%.1f");
    Line("libcurl cpu us/req", cpuC, "%.1f");
    Line("ratio QZLanyx/libcurl", ratio, "%.2f");
    if (!cpuL.empty() && !cpuC.empty()) {
        std::vector<double> cr;
        for (size_t i = 0; i < cpuL.size(); ++i) cr.push_back(cpuC[i] / cpuL[i]);
        Line("cpu ratio libcurl/QZLanyx", cr, "%.2f");
    }
    if (failures != 0 || !same) {
        printf("FAILED: %d failed exchanges\n", failures);
        return 1;
    }
    return 0;
}
