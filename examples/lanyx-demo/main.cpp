// lanyx-demo: a small host program that loads libQZLanyx.so through its
// public header only: starts the library, prints its build version and the
// local IPv4 addresses, serves its HTTP pages on loopback until Ctrl-C (or
// --http-seconds), optionally a WebSocket echo listener beside them, writes
// its log into a folder and releases it.
//
//   lanyx-demo [--log-dir DIR] [--log-level 1-3] [--http-port PORT] [--http-seconds S] [--http2]
//              [--ws-port PORT]
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "QZLanyx.h"

namespace
{

std::vector<std::string> FilesIn(const std::string& strDir)
{
    std::vector<std::string> names;
    DIR* pDir = opendir(strDir.c_str());
    if (pDir == nullptr)
        return names;
    while (dirent* pEntry = readdir(pDir))
    {
        if (std::strcmp(pEntry->d_name, ".") != 0 && std::strcmp(pEntry->d_name, "..") != 0)
            names.push_back(pEntry->d_name);
    }
    closedir(pDir);
    return names;
}

int Usage(const char* pProg)
{
    std::fprintf(stderr, "usage: %s [--log-dir DIR] [--log-level 1-3] [--http-port PORT [--http-seconds S]\n"
                         "       [--https-port PORT --https-cert PEM --https-key PEM] [--http2]] [--ws-port PORT]\n", pProg);
    return 2;
}

} // namespace

// HTTP listener of the demo (demo_http.cpp); the exit code.
int DemoHttpRun(int argc, char** argv);
// WebSocket echo listener of the demo (demo_websocket.cpp).
int DemoWebsocketStart(int argc, char** argv);
void DemoWebsocketStop(int iListen);

int main(int argc, char** argv)
{
    std::string strLogDir = "/tmp/lanyx-demo-log-" + std::to_string(getpid()) + "/";
    uint32_t dwLogLevel = LANYX_LOG_LEVEL_INF;
    for (int i = 1; i < argc; ++i)
    {
        if (std::strcmp(argv[i], "--log-dir") == 0 && i + 1 < argc)
        {
            strLogDir = argv[++i];
            if (strLogDir.empty() || strLogDir.back() != '/')
                strLogDir += '/';
        }
        else if (std::strcmp(argv[i], "--log-level") == 0 && i + 1 < argc)
        {
            int iLevel = std::atoi(argv[++i]);
            if (iLevel < 1 || iLevel > 3)
                return Usage(argv[0]);
            dwLogLevel = (uint32_t)iLevel;
        }
        else if (std::strcmp(argv[i], "--http2") == 0)
        {
            // read by DemoHttpRun
        }
        else if ((std::strcmp(argv[i], "--http-port") == 0 || std::strcmp(argv[i], "--http-seconds") == 0
                  || std::strcmp(argv[i], "--https-port") == 0 || std::strcmp(argv[i], "--https-cert") == 0
                  || std::strcmp(argv[i], "--https-key") == 0 || std::strcmp(argv[i], "--ws-port") == 0)
                 && i + 1 < argc)
        {
            ++i;  // read by DemoHttpRun or DemoWebsocketStart
        }
        else
        {
            return Usage(argv[0]);
        }
    }

    std::printf("lanyx-demo: a host of libQZLanyx.so\n");
    if (!LANYX_Init())
    {
        std::fprintf(stderr, "LANYX_Init failed, last error %u\n", LANYX_GetLastError());
        return 1;
    }

    uint32_t dwVersion = LANYX_GetSDKBuildVersion();
    std::printf("build version   : %u.%u.%u.%u (0x%08X)\n", (dwVersion >> 24) & 0xFF, (dwVersion >> 16) & 0xFF,
                (dwVersion >> 8) & 0xFF, dwVersion & 0xFF, dwVersion);

    char szIP[LANYX_MAX_LOCAL_IP][LANYX_IP_TEXT_LEN];
    std::memset(szIP, 0, sizeof(szIP));
    uint32_t dwNum = 0, bBind = 0;
    if (LANYX_GetLocalIP(szIP, &dwNum, &bBind))
    {
        std::printf("local IPv4      : %u address(es)%s\n", dwNum, bBind ? ", links bind to the chosen one" : "");
        for (uint32_t i = 0; i < dwNum && i < LANYX_MAX_LOCAL_IP; ++i)
            std::printf("  [%u] %.16s\n", i, szIP[i]);
    }
    else
    {
        std::printf("local IPv4      : unavailable (last error %u)\n", LANYX_GetLastError());
    }

    mkdir(strLogDir.c_str(), 0755);
    bool bLogging = LANYX_SetLogToFile(dwLogLevel, strLogDir.c_str(), 0) != FALSE;
    if (bLogging)
    {
        // A line at level INF into the file just switched on (when INF is on).
        LANYX_GetSDKBuildVersion();
    }
    else
    {
        std::printf("log to file     : refused (last error %u)\n", LANYX_GetLastError());
    }

    int iRet = 0;
    int iWsListen = DemoWebsocketStart(argc, argv);
    if (iWsListen == -2)
        iRet = 1;
    else if (DemoHttpRun(argc, argv) > 0)
        iRet = 1;
    DemoWebsocketStop(iWsListen);
    if (!LANYX_Fini())
    {
        std::fprintf(stderr, "LANYX_Fini failed, last error %u\n", LANYX_GetLastError());
        iRet = 1;
    }

    if (bLogging)
    {
        std::printf("log folder      : %s\n", strLogDir.c_str());
        std::vector<std::string> files = FilesIn(strLogDir);
        if (files.empty())
            std::printf("  (no log file written)\n");
        for (const std::string& strName : files)
            std::printf("  %s%s\n", strLogDir.c_str(), strName.c_str());
    }
    return iRet;
}
