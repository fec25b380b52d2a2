// FTP control replies: where a whole (multi-line) reply ends, and the passive address of a 227 reply.
#pragma once

#include "zem_types.h"

// Longest accumulated reply the control reader keeps before it gives up.
#define FTP_REPLY_MAX_LEN  65536

// TRUE when pText starts with a whole reply: "ddd text\r\n", "ddd\r\n", or
// "ddd-" lines up to the first line that starts with the same "ddd " (or is
// "ddd\r\n"). *pdwCode gets the code, *pdwLen the reply's bytes with the last CR LF.
BOOL FtpReply_FindEnd(const char* pText, u32 dwLen, u32* pdwCode, u32* pdwLen);

// The six fields between the first "(" and the next ")" of a 227 reply, each
// a decimal number 0 to 255 (spaces around it allowed): the address text
// (at least 16 bytes) and the port. FALSE for anything else.
BOOL FtpReply_ParsePasv(const char* pReply, char* pAddr, u32 dwAddrSize, u16* pwPort);

// The folder of a 257 reply: the text between its first '"' and the next lone
// '"' ("" stands for one quote, RFC 959 appendix II). FALSE when the reply
// has no such text or it does not fit dwSize bytes with its NUL.
BOOL FtpReply_ParsePwd(const char* pReply, char* pDir, u32 dwSize);
