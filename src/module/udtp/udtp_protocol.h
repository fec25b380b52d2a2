// UDTP wire format: request headers, range lists and their normalisation,
// task keys, content types and the reply head.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "QZLanyx.h"
#include "zem_types.h"

#define UDTP_LINE_END        "\r\n"
#define UDTP_HDR_SESSION     "Session: "
#define UDTP_HDR_CSEQ        "CSeq: "
#define UDTP_HDR_RANGE       "Range: bytes="
#define UDTP_HDR_TIMEOUT     "Timeout: "
#define UDTP_SENT_ALL        "Sent-All: yes\r\n"
#define UDTP_RECV_ALL        "Recv-All: yes"

// Content bytes of one reply datagram, and the block read at a time.
#define UDTP_DATAGRAM_CONTENT  1000
#define UDTP_BLOCK_SIZE        2000000
// Longest reply head the formatter accepts (characters).
#define UDTP_HEAD_MAX          1023
// Defaults of the "Timeout: " setting.
#define UDTP_DEFAULT_WAIT_MS   3000
#define UDTP_DEFAULT_WAITS     30
// Largest wait and number of waits a request may ask for; larger values are
// cut to these.
#define UDTP_WAIT_MS_MAX       NET_UDTP_WAIT_MS_MAX
#define UDTP_WAITS_MAX         NET_UDTP_WAITS_MAX

namespace Ostrix {

// One requested range: its request's sequence, first and last byte.
struct RangeContent
{
    i32         iSeq;
    u32         dwBegin;
    u32         dwEnd;
    std::string strContent;
};

// The value of a header: the text after its first occurrence up to the first
// CR or LF; FALSE when the header is missing or has no line end behind it.
BOOL UdtpHeaderValue(std::string_view text, std::string_view name, std::string* pValue);
// "CSeq: " as a number; FALSE when absent or not a number.
BOOL UdtpReadSeq(std::string_view text, i32* piSeq);
// "Timeout: " read as "%d*%d"; the outputs change only for values read, and
// are cut to UDTP_WAIT_MS_MAX and UDTP_WAITS_MAX.
void UdtpReadTimeout(std::string_view text, u32* pdwWaitMs, u32* pdwWaits);
BOOL UdtpContainsRecvAll(std::string_view text);
// Adds the ranges of a "Range: bytes=" value with sequence iSeq, each unless
// an equal range is present. Tokens without a first byte are skipped.
void UdtpParseRanges(std::string_view value, i32 iSeq, std::vector<RangeContent>* pRanges);
// Fits a range to a content of dwLength bytes; FALSE when it must be dropped.
BOOL UdtpNormaliseRange(RangeContent* pRange, u32 dwLength);
// Normalises every range, moving the dropped ones to *pDropped; with no range
// at all (and a content) one range 0..L-1 with iSeq is served.
void UdtpNormaliseRanges(std::vector<RangeContent>* pRanges, u32 dwLength, i32 iSeq, std::vector<RangeContent>* pDropped);
// Peer address text, ":", port, ":", session.
std::string UdtpTaskKey(const std::string& strPeerIP, u32 dwPeerPort, const std::string& strSession);
// Content-Type by the suffix from the first '.' of the content text.
const char* UdtpContentType(std::string_view content);
// The reply head (without the end-of-sending line and the empty line); FALSE
// when it would be longer than UDTP_HEAD_MAX.
BOOL UdtpFormatHead(const std::string& strSession, i32 iSeq, u32 dwFirst, u32 dwLast, u32 dwLength,
                    const char* pContentType, std::string* pHead);
// TRUE when every reply head of this session value fits UDTP_HEAD_MAX.
BOOL UdtpSessionFits(const std::string& strSession);

} // namespace Ostrix
