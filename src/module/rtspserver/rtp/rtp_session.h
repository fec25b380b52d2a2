// RTP sessions: one transmitter each, the "$" framing and video renumbering.
#pragma once

#include "family_session_mgr.h"
#include "rtspserver/rtp/transmitter/transmitter.h"

namespace Ostrix {

// Ties one RTP session to one transmitter. The base class keeps the transmitter pointer and the
// start parameters and offers a virtual factory method per transport; the derived class adds
// starting, stopping, accepting and sending, plus the packet counter and conference text of its
// own.
class CRTPBaseSession : public CMemberBase
{
public:
    CRTPBaseSession();
    ~CRTPBaseSession() override;

    // Virtual, so a derived session can supply its own transmitter for a transport.
    virtual CTransmitter* NewTransmitterUdp(const RTP_SESSION_PARAM* pParam);
    virtual CTransmitter* NewTransmitterRtpOverRtsp(const RTP_SESSION_PARAM* pParam);
    virtual CTransmitter* NewTransmitterPrivateTcp(const RTP_SESSION_PARAM* pParam);
    virtual CTransmitter* NewTransmitterMcast(const RTP_SESSION_PARAM* pParam);

protected:
    CTransmitter* m_pTransmitter;
    RTP_SESSION_PARAM m_stParam;
};

class CRtpSession : public CRTPBaseSession
{
public:
    CRtpSession();
    ~CRtpSession() override = default;

    BOOL Start(void* pParams) override;
    BOOL Stop() override;

    i32  SendPacket(const char* pBuf, i32 iLength, u32 dwTimeOut);
    BOOL AcceptIfTcp();
    BOOL IsSameMCast(const char* pGroup, u16 wPort, const char* pBind);
    // Points into the session itself, so the result is good only while the session lives.
    const char* GetConference() const { return m_szConference; }
    BOOL IsHostMCast() const { return m_stParam.bHostMCast; }
    RTP_TRANS_MODE GetMode() const { return m_stParam.enumTransMode; }

    // Writes the session's counter into a video packet (payload type 96).
    void FillRtpHeader(char* pRtp, i32 iLength);

private:
    BOOL InitTransmitter(const RTP_SESSION_PARAM* pParam);

    // Sixteen bits wide like the RTP sequence field, so it wraps from 65535 to 0.
    u16  m_wSeq;
    char m_szConference[1024];
};

} // namespace Ostrix
