// WebSocket version 13 opening handshake for both roles (RFC 6455 section 4):
// the client's request, the server's 101 answer, the peer's header lines,
// the accept value, and the extra header lines each side keeps.
#pragma once

#include "zem_types.h"

#define WEBSOCKET_CUSTOM_SLOTS     5
#define WEBSOCKET_CUSTOM_LEN       2048
#define WEBSOCKET_HOST_LEN         128
#define WEBSOCKET_ORIGIN_LEN       2048
#define WEBSOCKET_KEY_LEN          50
#define WEBSOCKET_GUID             "258EAFA5-E914-47DA-95CA-C5AB0DC85B11"

// Command of the extra-header calls.
#define ENUM_UTILS_WEBSOCKET_CUSTOM  1

// What the client request is built from (the client session gives it).
struct WEBSOCKET_CLIENT_REQ_INFO
{
    const char* pPath;
    const char* pHost;
    const char* pOrigin;
    const char* pProtocol;   // NULL or empty: no Sec-WebSocket-Protocol line
    u32 dwVersion;
};

class CWebsocketHandshake
{
public:
    CWebsocketHandshake();
    virtual ~CWebsocketHandshake();
    // Copies hold texts of their own.
    CWebsocketHandshake(const CWebsocketHandshake& other);
    CWebsocketHandshake& operator=(const CWebsocketHandshake& other);

    // Back to the state of a new object (the handle -1).
    void Reset();
    void SetHandle(i32 iHandle) { m_iHandle = iHandle; }

    char* GetClientInitContent(const WEBSOCKET_CLIENT_REQ_INFO* pSession, u32* pdwLen, BOOL bNewKey);
    // ppLastLine: the CR LF of the last line examined (NULL when none).
    BOOL  CompleteHandshake(const char* pRecv, u32 dwLen, BOOL bClient, const char** ppLastLine);
    char* GetServerInitContent(u32* pdwLen);
    BOOL  SetWebSocketCustomParam(u8 byCmdType, const char* pName, u32 dwNameLen, const char* pValue, u32 dwValueLen);
    BOOL  GetWebSocketCustomParam(u8 byCmdType, const char* pName, u32 dwNameLen, char* pValue, u32 dwValueLen);

    const char* GetHost() const { return m_pHost ? m_pHost : ""; }
    const char* GetOrigin() const { return m_pOrigin ? m_pOrigin : ""; }
    const char* GetAccept() const { return m_pAccept ? m_pAccept : ""; }
    const char* GetKey() const { return m_pExpectedAccept ? m_pExpectedAccept : ""; }
    const char* GetProtocol() const { return m_pProtocol ? m_pProtocol : ""; }
    // The client's request named a protocol version, and not 13.
    BOOL IsVersionRefused() const { return m_bVersionSeen && !m_bVersionOk; }

    // The accept value of a key (free with Pellum_DelArray); NULL when the key is empty.
    static char* AcceptOfKey(i32 iHandle, const char* pKey);

private:
    BOOL  CompleteClientHandshake(const char* pLine, u32 dwLen);
    BOOL  CompleteServerHandshake(const char* pLine, u32 dwLen);
    BOOL  CheckClientHandshake();
    BOOL  CheckServerHandshake();
    char* ProduceAcceptKey();
    // Sets the first slot that is free or whose line holds the name (a NULL
    // value frees it).
    BOOL  ModifyCustomReqHead(BOOL bReqHead, const char* pName, u32 dwNameLen, const char* pValue, u32 dwValueLen);
    // A peer's line of a name the role does not read itself.
    void  AddCustomReturnHead(const char* pName, u32 dwNameLen, const char* pValue, u32 dwValueLen);
    BOOL  PackCustomReqHeader(char** ppText);
    BOOL  GetCustomReturnHead(const char* pName, char* pValue, u32 dwValueLen);
    void  GetNonce(u8* pOut, u32 dwLen);
    void  FreeTexts();
    static char* string_printfv(const char* pFormat, ...) __attribute__((format(printf, 1, 2)));

    u32  m_bUpgradeWebsocket;
    u32  m_bUpgradeConnection;
    u32  m_bStatusLineOk;
    // Texts are held on the heap, each sized to its content (NULL: none):
    // the host at most WEBSOCKET_HOST_LEN characters, the keys and the
    // protocol at most WEBSOCKET_KEY_LEN; a header line is "Name: value", at
    // most WEBSOCKET_CUSTOM_LEN - 1 characters.
    char* m_pHost;
    char* m_pAccept;
    char* m_pExpectedAccept;
    char* m_pProtocol;
    char* m_pOrigin;
    char* m_pCustomReqHead[WEBSOCKET_CUSTOM_SLOTS];
    char* m_pCustomReturnHead[WEBSOCKET_CUSTOM_SLOTS];
    i32  m_iHandle;
    u32  m_bRequestLineOk;
    u32  m_bVersionOk;
    u32  m_bVersionSeen;
};
