// Server route: one pair of loopback datagram sockets per client address that
// carries a client's datagrams to its own DTLS object and the object's answers
// back to the server link.
#pragma once

#include <atomic>
#include <map>
#include <string>

#include "zem_addr.h"
#include "zem_mutex.h"
#include "zem_threadpool_flex.h"
#include "zem_types.h"

#define SERVER_ROUTE_RECV_BUF      32768
#define SERVER_ROUTE_REMOVE_DELAY  5001
#define SERVER_ROUTE_POOL_THREADS  32

namespace Ostrix {

typedef BOOL (*SERVER_DTLS_CREATE_CB)(void* pUserData, i32 iRouteOut, ZEM_ADDR_T stClient);
typedef void (*SERVER_DTLS_SEND_CB)(void* pUserData, char* pData, u32 dwLen, ZEM_ADDR_T stClient);
typedef BOOL (*SERVER_DTLS_POST_CB)(void* pUserData, ZEM_ADDR_T stClient);

struct SERVER_ROUTE_PARAM
{
    SERVER_DTLS_CREATE_CB fnServerDTLSCreate;
    SERVER_DTLS_SEND_CB   fnSendServerDTLSData;
    SERVER_DTLS_POST_CB   m_fnPostDTLSServerDataCb;
    void*                 pUserData;
};

struct ROUTE_INFO
{
    ZEM_SOCKET routeIn;
    ZEM_SOCKET routeOut;
    ZEM_ADDR_T stOutAddr;
    ZEM_ADDR_T stClient;
    u32        bValid;
    u32        dwDelTick;
};

class CServerRoute
{
public:
    CServerRoute();
    virtual ~CServerRoute();

    BOOL Start(SERVER_ROUTE_PARAM* pParam);
    BOOL Stop();
    // On the link's receive thread: forwards one client datagram into its
    // route, making the route on the client's first datagram.
    BOOL ProcessRecvedClientData(const char* pData, u32 dwLen, const ZEM_ADDR_T* pClient);
    // Marks a client's route deleted; the route thread closes it later.
    BOOL DelSingleRoute(const ZEM_ADDR_T* pClient);
    // Routes in the map, live and deleted.
    u32 GetRouteCount();

private:
    struct DistributeItem
    {
        CServerRoute* pRoute;
        char*         pBuf;
        u32           dwLen;
        ZEM_ADDR_T    stClient;
    };

    static std::string MakeKey(const ZEM_ADDR_T* pClient);
    BOOL MakeRoute(const std::string& strKey, ROUTE_INFO* pRoute, const ZEM_ADDR_T* pClient);
    static u32 RouteThread(void* pParam);
    void RouteLoop();
    // Reads every datagram waiting on one routeIn; TRUE when any came.
    BOOL DrainRoute(ZEM_SOCKET sRouteIn, const ZEM_ADDR_T* pClient);
    static void* DistributeThreadPoolProcess(void* pParam);
    void DistributeThreadPoolProcessLocal(DistributeItem* pItem);
    void CloseRouteSockets(ROUTE_INFO* pRoute);

    std::map<std::string, ROUTE_INFO> m_mapRoute;
    ZEM_MUTEX_T          m_lock;
    BOOL                 m_bInitLock;
    SERVER_ROUTE_PARAM   m_stParam;
    ZEM_HANDLE           m_hRouteThread;
    ZEM_THREADPOOLFLEX_T m_hDistributePool;
    std::atomic<u32>     m_bExit;
    std::atomic<u32>     m_dwPending;
};

} // namespace Ostrix
