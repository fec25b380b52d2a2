// libFuzzer target: UDTP request headers, range lists, normalisation, content
// types, reply heads and the tokenizer over arbitrary datagram bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "udtp/udtp_protocol.h"
#include "udtp/udtp_tokenizer.h"

using namespace Ostrix;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view text((const char*)data, size);
    std::string session, ranges, value;
    UdtpHeaderValue(text, UDTP_HDR_SESSION, &session);
    UdtpHeaderValue(text, UDTP_HDR_TIMEOUT, &value);
    UdtpContainsRecvAll(text);
    i32 seq = 0;
    UdtpReadSeq(text, &seq);
    u32 waitMs = UDTP_DEFAULT_WAIT_MS, waits = UDTP_DEFAULT_WAITS;
    UdtpReadTimeout(text, &waitMs, &waits);

    std::vector<RangeContent> list;
    if (UdtpHeaderValue(text, UDTP_HDR_RANGE, &ranges))
        UdtpParseRanges(ranges, seq, &list);
    UdtpParseRanges(text, seq, &list);  // the whole input as a range list
    u32 length = size >= 4 ? (u32)data[0] | (u32)data[1] << 8 | (u32)data[2] << 16 | (u32)data[3] << 24 : (u32)size;
    std::vector<RangeContent> dropped;
    UdtpNormaliseRanges(&list, length, seq, &dropped);
    for (const RangeContent& r : list) {
        if (r.dwBegin > r.dwEnd || r.dwEnd >= length)
            abort();
    }

    UdtpContentType(text);
    std::string head;
    if (UdtpSessionFits(session)) {
        if (!UdtpFormatHead(session, seq, 0, length, length, UdtpContentType(text), &head) || head.size() > UDTP_HEAD_MAX)
            abort();
    }
    UdtpTaskKey("127.0.0.1", 1, session);

    // The first byte and a comma as delimiters (a comma alone when empty).
    const char delims[2] = {size > 0 ? (char)data[0] : ',', ','};
    CTokenizer tok(text, std::string_view(delims, size > 0 ? 2 : 1));
    size_t tokens = 0;
    while (tok.NextToken() && tokens++ <= size) {
        if (tok.GetToken().empty())
            abort();
    }
    if (tokens > size + 1)
        abort();
    return 0;
}
