// An nginx origin on loopback serving one file, and the measuring pieces the HTTP client benchmarks share.
#pragma once

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "QZLanyx.h"
#include "bench_process.h"

// nginx as its users run it (worker_processes auto, access log off) serving
// /f.bin of the given size, in plain HTTP/1.1 or, with bTls, "ssl http2".
struct NginxOrigin
{
    std::string dir, body, url;
    int port = 0;

    bool Start(const char* pTemplate, size_t fileSize, bool bTls)
    {
        std::string tmpl = pTemplate;
        if (mkdtemp(tmpl.data()) == nullptr)
            return false;
        dir = tmpl;
        chmod(dir.c_str(), 0755);
        mkdir((dir + "/html").c_str(), 0755);
        mkdir((dir + "/tmp").c_str(), 0755);
        body.assign(fileSize, 'b');
        for (size_t i = 0; i < fileSize; ++i) body[i] = (char)('a' + i % 26);
        std::ofstream(dir + "/html/f.bin", std::ios::binary) << body;
        chmod((dir + "/html/f.bin").c_str(), 0644);
        if (bTls && std::system(("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 -keyout " + dir +
                                 "/key.pem -out " + dir + "/cert.pem 2>/dev/null").c_str()) != 0)
            return false;
        port = FreePort();
        std::ostringstream conf;
        conf << "worker_processes auto;\npid " << dir << "/nginx.pid;\nerror_log " << dir << "/error.log;\n"
             << "events { worker_connections 1024; }\nhttp {\n  access_log off;\n  keepalive_requests 10000000;\n"
             << "  types { application/octet-stream bin; }\n  client_body_temp_path " << dir << "/tmp/b; proxy_temp_path " << dir << "/tmp/p;\n"
             << "  fastcgi_temp_path " << dir << "/tmp/f; uwsgi_temp_path " << dir << "/tmp/u; scgi_temp_path " << dir << "/tmp/s;\n";
        if (bTls)
            conf << "  server { listen 127.0.0.1:" << port << " ssl http2; root " << dir << "/html; ssl_certificate " << dir
                 << "/cert.pem; ssl_certificate_key " << dir << "/key.pem; }\n}\n";
        else
            conf << "  server { listen 127.0.0.1:" << port << "; root " << dir << "/html; }\n}\n";
        std::ofstream(dir + "/nginx.conf") << conf.str();
        std::string cmd = "timeout -k 2 600 nginx -p " + dir + " -c " + dir + "/nginx.conf -g 'daemon off;' >/dev/null 2>&1 &";
        if (std::system(cmd.c_str()) != 0)
            return false;
        for (int i = 0; i < 400 && !Listening(port); ++i) usleep(10000);
        url = std::string(bTls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port) + "/f.bin";
        return true;
    }

    void Stop()
    {
        std::ifstream pidf(dir + "/nginx.pid");
        int pid = 0;
        pidf >> pid;
        if (pid > 0) kill(pid, SIGTERM);
        usleep(200000);
        std::system(("rm -rf " + dir).c_str());
    }

    // One GET of /f.bin through the HTTP client handle; true when it gave 200 and the file's bytes.
    bool LanyxGet(int h, size_t* pBytes) const
    {
        LANYX_HTTP_SHORT_EXCHANGE_EX ex;
        memset(&ex, 0, sizeof(ex));
        ex.lpReqUrl = (char*)url.c_str();
        ex.dwReqUrlLen = (unsigned)url.size();
        bool bOk = NET_HTTPCLIENT_ShortLinkExchange(h, &ex) && ex.dwHttpStatus == 200 && ex.dwOutBufLen == body.size()
                   && memcmp(ex.lpOutBuf, body.data(), body.size()) == 0;
        *pBytes += ex.dwOutBufLen;
        return bOk;
    }
};

// libcurl write callback counting the bytes into a size_t.
inline size_t CountBytes(char* p, size_t size, size_t n, void* user)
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

// Times fn(requests) (which returns the bytes it received) with this process's processor time and resident size.
template <typename Fn>
Phase MeasurePhase(Fn fn, int requests, size_t* pBytes)
{
    double c0 = CpuSeconds(RUSAGE_SELF);
    auto t0 = std::chrono::steady_clock::now();
    *pBytes = fn(requests);
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return Phase{s, CpuSeconds(RUSAGE_SELF) - c0, RssKb()};
}
