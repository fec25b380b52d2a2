// HTTP part of the demo host: a listener on a loopback port answering
// GET / with a small page, GET /status with a JSON summary and GET /big with
// 1 MiB (HEAD alike), optionally the same over HTTPS on a second port (with
// "--http2": HTTP/2 as well, h2c and ALPN h2), and a line of counters every
// few seconds.
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "QZLanyx.h"

namespace {

std::atomic<bool> g_bStop{false};
// Requests served, counted in slots of their own cache line, one per calling thread (threads
// past the table share): the callbacks on different threads do not write one line.
const unsigned DEMO_COUNT_SLOTS = 64;
struct alignas(64) CountSlot
{
    std::atomic<unsigned> dwCount{0};
};
CountSlot g_aRequests[DEMO_COUNT_SLOTS];
std::atomic<unsigned> g_dwNextSlot{0};
thread_local CountSlot* t_pCountSlot = nullptr;
std::atomic<unsigned> g_dwStatuses{0};

void CountRequest()
{
    if (t_pCountSlot == nullptr) t_pCountSlot = &g_aRequests[g_dwNextSlot.fetch_add(1) % DEMO_COUNT_SLOTS];
    t_pCountSlot->dwCount.fetch_add(1, std::memory_order_relaxed);
}

unsigned RequestsServed()
{
    unsigned dwSum = 0;
    for (const CountSlot& c : g_aRequests) dwSum += c.dwCount.load(std::memory_order_relaxed);
    return dwSum;
}
// Sessions that sent a request and are not closed: one flag per handle (no
// lock shared by the callbacks of all connections), a set beyond the table.
const int DEMO_HANDLE_FLAGS = 65536;
std::atomic<unsigned char> g_abOpen[DEMO_HANDLE_FLAGS];
std::atomic<long> g_lOpen{0};
// Body bytes of the request being received, per handle (pieces are not kept).
std::atomic<unsigned> g_adwBody[DEMO_HANDLE_FLAGS];
std::mutex g_Lock;
std::set<int> g_Sessions;
std::chrono::steady_clock::time_point g_tStart;

void OnSignal(int)
{
    g_bStop = true;
}

// Seconds between two counter lines.
const int DEMO_COUNTER_SECONDS = 5;
// Ports tried from 8080 when none was asked for.
const int DEMO_PORT_TRIES = 20;

long ResidentKb()
{
    std::ifstream f("/proc/self/status");
    std::string line;
    while (std::getline(f, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    }
    return -1;
}

size_t OpenSessions()
{
    size_t uOpen = (size_t)g_lOpen.load();
    std::lock_guard<std::mutex> lk(g_Lock);
    return uOpen + g_Sessions.size();
}

// Bytes of GET /big.
const unsigned DEMO_BIG_LEN = 1024 * 1024;

const std::string& BigBody()
{
    static const std::string s_strBig = [] {
        std::string s(DEMO_BIG_LEN, '\0');
        for (unsigned i = 0; i < DEMO_BIG_LEN; ++i) s[i] = (char)('a' + i % 26);
        return s;
    }();
    return s_strBig;
}

// dwStream: the HTTP/2 stream of the request (0 on HTTP/1.x).
void Answer(int iHandle, unsigned dwStream, unsigned dwCode, const char* pType, const char* pBody, size_t uBodyLen)
{
    NET_HTTPSERVER_SetParamV2(iHandle, dwStream, ENUM_HTTP_SERVER_STATUS, nullptr, 0, &dwCode, 4);
    NET_HTTPSERVER_SetParamV2(iHandle, dwStream, ENUM_HTTP_SERVER_HEADER, (void*)"Content-Type", 12, (void*)pType,
                              (unsigned)std::strlen(pType));
    NET_HTTPSERVER_SetParamV2(iHandle, dwStream, ENUM_HTTP_SERVER_CONTENT, nullptr, 0, (void*)pBody, (unsigned)uBodyLen);
    NET_HTTPSERVER_ReplyV2(iHandle, dwStream, 0);
}

void Answer(int iHandle, unsigned dwStream, unsigned dwCode, const char* pType, const std::string& strBody)
{
    Answer(iHandle, dwStream, dwCode, pType, strBody.data(), strBody.size());
}

// A page known when the demo is built: no copy per request.
template <size_t N>
void AnswerPage(int iHandle, unsigned dwStream, unsigned dwCode, const char* pType, const char (&szBody)[N])
{
    Answer(iHandle, dwStream, dwCode, pType, szBody, N - 1);
}

void SessionSeen(int iHandle)
{
    if (iHandle >= 0 && iHandle < DEMO_HANDLE_FLAGS) {
        // A read first: the flag stays set over the requests of a connection.
        if (g_abOpen[iHandle].load(std::memory_order_relaxed) == 0 && g_abOpen[iHandle].exchange(1) == 0) ++g_lOpen;
        return;
    }
    std::lock_guard<std::mutex> lk(g_Lock);
    g_Sessions.insert(iHandle);
}

void SessionClosed(int iHandle)
{
    if (iHandle >= 0 && iHandle < DEMO_HANDLE_FLAGS) {
        if (g_abOpen[iHandle].exchange(0) != 0) --g_lOpen;
        return;
    }
    std::lock_guard<std::mutex> lk(g_Lock);
    g_Sessions.erase(iHandle);
}

void OnHttp(int iHandle, NET_HTTPSERVER_CB_DATA* pData, void*)
{
    if (pData->dwStatus == HTTP_DATA_PART) {
        if (iHandle >= 0 && iHandle < DEMO_HANDLE_FLAGS) g_adwBody[iHandle] += pData->dwDataLen;
        return;
    }
    if (pData->dwStatus != HTTP_DATA_COMPLETE && pData->dwStatus != HTTP_DATA_MIME_COMPLETE) {
        // A link status: the connection is done.
        ++g_dwStatuses;
        SessionClosed(iHandle);
        NET_HTTPSERVER_Close(iHandle, 0);
        return;
    }
    CountRequest();
    SessionSeen(iHandle);
    unsigned dwStream = pData->dwStreamID;
    // The library writes the whole record (its reserved bytes aside).
    NET_HTTPSERVER_GENERAL_INFO stInfo;
    if (!NET_HTTPSERVER_GetParamV2(iHandle, dwStream, ENUM_HTTP_SERVER_GENERAL_INFO, nullptr, 0, &stInfo, sizeof(stInfo))) {
        AnswerPage(iHandle, dwStream, 400, "text/plain", "bad request\n");
        return;
    }
    const char* pUrl = stInfo.szURL;
    // HEAD is answered as GET: the library sends the head alone.
    bool bGet = stInfo.byMethod == NET_HTTPSERVER_METHOD_GET || stInfo.byMethod == NET_HTTPSERVER_METHOD_HEAD;
    if (stInfo.byMethod == NET_HTTPSERVER_METHOD_POST || stInfo.byMethod == NET_HTTPSERVER_METHOD_PUT) {
        // Uploads: the byte count of the body (pieces are not kept).
        unsigned dwBody = pData->dwDataLen;
        if (iHandle >= 0 && iHandle < DEMO_HANDLE_FLAGS) dwBody += g_adwBody[iHandle].exchange(0);
        Answer(iHandle, dwStream, 200, "text/plain", "received " + std::to_string(dwBody) + " bytes\n");
    } else if (bGet && std::strcmp(pUrl, "/") == 0) {
        AnswerPage(iHandle, dwStream, 200, "text/html",
                   "<!DOCTYPE html><html><head><title>lanyx-demo</title></head>"
                   "<body><h1>lanyx-demo</h1><p>Served by the library's HTTP server.</p>"
                   "<p><a href=\"/status\">status</a></p></body></html>\n");
    } else if (bGet && std::strcmp(pUrl, "/status") == 0) {
        size_t uOpen = OpenSessions();
        auto llUp = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - g_tStart).count();
        char szJson[256];
        std::snprintf(szJson, sizeof(szJson),
                      "{\"sessions_open\": %zu, \"current_session\": %d, \"requests\": %u, \"closed_by_status\": %u, "
                      "\"uptime_s\": %lld}\n",
                      uOpen, iHandle, RequestsServed(), g_dwStatuses.load(), (long long)llUp);
        Answer(iHandle, dwStream, 200, "application/json", szJson, std::strlen(szJson));
    } else if (bGet && std::strcmp(pUrl, "/big") == 0) {
        Answer(iHandle, dwStream, 200, "application/octet-stream", BigBody());
    } else {
        AnswerPage(iHandle, dwStream, 404, "text/plain", "not found\n");
    }
}

} // namespace

// Runs the HTTP listener: on "--http-port N" when given (N = 0 picks 8080),
// else on the first free port from 8080. "--http-seconds S" stops after S
// seconds, Ctrl-C stops at any time. "--http2" lets the listeners speak
// HTTP/2 (h2c by upgrade or prior knowledge; h2 by ALPN over TLS). Returns
// the exit code.
int DemoHttpRun(int argc, char** argv)
{
    int iPort = -1;
    int iSeconds = 0;
    int iHttpsPort = -1;
    const char* pCert = nullptr;
    const char* pKey = nullptr;
    bool bHttp2 = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--http2") == 0) bHttp2 = true;
    }
    static const unsigned char s_byAlpn[] = {2, 'h', '2', 8, 'h', 't', 't', 'p', '/', '1', '.', '1'};
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--http-port") == 0) iPort = std::atoi(argv[i + 1]);
        if (std::strcmp(argv[i], "--http-seconds") == 0) iSeconds = std::atoi(argv[i + 1]);
        if (std::strcmp(argv[i], "--https-port") == 0) iHttpsPort = std::atoi(argv[i + 1]);
        if (std::strcmp(argv[i], "--https-cert") == 0) pCert = argv[i + 1];
        if (std::strcmp(argv[i], "--https-key") == 0) pKey = argv[i + 1];
    }
    const bool bAnyPort = iPort < 0;
    if (iPort <= 0) iPort = 8080;
    NET_HTTPSERVER_LISTEN_PARAM stParam;
    std::memset(&stParam, 0, sizeof(stParam));
    std::strcpy(stParam.szListenIP, "127.0.0.1");
    stParam.fnCB = &OnHttp;
    stParam.dwHttpVersion = bHttp2 ? 1 : 0;
    g_tStart = std::chrono::steady_clock::now();
    int iListen = -1;
    for (int iTry = 0; iListen < 0 && iTry < (bAnyPort ? DEMO_PORT_TRIES : 1); ++iTry) {
        stParam.wPort = (unsigned short)(iPort + iTry);
        iListen = NET_HTTPSERVER_CreateListen(&stParam);
    }
    if (iListen < 0) {
        std::fprintf(stderr, "NET_HTTPSERVER_CreateListen failed, last error %u\n", LANYX_GetLastError());
        return 1;
    }
    iPort = stParam.wPort;
    std::printf("open http://127.0.0.1:%d/ in a browser (GET / and GET /status)%s\n", iPort,
                iSeconds > 0 ? "" : "; Ctrl-C stops");
    int iHttpsListen = -1;
    if (iHttpsPort > 0) {
        if (pCert == nullptr || pKey == nullptr) {
            std::fprintf(stderr, "--https-port needs --https-cert and --https-key\n");
            NET_HTTPSERVER_DestroyListen(iListen);
            return 1;
        }
        NET_HTTPSERVER_LISTEN_PARAM_EX stTls;
        std::memset(&stTls, 0, sizeof(stTls));
        std::strcpy(stTls.szListenIP, "127.0.0.1");
        stTls.wPort = (unsigned short)iHttpsPort;
        stTls.fnCB = &OnHttp;
        stTls.byHttps = 1;
        stTls.pUserCertificateFile = pCert;
        stTls.pUserPrivateKeyFile = pKey;
        if (bHttp2) {
            stTls.dwHttpVersion = 1;
            stTls.pAlpn = s_byAlpn;
            stTls.dwAlpnLen = sizeof(s_byAlpn);
        }
        iHttpsListen = NET_HTTPSERVER_CreateListenEx(&stTls);
        if (iHttpsListen < 0) {
            std::fprintf(stderr, "NET_HTTPSERVER_CreateListenEx (HTTPS) failed, last error %u\n", LANYX_GetLastError());
            NET_HTTPSERVER_DestroyListen(iListen);
            return 1;
        }
        std::printf("HTTPS listener on https://127.0.0.1:%d/\n", iHttpsPort);
    }
    if (iSeconds > 0) std::printf("stopping after %d s\n", iSeconds);
    std::fflush(stdout);
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    auto tEnd = g_tStart + std::chrono::seconds(iSeconds);
    auto tLine = g_tStart + std::chrono::seconds(DEMO_COUNTER_SECONDS);
    while (!g_bStop && (iSeconds <= 0 || std::chrono::steady_clock::now() < tEnd)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (std::chrono::steady_clock::now() >= tLine) {
            tLine += std::chrono::seconds(DEMO_COUNTER_SECONDS);
            std::printf("sessions open %zu, requests %u, resident %ld kB\n", OpenSessions(), RequestsServed(),
                        ResidentKb());
            std::fflush(stdout);
        }
    }
    if (iHttpsListen >= 0) NET_HTTPSERVER_DestroyListen(iHttpsListen);
    NET_HTTPSERVER_DestroyListen(iListen);
    std::printf("HTTP listener stopped, %u requests served\n", RequestsServed());
    return 0;
}
