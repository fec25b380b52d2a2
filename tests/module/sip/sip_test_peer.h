// SIP tests: sipp runs started in the background and a host callback that
// records the user agent's events.
#pragma once

#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "QZLanyx.h"
#include "test_support.h"

namespace SipTest {

// One sipp run of a scenario of this folder; its exit code (0: every call
// passed) from Wait. Messages and errors go to the run's folder.
class Sipp
{
public:
    // Returns while sipp is still running. The run is limited from outside as well: after
    // iLimitSec it is told to stop and 2 seconds later killed, so a hanging scenario cannot block
    // Wait or the destructor for good.
    Sipp(const std::string& scenario, const std::string& args, int iLimitSec = 30)
    {
        m_dir = LanyxTest::MakeTempDir("sipp");
        std::string cmd = "cd " + m_dir + " && timeout -k 2 " + std::to_string(iLimitSec) + " sipp -sf " +
                          std::string(LANYX_TEST_DIR) + "/module/sip/" + scenario + " " + args +
                          " -nostdin -trace_err -trace_msg > sipp.out 2>&1";
        // The async policy starts the thread at once; without it the run might be deferred until
        // Wait. The command is captured by value because the constructor's local is gone while the
        // thread still uses it.
        m_run = std::async(std::launch::async, [cmd]() {
            int rc = std::system(cmd.c_str());
            // A run that hit the time limit reports 124 from timeout, and a shell ended by a
            // signal reports -1, so neither can be taken for a pass.
            return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
        });
    }
    // A test left early by a failed assertion never calls Wait. The destructor then waits itself,
    // since the folder may be removed only after sipp has stopped writing to it.
    ~Sipp()
    {
        if (m_run.valid())
            m_run.wait();
        LanyxTest::RemoveTree(m_dir);
    }
    // May be called only once, because get leaves the future without a result; the destructor sees
    // that through valid and does not wait again.
    int Wait() { return m_run.get(); }
    // The messages sipp sent and received.
    std::string Messages() const { return LanyxTest::RunCommand("cat " + m_dir + "/*_messages.log 2>/dev/null"); }
    // Every trace file of the run, for failure messages.
    std::string Traces() const { return LanyxTest::RunCommand("cat " + m_dir + "/*.log " + m_dir + "/sipp.out 2>/dev/null | tail -c 6000"); }

private:
    std::string      m_dir;
    std::future<int> m_run;
};

// Holds copies, not pointers into the callback's parameter, so a test can read an event long after
// the callback has returned.
struct Event
{
    int         iType;
    int         iCode;
    std::string callId;
    std::string text;
    std::string body;
    uint32_t    dwCSeq;
};

// Host callback state: every event, and the values the callback returns.
struct Host
{
    std::mutex         mu;
    std::vector<Event> events;
    int                iInviteReturn = 200;
    int                iOptionReturn = 200;
    std::string        optionReply;
    std::string        answerSdp = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\nm=audio 6000 RTP/AVP 0\r\n";
    // Run inside the callback (on the service thread) after recording.
    std::function<int(int iHandle, int iType, int iCode, NET_SIP_EVENT_PARAM*)> onEvent;

    // Static so that it fits the plain function pointer of the interface; the Host comes back
    // through the user pointer.
    static int CallBack(int iHandle, int iType, int iCode, NET_SIP_EVENT_PARAM* p, void* pUser)
    {
        auto* h = static_cast<Host*>(pUser);
        Event e{iType, iCode, p->szCallID, "", "", 0};
        // unArea holds different data for different event types, so the type has to be checked
        // before stText or stBody is read.
        if (iType == NET_SIP_EVENT_INVITE || iType == NET_SIP_EVENT_REGISTER || iType == NET_SIP_EVENT_OPTION_RECV)
            e.text = p->unArea.stText.szText;
        if (iType == NET_SIP_EVENT_OPTION_RECV)
        {
            const NET_SIP_OPTION_RECV& o = p->unArea.stText.unData.stOption;
            // Assigned by length, so a body with a NUL inside is recorded whole.
            e.body.assign(static_cast<const char*>(o.pBody), o.dwBodyLen);
            e.dwCSeq = o.dwCSeq;
        }
        if (iType == NET_SIP_EVENT_INFO || iType == NET_SIP_EVENT_OPTION_ANSWER)
        {
            const NET_SIP_BODY_INFO& b = p->unArea.stBody;
            if (b.pBody != nullptr)
                e.body.assign(static_cast<const char*>(b.pBody), b.dwBodyLen);
            e.dwCSeq = b.dwCSeq;
        }
        int iRet = 200;
        {
            // The lock ends before onEvent runs. The mutex is not recursive, so a hook that calls
            // Of or WaitFor would otherwise block itself.
            std::lock_guard<std::mutex> lock(h->mu);
            h->events.push_back(e);
            if (iType == NET_SIP_EVENT_INVITE)
            {
                iRet = h->iInviteReturn;
                // The answer of an immediate accept.
                snprintf(p->unArea.stText.unData.szSdp, sizeof(p->unArea.stText.unData.szSdp), "%s",
                         h->answerSdp.c_str());
            }
            if (iType == NET_SIP_EVENT_OPTION_RECV)
            {
                iRet = h->iOptionReturn;
                if (!h->optionReply.empty())
                {
                    // Only the pointer is handed over, so optionReply must not be changed or
                    // destroyed while the agent may still read it.
                    p->unArea.stText.unData.stOption.pReplyBody = h->optionReply.data();
                    p->unArea.stText.unData.stOption.dwReplyBodyLen = (uint32_t)h->optionReply.size();
                }
            }
        }
        // A hook's return value replaces the one chosen above, including iInviteReturn and
        // iOptionReturn.
        if (h->onEvent)
            iRet = h->onEvent(iHandle, iType, iCode, p);
        return iRet;
    }

    // Returns a copy made under the lock, since the service thread may append at the same time. A
    // negative code matches every code of the type.
    std::vector<Event> Of(int iType, int iCode = -1)
    {
        std::lock_guard<std::mutex> lock(mu);
        std::vector<Event> r;
        for (auto& e : events)
        {
            if (e.iType == iType && (iCode < 0 || e.iCode == iCode))
                r.push_back(e);
        }
        return r;
    }
    // Counts from the start of the test, not from the call: to wait for two more events after a
    // first one, n has to be 3.
    bool WaitFor(int iType, int iCode, size_t n = 1, int iMs = 15000)
    {
        return LanyxTest::WaitUntil([&]() { return Of(iType, iCode).size() >= n; }, iMs, 5);
    }
};

// Stores pHost for the callbacks, so the host must outlive the agent created from this input.
inline NET_SIP_CREATE_INPUT CreateInput(Host* pHost, const char* pIP, uint16_t wPort, uint32_t enLink = NET_SIP_LINK_UDP,
                                        const char* pUser = "bob")
{
    NET_SIP_CREATE_INPUT st;
    memset(&st, 0, sizeof(st));
    strcpy(st.szIP, pIP);
    st.wPort = wPort;
    strcpy(st.szUserName, pUser);
    st.enLinkType = enLink;
    st.fnEventCallBack = &Host::CallBack;
    st.pUserData = pHost;
    return st;
}

} // namespace SipTest
