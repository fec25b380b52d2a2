// One TFTP server: serves one file to the sender of a read request over a
// UDP server link, counts acknowledged bytes and times out on silence.
#pragma once

#include <atomic>
#include <cstddef>

#include "member_mgr_base.h"
#include "tftp/tftp_packet.h"
#include "zem_file.h"
#include "zem_types.h"

struct SERVER_LINK_MSG;

#define TFTP_LOCAL_IP_LEN   48
#define TFTP_FILE_PATH_LEN  262
#define TFTP_FILE_PATH_MAX  260   // characters, without the terminator
#define TFTP_PEER_IP_LEN    128
#define TFTP_IDLE_TICK_MAX  6     // ticks of the manager's proxy (5000 ms each)
#define TFTP_READ_AHEAD     (128 * TFTP_BLOCK_SIZE)   // file bytes read at once
#define TFTP_LINK_WAIT_MS   100   // a datagram before Start has the link's handle waits this long

// Transfer state byte.
#define TFTP_STATE_RUNNING    0
#define TFTP_STATE_TIMED_OUT  1
#define TFTP_STATE_ERROR      2

// States reported by LANYX_GetSendFileProgress.
#define TFTP_PROGRESS_DONE       1
#define TFTP_PROGRESS_SENDING    2
#define TFTP_PROGRESS_TIMED_OUT  3
#define TFTP_PROGRESS_ERROR      4

// Start record built by LANYX_StartTFTPServer.
struct LANYX_TFTP_SERVER_PARAM
{
    char szLocalIP[TFTP_LOCAL_IP_LEN];     // "" = any address
    char szFilePath[TFTP_FILE_PATH_LEN];   // zero-terminated
    u16  wPort;
};
static_assert(sizeof(LANYX_TFTP_SERVER_PARAM) == 312, "LANYX_TFTP_SERVER_PARAM");
static_assert(offsetof(LANYX_TFTP_SERVER_PARAM, wPort) == 310, "wPort");

// Percent of a transfer: 0 for an empty size, 100 once done, else the
// acknowledged share truncated, with 100 shown as 99 until the last ACK.
u32 TftpProgressPercent(u64 qwAcked, u64 qwFileSize, BOOL bDone);
// Progress state from the state byte and the done flag (error first).
u32 TftpProgressState(u32 dwStateByte, BOOL bDone);

namespace Ostrix {

class CTFTPServerSession : public CMemberBase
{
public:
    explicit CTFTPServerSession(i32 iTimerProxyID);
    ~CTFTPServerSession() override;

    BOOL Start(void* pParam) override;
    BOOL Stop() override;

    void GetProgress(u32* pdwPercent, u32* pdwState);

private:
    static BOOL TFTPLinkCallBack(void* pUserData, SERVER_LINK_MSG* pMsg);
    static u32  TimerTick(void* pUserData);

    void OnDatagram(const u8* pData, u32 dwLen, const char* pPeerIP, u16 wPeerPort);
    void OnAck(u16 wBlock);
    u32  OnTick();
    BOOL SendFirstBlock();
    BOOL SendNextBlock();
    BOOL ResendBlock();
    i32  SendPacket();
    // Up to one block from the file through the read-ahead buffer; FALSE
    // when the file cannot be read.
    BOOL ReadBlock(u8* pOut, u32* pdwRead);

    LANYX_TFTP_SERVER_PARAM m_stParam;
    i32      m_iTimerProxyID;
    // Written once the link's receive thread may already run.
    std::atomic<i32> m_iServerLink;
    ZEM_FILE m_hFile;
    BOOL     m_bRegistered;
    // Receive thread only.
    u16      m_wCurrBlock;
    char     m_szPeerIP[TFTP_PEER_IP_LEN];   // "" until the first read request
    u16      m_wPeerPort;
    u8       m_byPacket[TFTP_PACKET_MAX];
    u32      m_dwPacketLen;
    u8*      m_pReadAhead;      // TFTP_READ_AHEAD bytes
    u32      m_dwAheadPos;
    u32      m_dwAheadLen;
    // Shared with the timer tick and the progress call.
    std::atomic<u32> m_bDone;
    std::atomic<u64> m_qwFileSize;
    std::atomic<u64> m_qwAcked;
    std::atomic<u32> m_byState;
    u32              m_dwIdleTickMax;
    std::atomic<u32> m_dwIdleTicks;
};

} // namespace Ostrix
