// HTTP text utilities and the reply builder.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "http/http_server_pack.h"
#include "common/http_text_utils.h"
#include "pellum_startup.h"

using Ostrix::CHttpServerPack;

// The returned text carries the code as well as the reason, ready for a status line. Codes without
// an entry give null.
TEST(HttpText, StatusTable)
{
    EXPECT_STREQ(GetHttpStatusText(200), "200 OK");
    EXPECT_STREQ(GetHttpStatusText(509), "509 Bandwidth Limit Exceeded");
    EXPECT_STREQ(GetHttpStatusText(416), "416 Requested Range Not Satisfiable");
    for (u32 c : {306u, 418u, 499u, 506u, 508u, 0u, 600u}) {
        EXPECT_EQ(GetHttpStatusText(c), nullptr) << c;
    }
    // Counting over 0 to 999 notices a code added or dropped even if no line above names it.
    u32 n = 0;
    for (u32 c = 0; c < 1000; ++c) n += Utils_IsValidStatusCode(c) ? 1 : 0;
    EXPECT_EQ(n, 41u);
    EXPECT_STREQ(Utils_GetHttpVersionText(0), "HTTP/1.1");
    EXPECT_EQ(Utils_GetHttpVersionText(1), nullptr);
}

// Decoding and encoding are not mirror images: a plus decodes to a space, but a space is encoded
// as %20.
TEST(HttpText, UrlCoding)
{
    char out[64];
    // The escape of the letter A stays as written, %2F becomes a slash, the plus a space, and the
    // cut-off %2 at the end is copied. The result has 8 characters, so an output size of 3 below
    // must fail.
    const char* in = "%41%2F+b%2";
    ASSERT_TRUE(UrlDecode(out, sizeof(out), in, (u32)strlen(in)));
    EXPECT_STREQ(out, "%41/ b%2");
    EXPECT_FALSE(UrlDecode(out, 3, in, (u32)strlen(in)));
    ASSERT_TRUE(Utils_UrlEncode(out, sizeof(out), "a b%+", 5));
    EXPECT_STREQ(out, "a%20b%25%2B");
    // Where char is signed this byte is negative, so it has to be handled as unsigned to give E4.
    const char hi[] = "\xE4";
    ASSERT_TRUE(Utils_UrlEncode(out, sizeof(out), hi, 1));
    EXPECT_STREQ(out, "%E4");
    // The letter and %20 would fill the 4 bytes and leave no room for the NUL. The call fails,
    // with the text cut before the escape and still terminated.
    EXPECT_FALSE(Utils_UrlEncode(out, 4, "a b", 3));
    EXPECT_STREQ(out, "a");
}

TEST(HttpText, HeadValue)
{
    // The first two length fields merely contain or begin with the name looked up. Their values
    // differ from 12, so a wrong match shows which line was taken.
    const char* head = "POST / HTTP/1.1\r\nX-Content-Length: 5\r\nContent-Lengthx: 7\r\n"
                       "Content-Length:  12\r\nContent-Type: multipart/form-data; boundary=XyZ\r\n\r\nbody: 1\r\n";
    char v[16];
    ASSERT_TRUE(Utils_GetHeadValue(head, "content-length", 0, v, sizeof(v)));
    EXPECT_STREQ(v, "12");
    // A parameter inside a field's value is found too, as here where an equals sign follows the
    // name.
    ASSERT_TRUE(Utils_GetHeadValue(head, "boundary", 0, v, sizeof(v)));
    EXPECT_STREQ(v, "XyZ");
    Pellum_SetLastError(0);
    EXPECT_FALSE(Utils_GetHeadValue(head, "body", 0, v, sizeof(v)));  // after the blank line
    EXPECT_EQ(Pellum_GetLastError(), 17u);
    // The value does not fit 8 bytes. The error 43 tells this apart from a name that was not
    // found, which gives 17.
    EXPECT_FALSE(Utils_GetHeadValue(head, "Content-Type", 0, v, 8));
    EXPECT_EQ(Pellum_GetLastError(), 43u);
    // The last error is still 43 from the call before, so the 17 below must have been set by this
    // one.
    EXPECT_FALSE(Utils_GetHeadValue(head, "", 0, v, sizeof(v)));
    EXPECT_EQ(Pellum_GetLastError(), 17u);

    char mid[8];
    EXPECT_TRUE(GetMiddleString("a[bc]d", 6, "[", "]", mid, sizeof(mid)));
    EXPECT_STREQ(mid, "bc");
    // The 9 characters between the brackets do not fit the 8-byte buffer, and the call fails
    // instead of cutting them.
    EXPECT_FALSE(GetMiddleString("a[bcdefghij]d", 13, "[", "]", mid, sizeof(mid)));
    // The pointer marks the end of the data and the length counts backwards from it. With length 1
    // just the c may be looked at, so a two-character ending cannot match.
    EXPECT_TRUE(Utils_EndsWith((const u8*)"abc" + 3, 3, "bc"));
    EXPECT_FALSE(Utils_EndsWith((const u8*)"abc" + 3, 1, "bc"));
}

// One chunked body and its expected outcome: 0 for a complete body, -3 when the text ends too
// early, -1 when it is refused. The decoded text is compared only for 0.
struct ChunkCase
{
    const char* body;
    i32 result;
    const char* decoded;
};

TEST(HttpText, ChunkedBody)
{
    // Sizes are hexadecimal and may have leading zeros: 0A is 10 bytes, 010 is 16, and 000 ends
    // the body. An extension after a semicolon is skipped.
    const ChunkCase cases[] = {
        {"5\r\nhello\r\n0\r\n\r\n", 0, "hello"},
        {"5\r\nhello", -3, ""},
        {"0A\r\n0123456789\r\n0\r\n\r\n", 0, "0123456789"},       // "0A" is a size
        {"010\r\n0123456789abcdef\r\n0\r\n\r\n", 0, "0123456789abcdef"},
        {"3;ext=1\r\nabc\r\n000\r\n\r\n", 0, "abc"},
        {"1234567890abcdef0\r\nx\r\n", -1, ""},                    // size text too long
        {"zz\r\nab\r\n", -1, ""},
    };
    for (const ChunkCase& c : cases) {
        std::string text = std::string("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n") + c.body;
        // This points at the blank line itself, as Utils_GetHttpBody expects. Utils_GetChunkedBody
        // takes the place 4 bytes further on, where the body begins.
        const char* end = strstr(text.c_str(), "\r\n\r\n");
        u8 out[64] = {0};
        u32 outLen = 99;
        i32 r = Utils_GetHttpBody(end, text.c_str(), 1 << 20, (u32)text.size(), out, sizeof(out), &outLen);
        EXPECT_EQ(r, c.result) << c.body;
        if (r == 0) {
            EXPECT_EQ(std::string((char*)out, outLen), c.decoded) << c.body;
        }
    }
    // The output size bounds the copy.
    std::string text = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n5\r\nworld\r\n0\r\n\r\n";
    // The first chunk fits, but both need 10 bytes and there are 8. The call fails with a length
    // of 0, so the first chunk is not reported as a short body.
    u8 small[8];
    u32 outLen = 0;
    EXPECT_EQ(Utils_GetChunkedBody(strstr(text.c_str(), "\r\n\r\n") + 4, text.c_str(), 1 << 20,
                                   (u32)text.size(), small, sizeof(small), &outLen), -1);
    EXPECT_EQ(Pellum_GetLastError(), 43u);
    EXPECT_EQ(outLen, 0u);
}

TEST(HttpText, ContentLengthBody)
{
    // With a length of 5, three bytes are incomplete (-3), six are an error (11), and an output of
    // 4 is too small (43). The 16-digit length exceeds 32 bits and is refused, while a reply with
    // no length field has an empty body.
    struct { const char* text; u32 outSize; i32 result; u32 error; } cases[] = {
        {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", 64, 0, 0},
        {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhel", 64, -3, 0},
        {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello!", 64, -1, 11},
        {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", 4, -1, 43},
        {"HTTP/1.1 200 OK\r\nContent-Length: 1234567890123456\r\n\r\nx", 64, -1, 11},
        {"HTTP/1.1 204 No Content\r\n\r\n", 64, 0, 0},
    };
    for (auto& c : cases) {
        u8 out[64] = {0};
        u32 outLen = 0;
        Pellum_SetLastError(0);
        const char* end = strstr(c.text, "\r\n\r\n");
        i32 r = Utils_GetBodyByContentLength(end, c.text, 1 << 20, (u32)strlen(c.text), out, c.outSize, &outLen);
        EXPECT_EQ(r, c.result) << c.text;
        // A zero in the table means that the error is not checked, not that it must be zero.
        if (c.error) {
            EXPECT_EQ(Pellum_GetLastError(), c.error) << c.text;
        }
    }
    // The 7 is neither of the expected values, so the 0 and the 1 below prove that the flag is
    // written.
    u32 headLen = 0, contentLen = 0, chunked = 7;
    ASSERT_TRUE(Utils_ParseHeadInfo("GET / HTTP/1.1\r\ncontent-length: 9\r\n\r\n", 64, &headLen, &contentLen, &chunked));
    EXPECT_EQ(contentLen, 9u);
    EXPECT_EQ(chunked, 0u);
    ASSERT_TRUE(Utils_ParseHeadInfo("GET / HTTP/1.1\r\ntransfer-encoding: chunked\r\n\r\n", 64, &headLen, &contentLen, &chunked));
    EXPECT_EQ(chunked, 1u);
    u32 partLen = 0;
    const char* mime = "--B\r\nContent-Length: 3\r\n\r\nabc--B--";
    u8* part = Utils_FindMimePart((const u8*)mime, "--B", (u32)strlen(mime), &partLen);
    ASSERT_NE(part, nullptr);
    // The part starts right after the 3-byte marker and runs through its own head and the 3 body
    // bytes that head announces. The 5-byte closing marker stays outside: 34 - 3 - 5 = 26.
    EXPECT_EQ(partLen, (u32)(strlen(mime) - 3 - 5));
}

// A part's head lies after its marker; a blank line and length field inside
// the marker do not count (the length once wrapped below zero).
TEST(HttpText, MimePartHeadAfterMarker)
{
    const char marker[] = "\r\n\r\nContent-Length: 0\r\nX";
    u32 partLen = 77;
    EXPECT_EQ(Utils_FindMimePart((const u8*)marker, marker, (u32)strlen(marker), &partLen), nullptr);
    // A failed search leaves the caller's length as it was.
    EXPECT_EQ(partLen, 77u);
    // The same marker followed by a real part head.
    std::string mime = std::string(marker) + "\r\nContent-Length: 2\r\n\r\nab";
    u8* part = Utils_FindMimePart((const u8*)mime.data(), marker, (u32)mime.size(), &partLen);
    ASSERT_EQ(part, (const u8*)mime.data() + strlen(marker));
    // The real length field announces 2, and the two bytes after the part's blank line end the
    // text, so the part is everything behind the marker: 25 bytes.
    EXPECT_EQ(partLen, (u32)(mime.size() - strlen(marker)));
}

// Length and chunk-size fields are digits only (blanks may follow them).
TEST(HttpText, NumericFieldsAreDigitsOnly)
{
    // The body sent is abcd, so an accepted value must come out as exactly 4. Blanks after the
    // number are fine, a second number after a blank is not, and neither are signs or a hex
    // prefix.
    struct { const char* value; i32 result; } lengths[] = {
        {"4WC1", -1}, {"+4", -1}, {"-0", -1}, {"0x4", -1}, {"4 ", 0}, {"4\t ", 0}, {"4 4", -1}, {"4", 0},
    };
    for (auto& c : lengths) {
        std::string text = std::string("HTTP/1.1 200 OK\r\nContent-Length: ") + c.value + "\r\n\r\nabcd";
        u8 out[16];
        u32 outLen = 0;
        Pellum_SetLastError(0);
        i32 r = Utils_GetBodyByContentLength(strstr(text.c_str(), "\r\n\r\n"), text.c_str(), 1 << 20,
                                             (u32)text.size(), out, sizeof(out), &outLen);
        EXPECT_EQ(r, c.result) << c.value;
        if (r != 0) {
            EXPECT_EQ(Pellum_GetLastError(), 11u) << c.value;
        }

        // The same value goes through the body reader, the part finder and the head parser, which
        // must agree on whether it is a number.
        std::string mime = std::string("--B\r\nContent-Length: ") + c.value + "\r\n\r\nabcd";
        u32 partLen = 0;
        EXPECT_EQ(Utils_FindMimePart((const u8*)mime.data(), "--B", (u32)mime.size(), &partLen) != nullptr,
                  c.result == 0) << c.value;

        u32 headLen = 0, contentLen = 0, chunked = 0;
        EXPECT_EQ(Utils_ParseHeadInfo(text.c_str(), (u32)text.size(), &headLen, &contentLen, &chunked) != 0,
                  c.result == 0) << c.value;
        if (c.result == 0) {
            EXPECT_EQ(contentLen, 4u) << c.value;
        }
    }
    // A blank may follow the size but not come before it. Nine f digits exceed 32 bits, and a bad
    // last size spoils the body even after a good chunk.
    const ChunkCase chunks[] = {
        {"4WC1\r\nabcd\r\n0\r\n\r\n", -1, ""},
        {"+4\r\nabcd\r\n0\r\n\r\n", -1, ""},
        {" 4\r\nabcd\r\n0\r\n\r\n", -1, ""},
        {"4 ;x\r\nabcd\r\n0\r\n\r\n", 0, "abcd"},
        {"4\r\nabcd\r\n0z\r\n\r\n", -1, ""},
        {"fffffffff\r\nab\r\n", -1, ""},
    };
    for (const ChunkCase& c : chunks) {
        std::string text = std::string("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n") + c.body;
        u8 out[16];
        u32 outLen = 0;
        i32 r = Utils_GetChunkedBody(strstr(text.c_str(), "\r\n\r\n") + 4, text.c_str(), 1 << 20,
                                     (u32)text.size(), out, sizeof(out), &outLen);
        EXPECT_EQ(r, c.result) << c.body;
        if (r == 0) {
            EXPECT_EQ(std::string((char*)out, outLen), c.decoded) << c.body;
        }
    }
}

// Packs the head alone, without the body, and copies it out. A failed pack becomes an empty
// string.
static std::string Packed(CHttpServerPack& pack)
{
    u32 len = 0;
    u8* p = pack.PackHeader(&len);
    return p ? std::string((char*)p, len) : std::string();
}

TEST(HttpPack, HeadersReplaceByExactName)
{
    CHttpServerPack pack;
    EXPECT_TRUE(pack.SetHeader("X-A", "1"));
    EXPECT_TRUE(pack.SetHeader("X-B", "2"));
    // A null value removes the header and frees its slot. The next new name takes that slot, so
    // X-C comes out ahead of the older X-B.
    EXPECT_TRUE(pack.SetHeader("X-A", nullptr));
    EXPECT_TRUE(pack.SetHeader("X-C", "3"));
    EXPECT_STREQ(pack.GetLine(0), "X-C: 3");
    // "Type" is inside "Content-Type" but is another header.
    EXPECT_TRUE(pack.SetHeader("Content-Type", "text/plain"));
    EXPECT_TRUE(pack.SetHeader("Type", "x"));
    EXPECT_TRUE(pack.SetHeader("Content-Type", "text/html"));
    EXPECT_EQ(Packed(pack), "HTTP/1.1 200 OK\r\nX-C: 3\r\nX-B: 2\r\nContent-Type: text/html\r\nType: x\r\n\r\n");
    EXPECT_TRUE(pack.SetHeader("WWW-Authenticate", "Digest realm=\"r\""));
    // This name is an exception to replacing: a second value adds a line, so several schemes can
    // be offered, in the order they were set. One null value removes both lines.
    EXPECT_TRUE(pack.SetHeader("WWW-Authenticate", "Basic realm=\"r\""));
    std::string s = Packed(pack);
    EXPECT_LT(s.find("WWW-Authenticate: Digest"), s.find("WWW-Authenticate: Basic"));
    EXPECT_TRUE(pack.SetHeader("WWW-Authenticate", nullptr));
    EXPECT_EQ(Packed(pack).find("WWW-Authenticate"), std::string::npos);
    // 15 slots.
    pack.Reset();
    // H1 is also the start of H10 to H14, so filling the slots works only if names are compared
    // whole.
    for (int i = 0; i < 15; ++i) {
        EXPECT_TRUE(pack.SetHeader(("H" + std::to_string(i)).c_str(), "v"));
    }
    EXPECT_FALSE(pack.SetHeader("H15", "v"));
    EXPECT_EQ(Pellum_GetLastError(), 43u);
    EXPECT_FALSE(pack.SetHttpParam(ENUM_HTTP_SERVER_HEADER, "H16", 3, "v", 1));
    // The pack is reset first, so the refusal comes from the length of the line and not from full
    // slots.
    std::string longValue(5200, 'a');
    pack.Reset();
    EXPECT_FALSE(pack.SetHeader("X", longValue.c_str()));
}

TEST(HttpPack, HeaderNameThatStartsAnotherNameIsAnotherHeader)
{
    // "X-Frame" is the start of "X-Frame-Options": set, replace and remove
    // each without touching the other, in either order.
    for (bool bShortFirst : {false, true}) {
        CHttpServerPack pack;
        if (bShortFirst) {
            EXPECT_TRUE(pack.SetHeader("X-Frame", "1"));
            EXPECT_TRUE(pack.SetHeader("X-Frame-Options", "DENY"));
        } else {
            EXPECT_TRUE(pack.SetHeader("X-Frame-Options", "DENY"));
            EXPECT_TRUE(pack.SetHeader("X-Frame", "1"));
        }
        // Searching with the line ends on both sides keeps the short name from matching inside the
        // long one.
        std::string s = Packed(pack);
        EXPECT_NE(s.find("\r\nX-Frame-Options: DENY\r\n"), std::string::npos) << s;
        EXPECT_NE(s.find("\r\nX-Frame: 1\r\n"), std::string::npos) << s;
        EXPECT_TRUE(pack.SetHeader("X-Frame", "2"));
        EXPECT_TRUE(pack.SetHeader("x-frame-options", "SAMEORIGIN"));   // names match in any case
        s = Packed(pack);
        EXPECT_NE(s.find("\r\nx-frame-options: SAMEORIGIN\r\n"), std::string::npos) << s;
        EXPECT_NE(s.find("\r\nX-Frame: 2\r\n"), std::string::npos) << s;
        // The replaced line takes the new spelling of its name, and the old value must be gone
        // from the whole head, which rules out a second line having been added.
        EXPECT_EQ(s.find("DENY"), std::string::npos) << s;
        EXPECT_TRUE(pack.SetHeader("X-Frame", nullptr));
        EXPECT_EQ(Packed(pack), "HTTP/1.1 200 OK\r\nx-frame-options: SAMEORIGIN\r\n\r\n");
    }
}

TEST(HttpPack, StatusBodyAndCommands)
{
    CHttpServerPack pack;
    u32 code = 404;
    EXPECT_TRUE(pack.SetHttpParam(ENUM_HTTP_SERVER_STATUS, nullptr, 0, &code, 4));
    code = 418;
    // A refused status leaves the earlier 404 in force, as the packed text further down shows.
    EXPECT_FALSE(pack.SetHttpParam(ENUM_HTTP_SERVER_STATUS, nullptr, 0, &code, 4));
    EXPECT_EQ(Pellum_GetLastError(), 17u);
    code = 306;
    EXPECT_FALSE(pack.SetHttpParam(ENUM_HTTP_SERVER_STATUS, nullptr, 0, &code, 4));
    u32 version = 0;
    EXPECT_TRUE(pack.SetHttpParam(ENUM_HTTP_SERVER_VERSION, nullptr, 0, &version, 4));
    version = 1;
    EXPECT_FALSE(pack.SetHttpParam(ENUM_HTTP_SERVER_VERSION, nullptr, 0, &version, 4));
    EXPECT_TRUE(pack.SetHttpParam(ENUM_HTTP_SERVER_CONTENT, nullptr, 0, "hello", 5));
    // A second body replaces the first instead of being appended, so the length becomes 2 and not
    // 7.
    EXPECT_TRUE(pack.SetHttpParam(ENUM_HTTP_SERVER_CONTENT, nullptr, 0, "hi", 2));
    EXPECT_TRUE(pack.SetHttpParam(ENUM_HTTP_SERVER_DISPOSITION, "attachment", 10, "a.txt", 5));
    EXPECT_EQ(Packed(pack), "HTTP/1.1 404 Not Found\r\nContent-Length: 2\r\n"
                            "Content-Disposition: attachment; filename=a.txt\r\n\r\n");
    u32 bodyLen = 0;
    u8* body = pack.GetBody(&bodyLen);
    EXPECT_EQ(std::string((char*)body, bodyLen), "hi");
    // Head and body in one buffer, then the head alone again.
    u32 len = 0;
    u8* all = pack.PackHeader(&len, TRUE);
    ASSERT_NE(all, nullptr);
    // Copied before Packed is called below, because packing again may overwrite the same buffer.
    std::string strAll((char*)all, len);
    EXPECT_EQ(strAll, Packed(pack) + "hi");
    EXPECT_FALSE(pack.SetHttpParam(ENUM_HTTP_SERVER_CONTENTWITHOUTHEAD, nullptr, 0, nullptr, 0));
    EXPECT_TRUE(pack.SetHttpParam(ENUM_HTTP_SERVER_CONTENTWITHOUTHEAD, nullptr, 0, "abc", 3));
    // Setting the content to null with length 0 is allowed and takes the length header away, while
    // the command without a header refuses a null body.
    EXPECT_TRUE(pack.SetHttpParam(ENUM_HTTP_SERVER_CONTENT, nullptr, 0, nullptr, 0));
    EXPECT_EQ(Packed(pack).find("Content-Length"), std::string::npos);
    EXPECT_FALSE(pack.SetHttpParam(99, nullptr, 0, nullptr, 0));
    pack.Reset();
    EXPECT_EQ(Packed(pack), "HTTP/1.1 200 OK\r\n\r\n");
}

TEST(HttpPack, ReusedBuffersCarryOnlyTheNextReply)
{
    CHttpServerPack pack;
    // Lengths across digit counts; each reply follows a longer one in the
    // same buffers, the last one after a reset.
    const u32 aLens[] = {3000, 1000, 100, 99, 10, 9, 1};
    for (u32 dwLen : aLens) {
        // The letter depends on the length: 3000 gives k and 1000 gives m. Bytes left from the
        // reply before would therefore differ from the expected ones.
        std::string strBody(dwLen, (char)('a' + dwLen % 26));
        ASSERT_TRUE(pack.SetHttpParam(ENUM_HTTP_SERVER_CONTENT, nullptr, 0, strBody.data(), dwLen));
        u32 len = 0;
        u8* all = pack.PackHeader(&len, TRUE);
        ASSERT_NE(all, nullptr);
        EXPECT_EQ(std::string((char*)all, len),
                  "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(dwLen) + "\r\n\r\n" + strBody);
        // The byte after the reply is a NUL that the length does not count. After a longer reply
        // an old letter could stand there, so it has to be written each time.
        EXPECT_EQ(all[len], '\0');
    }
    pack.Reset();
    u32 code = 404;
    ASSERT_TRUE(pack.SetHttpParam(ENUM_HTTP_SERVER_STATUS, nullptr, 0, &code, 4));
    ASSERT_TRUE(pack.SetHttpParam(ENUM_HTTP_SERVER_CONTENT, nullptr, 0, "no", 2));
    u32 len = 0;
    u8* all = pack.PackHeader(&len, TRUE);
    ASSERT_NE(all, nullptr);
    EXPECT_EQ(std::string((char*)all, len), "HTTP/1.1 404 Not Found\r\nContent-Length: 2\r\n\r\nno");
    u32 bodyLen = 0;
    u8* body = pack.GetBody(&bodyLen);
    EXPECT_EQ(std::string((char*)body, bodyLen), "no");
}

// Header lines kept by their slots between replies: each reply's line is
// exactly its own, whether it fits the kept buffer, needs a larger one or is
// too long to be kept; names and values end at the lengths given.
TEST(HttpPack, LineBuffersKeptBetweenRepliesFollowEachLine)
{
    CHttpServerPack pack;
    // With the 5 characters of the name and separator, 250 and 251 make lines of 255 and 256
    // bytes. Long values are followed by short ones, so the tail of an old line would be noticed.
    const u32 aLens[] = {1, 60, 250, 251, 300, 5, 4000, 2, 120};
    for (u32 dwLen : aLens) {
        SCOPED_TRACE(dwLen);
        pack.Reset();
        std::string v(dwLen, (char)('a' + dwLen % 26));
        ASSERT_TRUE(pack.SetHeader("X-V", v.c_str()));
        // The given lengths cut the name to X-Name and the value to abc. In the next call a NUL
        // inside the given length ends them sooner, at X-N and q.
        ASSERT_TRUE(pack.SetHttpParam(ENUM_HTTP_SERVER_HEADER, "X-NameZZZ", 6, "abcdef", 3));
        ASSERT_TRUE(pack.SetHttpParam(ENUM_HTTP_SERVER_HEADER, "X-N\0junk", 8, "q\0rest", 6));
        EXPECT_EQ(Packed(pack), "HTTP/1.1 200 OK\r\nX-V: " + v + "\r\nX-Name: abc\r\nX-N: q\r\n\r\n");
        // A replaced line in the same reply takes the slot's buffer again.
        ASSERT_TRUE(pack.SetHeader("X-V", "r"));
        EXPECT_EQ(Packed(pack), "HTTP/1.1 200 OK\r\nX-V: r\r\nX-Name: abc\r\nX-N: q\r\n\r\n");
    }
}

// Percent escapes, plus signs and the plain runs between them, NUL bytes
// included; the output ends with a NUL only where there is room left.
TEST(HttpText, UrlDecodeCases)
{
    struct Case
    {
        std::string in;
        u32 outLen;          // 0: the input's length
        std::string want;
    };
    const std::string a(300, 'a');
    const std::string b(300, 'b');
    // Escapes of letters, such as %41 and %6a, stay as they are, as do broken ones like %zz and
    // %4G. A lone percent sign is copied, and scanning goes on right behind it, so %%2F% gives
    // %/%.
    const Case cases[] = {
        {"a+b%20c", 16, "a b c"},
        {"%%2F%", 0, "%/%"},
        {"+++", 0, "   "},
        {"%2f%2B%7e", 0, "/+~"},
        {std::string("x%00y", 5), 0, std::string("x\0y", 3)},
        {std::string("a\0+b", 4), 0, std::string("a\0 b", 4)},
        {"%4", 0, "%4"},
        {"%", 0, "%"},
        {"abc", 0, "abc"},
        {"%zz+%4G%41%6a", 0, "%zz %4G%41%6a"},
        {a + "%20" + b + "+" + a, 0, a + " " + b + " " + a},
        {"+%2F%+" + a, 4000, " /% " + a},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in.substr(0, 16));
        u32 dwOut = c.outLen != 0 ? c.outLen : (u32)c.in.size();
        // The buffer is one byte larger than the size passed in, and that extra byte is a guard
        // that must keep its Z.
        std::vector<char> out(dwOut + 1, 'Z');
        ASSERT_TRUE(UrlDecode(out.data(), dwOut, c.in.data(), (u32)c.in.size()));
        EXPECT_EQ(std::string(out.data(), c.want.size()), c.want);
        // Three pluses into 3 bytes fill the output, so the guard stays Z. The 5-byte result in 16
        // bytes is followed by a NUL instead.
        EXPECT_EQ(out[c.want.size()], c.want.size() < dwOut ? '\0' : 'Z');
    }
}

TEST(HttpText, UrlDecodeEndsItsTextInAUsedBuffer)
{
    char out[32];
    // With the buffer full of Z, a missing terminator would show in the comparison. The second,
    // shorter decode then has to end before the remains of the first.
    memset(out, 'Z', sizeof(out));
    ASSERT_TRUE(UrlDecode(out, sizeof(out), "/a%20b", 6));
    EXPECT_STREQ(out, "/a b");
    ASSERT_TRUE(UrlDecode(out, sizeof(out), "/", 1));
    EXPECT_STREQ(out, "/");
    // A head field found with its first byte in either case, at any place.
    const char* head = "GET / HTTP/1.1\r\nhost: x\r\nUPGRADE: websocket\r\nuPgRaDe2: y\r\n\r\n";
    char v[16];
    ASSERT_TRUE(Utils_GetHeadValue(head, "Upgrade", 7, v, sizeof(v)));
    EXPECT_STREQ(v, "websocket");
    ASSERT_TRUE(Utils_GetHeadValue(head, "Host", 4, v, sizeof(v)));
    EXPECT_STREQ(v, "x");
    ASSERT_TRUE(Utils_GetHeadValue(head, "upgrade2", 8, v, sizeof(v)));
    EXPECT_STREQ(v, "y");
}

// The value is compared only when the name is expected to be found. The head is a string object
// because many cases are built at run time.
struct HeadValueCase
{
    std::string head;
    const char* name;
    bool found;
    std::string value;
};

// The name is found among many places of its first byte, in either case, near
// or far, and only where a value can follow it.
TEST(HttpText, HeadValueAmongLookalikes)
{
    // A value may run to the end of the text without a line break, but a name with nothing behind
    // its colon is not found. The name that is longer than the remaining text must fail without
    // being compared beyond its end.
    std::vector<HeadValueCase> cases = {
        {"GET / HTTP/1.1\r\nX: hosthostHOSThost\r\nHost: a\r\n\r\n", "host", true, "a"},
        {"GET / HTTP/1.1\r\nX: hhhhhhhhhhhhhhhh\r\nHOST: b\r\n\r\n", "host", true, "b"},
        {"GET / HTTP/1.1\r\nHost: h\r\n\r\n", "host", true, "h"},
        {"GET / HTTP/1.1\r\n1-Id: 7\r\n\r\n", "1-id", true, "7"},
        {"GET / HTTP/1.1\r\nAb:x", "ab", true, "x"},
        {"GET / HTTP/1.1\r\nAb:", "ab", false, ""},
        {"GET / HTTP/1.1\r\nAb: 1\r\n\r\n", "Ab: 1\r\n\r\nmore", false, ""},
        {"GET / HTTP/1.1\r\nX: y\r\n\r\nHost: c\r\n", "host", false, ""},
    };
    // The match, in the other case, at every offset around 64 bytes of the
    // first byte in its own case, or of bytes that cannot start it.
    for (char cFill : {'x', 'y'}) {
        // The value carries the fill length, so a hit is known to come from the right line. An x
        // fill offers a possible start of the name at each byte, a y fill at none.
        for (size_t n = 56; n <= 72; ++n) {
            cases.push_back({"GET / HTTP/1.1\r\nX: " + std::string(n, cFill) + "\r\nX-Tag: v" + std::to_string(n)
                                 + "\r\n\r\n",
                             "x-tag", true, "v" + std::to_string(n)});
        }
    }
    for (const HeadValueCase& c : cases) {
        char v[32] = "unchanged";
        BOOL bFound = Utils_GetHeadValue(c.head.c_str(), c.name, 0, v, sizeof(v));
        ASSERT_EQ(bFound != FALSE, c.found) << c.head;
        if (c.found) {
            EXPECT_EQ(std::string(v), c.value) << c.head;
        }
    }
    // A chunked coding named in the last bytes of the text.
    const char* reply = "HTTP/1.1 200 OK\r\n\r\ntransfer-encoding: CHUNKEDxyz";
    u32 dwHead = 0, dwLen = 7, bChunked = 0;
    // The length passed leaves out the last three bytes, so the word CHUNKED ends exactly at the
    // limit. With no length field present, dwLen must be changed from 7 to 0.
    ASSERT_TRUE(Utils_ParseHeadInfo(reply, (u32)strlen(reply) - 3, &dwHead, &dwLen, &bChunked));
    EXPECT_EQ(bChunked, 1u);
    EXPECT_EQ(dwLen, 0u);
}
