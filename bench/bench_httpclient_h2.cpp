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
#include "bench_process.h"

namespace {

size_t CountBytes(char* p, size_t size, size_t n, void* user)
{
    (void)p;
    *(size_t*)user += size * n;
    return size * n;
}

struct Phase
{
    double seconds, cpu;
    long rssKb;
};

} // namespace

int main(int argc, char** argv)
{
    int requests = argc > 1 ? atoi(argv[1]) : 2000;
    size_t fileSize = argc > 2 ? (size_t)atol(argv[2]) : 1024;
    char tmpl[] = "/tmp/lanyx_bench_h2c_XXXXXX";
    std::string dir = mkdtemp(tmpl);
    chmod(dir.c_str(), 0755);
    mkdir((dir + "/html").c_str(), 0755);
    mkdir((dir + "/tmp").c_str(), 0755);
    std::string body(fileSize, 'b');
    for (size_t i = 0; i < fileSize; ++i) body[i] = (char)('a' + i % 26);
    std::ofstream(dir + "/html/f.bin", std::ios::binary) << body;
    chmod((dir + "/html/f.bin").c_str(), 0644);
    if (std::system(("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 -keyout " + dir + "/key.pem -out " + dir +
                     "/cert.pem 2>/dev/null").c_str()) != 0)
        return 1;
    int port = FreePort();
    std::ostringstream conf;
    conf << "worker_processes auto;\npid " << dir << "/nginx.pid;\nerror_log " << dir << "/error.log;\n"
         << "events { worker_connections 1024; }\nhttp {\n  access_log off;\n  keepalive_requests 10000000;\n"
         << "  types { application/octet-stream bin; }\n  client_body_temp_path " << dir << "/tmp/b; proxy_temp_path " << dir << "/tmp/p;\n"
         << "  fastcgi_temp_path " << dir << "/tmp/f; uwsgi_temp_path " << dir << "/tmp/u; scgi_temp_path " << dir << "/tmp/s;\n"
         << "  server { listen 127.0.0.1:" << port << " ssl http2; root " << dir << "/html; ssl_certificate " << dir
         << "/cert.pem; ssl_certificate_key " << dir << "/key.pem; }\n}\n";
    std::ofstream(dir + "/nginx.conf") << conf.str();
    std::string cmd = "timeout -k 2 600 nginx -p " + dir + " -c " + dir + "/nginx.conf -g 'daemon off;' >/dev/null 2>&1 &";
    if (std::system(cmd.c_str()) != 0) return 1;
    for (int i = 0; i < 400 && !Listening(port); ++i) usleep(10000);
    std::string url = "https://127.0.0.1:" + std::to_string(port) + "/f.bin";
    int failures = 0;

    if (!LANYX_Init()) return 1;
    int h = NET_HTTPCLIENT_Create();
    unsigned v = 1;
    NET_HTTPCLIENT_SetParam(h, ENUM_HTTP_VER, nullptr, 0, &v, 4);
    auto RunLanyx = [&](int n) {
        size_t bytes = 0;
        for (int i = 0; i < n; ++i) {
            LANYX_HTTP_SHORT_EXCHANGE_EX ex;
            memset(&ex, 0, sizeof(ex));
            ex.lpReqUrl = (char*)url.c_str();
            ex.dwReqUrlLen = (unsigned)url.size();
            if (!NET_HTTPCLIENT_ShortLinkExchange(h, &ex) || ex.dwHttpStatus != 200 || ex.dwOutBufLen != fileSize
                || memcmp(ex.lpOutBuf, body.data(), fileSize) != 0)
                ++failures;
            bytes += ex.dwOutBufLen;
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
                for (int i = t; i < n; i += threads) {
                    LANYX_HTTP_SHORT_EXCHANGE_EX ex;
                    memset(&ex, 0, sizeof(ex));
                    ex.lpReqUrl = (char*)url.c_str();
                    ex.dwReqUrlLen = (unsigned)url.size();
                    if (!NET_HTTPCLIENT_ShortLinkExchange(g, &ex) || ex.dwHttpStatus != 200 || ex.dwOutBufLen != fileSize
                        || memcmp(ex.lpOutBuf, body.data(), fileSize) != 0)
                        ++threadFailures;
                    bytes += ex.dwOutBufLen;
                }
                NET_HTTPCLIENT_Destroy(g);
            });
        }
        for (auto& th : pool) th.join();
        return bytes.load();
    };
    auto Measure = [&](auto fn, size_t* pBytes) {
        double c0 = CpuSeconds(RUSAGE_SELF);
        auto t0 = std::chrono::steady_clock::now();
        *pBytes = fn(requests);
        double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        return Phase{s, CpuSeconds(RUSAGE_SELF) - c0, RssKb()};
    };
    RunLanyx(50);
    RunCurl(50);
    size_t lanyxBytes = 0, curlGot = 0, threadBytes = 0;
    Phase a = Measure(RunLanyx, &lanyxBytes);
    Phase b = Measure(RunCurl, &curlGot);
    Phase t = Measure(RunLanyxThreads, &threadBytes);
    failures += threadFailures.load();
    curl_easy_cleanup(c);
    curl_global_cleanup();
    NET_HTTPCLIENT_Destroy(h);
    LANYX_Fini();
    std::ifstream pidf(dir + "/nginx.pid");
    int pid = 0;
    pidf >> pid;
    if (pid > 0) kill(pid, SIGTERM);
    usleep(200000);
    std::system(("rm -rf " + dir).c_str());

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
