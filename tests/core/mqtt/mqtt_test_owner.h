// Test owner of broker sessions: records every message, checks logins,
// sets session keys, relays PUBLISH to the sessions whose client id starts
// with "sub", and may close a session from inside its callback.
#pragma once

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "base/global/core_global_ctrl.h"
#include "mqtt/mqtt_frame_queue.h"
#include "mqtt/mqtt_mgr.h"
#include "mqtt/mqtt_server_api.h"
#include "mqtt_server.h"
#include "server_link_cond.h"
#include "serverlink/server_link_api.h"
#include "test_support.h"

namespace MqttTest {

struct Event
{
    i32 iHandle;
    u32 dwType;
    u32 dwStats;
    std::string strTopic;
    std::string strData;
    std::string strClientId;
    std::string strUserName;
    u32 dwSubscribeFlag;
};

// Private first-frame exchange: answers each non-MQTT frame with 0xF0 and
// the frame's type, counts the frames it saw.
struct EchoAuthenticator : public Ostrix::CMqttAuthenticator
{
    std::atomic<u32>* pSeen;
    explicit EchoAuthenticator(std::atomic<u32>* p) : pSeen(p) {}
    BOOL ProcessFrame(Ostrix::MqttFrame* pFrame, MQTT_SETINFO_PROXY, MQTT_SEND_TO_CLIENT_PROXY fnSend,
                      void* pSession) override
    {
        (*pSeen)++;
        u8 byType = pFrame->GetMsgType();
        return fnSend(0xF0, &byType, 1, pSession) == 3;
    }
};

struct Owner
{
    std::mutex mu;
    std::vector<Event> events;
    std::map<i32, std::string> connected;   // handle -> client id
    std::string strPassword;                // required password of user "dev"
    bool bSetKey = false;
    MQTT_SESSION_KEY struKey{};
    std::string strCloseOn;                 // a PUBLISH with this payload closes its session
    bool bCloseOnError = false;
    std::atomic<i32> iLinkHandle{-1};       // set: sends go through this type-24 link
    std::atomic<u32> dwCloseResults{0};
    bool bInstallAuth = false;
    std::atomic<u32> dwAuthFrames{0};

    // Sessions that outlive their listener still call back: they go first.
    ~Owner()
    {
        Interim_MqttServerCloseAll();
        LanyxTest::WaitUntil([] { return Ostrix::GetMqttServerMgr()->GetPendingRelease() == 0; });
    }

    static BOOL ListenCb(i32 h, MQTT_SERVER_MSG* m, void* u)
    {
        return ((Owner*)u)->On(h, m->dwMsgType, m->dwStats, m->pData, m->dwDataLen, m->szTopic, m->szClientId,
                               m->szUserName, m->dwSubscribeFlag, m->fnSetInfoProxy, m->pSession);
    }

    static BOOL LinkCb(void* u, SERVER_LINK_MSG* m)
    {
        return ((Owner*)u)->On(m->iAcceptHandle, m->byMqttMsgType, m->dwStats, m->pData, m->dwDataLen, m->szTopic,
                               m->szClientId, m->szUserName, m->dwSubscribeFlag,
                               (MQTT_SETINFO_PROXY)m->fnSetInfoProxy, m->pSession);
    }

    i32 Send(i32 h, const std::string& body)
    {
        if (iLinkHandle.load() < 0)
        {
            return Interim_MqttServerSend(h, 3, (void*)body.data(), (i32)body.size(), 0);
        }
        SERVER_LINK_SEND_PARAM s{};
        s.iAcceptHandle = h;
        s.byMsgType = 3;
        s.pData = (char*)body.data();
        s.dwDataLen = (u32)body.size();
        return Interim_ServerLinkSendData(iLinkHandle.load(), &s);
    }

    static std::string PublishBody(const std::string& topic, const std::string& payload)
    {
        std::string b;
        b.push_back((char)(topic.size() >> 8));
        b.push_back((char)(topic.size() & 0xFF));
        return b + topic + payload;
    }

    BOOL On(i32 h, u32 type, u32 stats, const void* pData, u32 len, const char* topic, const char* cid,
            const char* user, u32 subFlag, MQTT_SETINFO_PROXY fnProxy, void* pSession)
    {
        Event e{h, type, stats, topic, std::string(), cid, user, subFlag};
        if (pData != nullptr && type != MSG_CONNECT && type != MSG_PRIVATE_INIT_AUTH_CONTEXT)
        {
            e.strData.assign((const char*)pData, len);
        }
        BOOL bRet = TRUE;
        if (type == MSG_PRIVATE_INIT_AUTH_CONTEXT && bInstallAuth && fnProxy != nullptr)
        {
            fnProxy(MQTT_CMD_SETINFO_AUTHENTICATOR, new EchoAuthenticator(&dwAuthFrames), 0, pSession);
        }
        if (type == MSG_PRIVATE_SESSION_KEY_SEARCH && bSetKey && fnProxy != nullptr)
        {
            fnProxy(MQTT_CMD_SETINFO_SESSIONKEY, &struKey, (i32)sizeof(struKey), pSession);
        }
        if (type == MSG_CONNECT && pData != nullptr)
        {
            const MQTT_CONNECT_INFO* pInfo = (const MQTT_CONNECT_INFO*)pData;
            std::string u = pInfo->pUserName ? std::string((const char*)pInfo->pUserName, pInfo->wUserNameLen) : "";
            std::string p = pInfo->pPassword ? std::string((const char*)pInfo->pPassword, pInfo->wPasswordLen) : "";
            e.strData = std::string((const char*)pInfo->pClientId, pInfo->wClientIdLen) + "|" + u + "|" + p;
            if (!strPassword.empty() && u == "dev" && p != strPassword)
            {
                bRet = FALSE;
            }
        }
        std::vector<i32> targets;
        {
            std::lock_guard<std::mutex> g(mu);
            events.push_back(e);
            if (type == MSG_CONNECT && bRet)
            {
                connected[h] = cid;
            }
            if (type == MSG_PRIVATE_ERROR)
            {
                connected.erase(h);
            }
            if (type == MSG_PUBLISH)
            {
                for (auto& kv : connected)
                {
                    if (kv.first != h && kv.second.rfind("sub", 0) == 0)
                    {
                        targets.push_back(kv.first);
                    }
                }
            }
        }
        if (type == MSG_PUBLISH)
        {
            std::string body = PublishBody(std::string("r/") + topic, e.strData);
            for (i32 t : targets)
            {
                Send(t, body);
            }
        }
        if ((type == MSG_PUBLISH && !strCloseOn.empty() && e.strData == strCloseOn) ||
            (type == MSG_PRIVATE_ERROR && bCloseOnError))
        {
            if (Interim_MqttServerClose(h))
            {
                dwCloseResults++;
            }
        }
        return bRet;
    }

    size_t Count(u32 type, const std::string& data = std::string("\x01"))
    {
        std::lock_guard<std::mutex> g(mu);
        size_t n = 0;
        for (auto& e : events)
        {
            n += e.dwType == type && (data == "\x01" || e.strData == data);
        }
        return n;
    }

    std::vector<Event> Of(u32 type)
    {
        std::lock_guard<std::mutex> g(mu);
        std::vector<Event> v;
        for (auto& e : events)
        {
            if (e.dwType == type)
            {
                v.push_back(e);
            }
        }
        return v;
    }

    i32 HandleOf(const std::string& cid)
    {
        std::lock_guard<std::mutex> g(mu);
        for (auto& kv : connected)
        {
            if (kv.second == cid)
            {
                return kv.first;
            }
        }
        return -1;
    }

    bool WaitFor(u32 type, size_t n = 1, int iMs = 8000, const std::string& data = std::string("\x01"))
    {
        return LanyxTest::WaitUntil([&] { return Count(type, data) >= n; }, iMs);
    }
};

// A listener on a free loopback port for the owner; its port to *pwPort.
inline i32 Listen(Owner* o, u16* pwPort, u32 dwAliveTimeout = 0, u32 dwIntervalTime = 0)
{
    MQTT_LISTEN_PARAM p{};
    strcpy(p.szIP, "127.0.0.1");
    p.wPort = LanyxTest::UnusedLoopbackPort();
    p.dwAliveTimeout = dwAliveTimeout;
    p.dwIntervalTime = dwIntervalTime;
    p.fnCB = Owner::ListenCb;
    p.pUserData = o;
    *pwPort = p.wPort;
    return Interim_MqttServerCreateListen(&p);
}

// A type-24 server link for the owner on a free loopback port.
inline i32 MqttLink(Owner* o, u16* pwPort, u32 dwRecvTimeout = 0)
{
    SERVER_LINK_COND c{};
    c.pIP = (char*)"127.0.0.1";
    c.wPort = LanyxTest::UnusedLoopbackPort();
    c.byProType = ENUM_SERVER_LINK_MQTT;
    c.dwRecvTimeout = dwRecvTimeout;
    c.fnDataCallBack = Owner::LinkCb;
    c.pUserData = o;
    *pwPort = c.wPort;
    i32 h = Interim_CreateServerLink(&c);
    o->iLinkHandle = h;
    return h;
}

inline u32 Sessions()
{
    return Ostrix::GetMqttServerMgr()->GetCurrNum();
}

inline std::string RawPeer(u16 wPort, const std::string& steps, int iLimit = 40)
{
    return LanyxTest::RunPython(std::string(LANYX_TEST_DIR) + "/peers/mqtt_raw_peer.py " + std::to_string(wPort) +
                                    " " + steps,
                                iLimit);
}

inline std::string Paho(u16 wPort, const std::string& args)
{
    return LanyxTest::RunPython(std::string(LANYX_TEST_DIR) + "/peers/mqtt_paho_peer.py " + std::to_string(wPort) +
                                    " " + args,
                                20);
}

// Hex of a CONNECT: MQTT level 4, clean session, keep-alive 60, client id,
// optional user name.
inline std::string ConnectHex(const std::string& cid, const std::string& user = "", u8 byLevel = 4)
{
    std::string vh = std::string("\x00\x04MQTT", 6) + (char)byLevel + (char)(user.empty() ? 0x02 : 0x82) +
                     std::string("\x00\x3c", 2);
    std::string pl;
    pl.push_back((char)(cid.size() >> 8));
    pl.push_back((char)(cid.size() & 0xFF));
    pl += cid;
    if (!user.empty())
    {
        pl.push_back((char)(user.size() >> 8));
        pl.push_back((char)(user.size() & 0xFF));
        pl += user;
    }
    std::string body = vh + pl;
    std::string f = "\x10";
    u32 n = (u32)body.size();
    do
    {
        u8 b = n & 0x7F;
        n >>= 7;
        f.push_back((char)(n ? (b | 0x80) : b));
    } while (n);
    return LanyxTest::HexOf((f + body).data(), f.size() + body.size());
}

} // namespace MqttTest
