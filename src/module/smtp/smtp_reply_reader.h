// SMTP reply scanning: the final line of a (multi-line) reply and the EHLO keywords.
#pragma once

#include "zem_types.h"

// Receives the reply reader takes before it gives up on an unfinished reply.
#define SMTP_REPLY_MAX_RECEIVES  11

// TRUE when pText holds a whole reply: the first complete line (CR LF) of at
// least 5 bytes that starts with three digits and is either exactly "ddd\r\n"
// or has a space as its fourth byte. *pdwCode gets its code.
BOOL SmtpReply_FindFinalLine(const char* pText, u32 dwLen, u32* pdwCode);

// Case-insensitive keyword of an EHLO reply, never at the first byte: the byte
// before is '-', ' ' or '=', the byte after ' ', '=' or CR LF.
BOOL SmtpReply_FindKeyword(const char* pReply, u32 dwLen, const char* pKeyword);

// The SIZE value of an EHLO reply ("SIZE 1000" or "SIZE=1000" after '-' or
// ' '); FALSE without a value or with one of 16 or more characters.
BOOL SmtpReply_GetSize(const char* pReply, u32 dwLen, u32* pdwSize);
