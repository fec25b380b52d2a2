// SMTP and FTP reply readers: final lines, EHLO keywords, SIZE, whole FTP replies and passive addresses.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ftp/ftp_reply_parser.h"
#include "smtp/smtp_reply_reader.h"

namespace {

TEST(SmtpReplyReader, FinalLine)
{
    struct Case { const char* text; bool found; u32 code; };
    const Case cases[] = {
        {"250 ok\r\n", true, 250},
        {"250\r\n", true, 250},                                   // exactly three digits and CR LF
        {"250-first\r\n250 last\r\n", true, 250},
        {"250-first\r\n250-second\r\n", false, 0},                // continuation only
        {"250-first\r\n354 go\r\n", true, 354},                   // the first final line counts
        {"250 no line end", false, 0},
        {"25 short\r\n", false, 0},
        {"2x0 bad\r\n", false, 0},
        {"250x\r\n", false, 0},                                   // fourth byte neither space nor end
        {"\r\n250 after empty\r\n", true, 250},
        {"220-a\r\n220-b\r\n22", false, 0},                        // split inside the final line
    };
    for (const Case& c : cases) {
        u32 code = 0;
        EXPECT_EQ(SmtpReply_FindFinalLine(c.text, (u32)strlen(c.text), &code), c.found ? TRUE : FALSE) << c.text;
        if (c.found) {
            EXPECT_EQ(code, c.code) << c.text;
        }
    }
}

TEST(SmtpReplyReader, KeywordsAndSize)
{
    const std::string ehlo = "250-mail.example\r\n250-AUTH=LOGIN\r\n250-auth plain cram-md5\r\n250-SIZE 1000\r\n250 STARTTLS\r\n";
    const u32 n = (u32)ehlo.size();
    EXPECT_TRUE(SmtpReply_FindKeyword(ehlo.data(), n, "LOGIN"));      // after '='
    EXPECT_TRUE(SmtpReply_FindKeyword(ehlo.data(), n, "PLAIN"));      // any case
    EXPECT_TRUE(SmtpReply_FindKeyword(ehlo.data(), n, "CRAM-MD5"));
    EXPECT_TRUE(SmtpReply_FindKeyword(ehlo.data(), n, "STARTTLS"));   // ends with CR LF
    EXPECT_FALSE(SmtpReply_FindKeyword(ehlo.data(), n, "DIGEST-MD5"));
    EXPECT_FALSE(SmtpReply_FindKeyword("AUTH LOGIN\r\n", 12, "AUTH"));   // never at the first byte
    EXPECT_FALSE(SmtpReply_FindKeyword("250-XAUTH\r\n", 11, "AUTH"));    // a byte before that is no separator
    EXPECT_FALSE(SmtpReply_FindKeyword("250 AUTHX\r\n", 11, "AUTH"));
    EXPECT_FALSE(SmtpReply_FindKeyword("250 AUTH", 8, "AUTH"));          // nothing after it
    u32 size = 7;
    EXPECT_TRUE(SmtpReply_GetSize(ehlo.data(), n, &size));
    EXPECT_EQ(size, 1000u);
    size = 7;
    EXPECT_FALSE(SmtpReply_GetSize("250-SIZE\r\n250 OK\r\n", 18, &size));          // no value
    EXPECT_FALSE(SmtpReply_GetSize("250-SIZE \r\n", 11, &size));
    EXPECT_FALSE(SmtpReply_GetSize("250-SIZE 1234567890123456\r\n", 27, &size));   // 16 characters
    EXPECT_TRUE(SmtpReply_GetSize("250-SIZE=123456789012345\r\n", 26, &size));     // 15 characters
    EXPECT_FALSE(SmtpReply_GetSize("250 SIZE 1000", 13, &size));                   // no line end
    EXPECT_FALSE(SmtpReply_GetSize("250=SIZE 1000\r\n", 15, &size));               // '=' is no separator before SIZE
}

TEST(FtpReplyParser, WholeReplies)
{
    struct Case { const char* text; bool found; u32 code; u32 len; };
    const Case cases[] = {
        {"220 ready\r\n", true, 220, 11},
        {"220\r\n331 next\r\n", true, 220, 5},                            // the rest waits for the next read
        {"230-Welcome\r\n  text\r\n230-more\r\n230 done\r\nXYZ", true, 230, 41},
        {"230-Welcome\r\n231 other code\r\n230 done\r\n", true, 230, 39},  // only the same code ends it
        {"230-Welcome\r\n230-more\r\n", false, 0, 0},
        {"230 no end", false, 0, 0},
        {"hello\r\n", false, 0, 0},
        {"226 unix line end\n", true, 226, 18},
    };
    for (const Case& c : cases) {
        u32 code = 0, len = 0;
        EXPECT_EQ(FtpReply_FindEnd(c.text, (u32)strlen(c.text), &code, &len), c.found ? TRUE : FALSE) << c.text;
        if (c.found) {
            EXPECT_EQ(code, c.code) << c.text;
            EXPECT_EQ(len, c.len) << c.text;
        }
    }
}

TEST(FtpReplyParser, PassiveAddresses)
{
    struct Case { const char* text; bool ok; const char* addr; u16 port; };
    const Case cases[] = {
        {"227 Entering Passive Mode (192,168,1,20,19,137)\r\n", true, "192.168.1.20", 5001},
        {"227 =( 127, 0, 0, 1, 4, 1 )", true, "127.0.0.1", 1025},
        {"227 (255,255,255,255,255,255)", true, "255.255.255.255", 65535},
        {"227 (256,1,1,1,1,1)", false, nullptr, 0},
        {"227 (1,1,1,1,1,300)", false, nullptr, 0},
        {"227 (1000000000000,1,1,1,1,1)", false, nullptr, 0},
        {"227 (a,b,c,d,e,f)", false, nullptr, 0},
        {"227 (1,2,3,4,5)", false, nullptr, 0},
        {"227 (1,2,3,4,5,6,7)", false, nullptr, 0},
        {"227 (-1,2,3,4,5,6)", false, nullptr, 0},
        {"227 1,2,3,4,5,6", false, nullptr, 0},
        {"227 (1,2,3,4,5,6", false, nullptr, 0},
        {"227 (,,,,,)", false, nullptr, 0},
    };
    for (const Case& c : cases) {
        char addr[20] = {0};
        u16 port = 0;
        EXPECT_EQ(FtpReply_ParsePasv(c.text, addr, sizeof(addr), &port), c.ok ? TRUE : FALSE) << c.text;
        if (c.ok) {
            EXPECT_STREQ(addr, c.addr);
            EXPECT_EQ(port, c.port);
        }
    }
}

TEST(FtpReplyParser, PwdFolders)
{
    struct Case { const char* text; bool ok; const char* dir; };
    const Case cases[] = {
        {"257 \"/\" is the current directory\r\n", true, "/"},
        {"257 \"/home/a \"\"b\"\"\" created\r\n", true, "/home/a \"b\""},
        {"257 \"\"\r\n", false, nullptr},
        {"257 no quotes\r\n", false, nullptr},
        {"257 \"/open\r\n", false, nullptr},
        {"257 \"/0123456789abcdef\"\r\n", false, nullptr},   // does not fit 16 bytes
    };
    for (const Case& c : cases) {
        char dir[16] = {0};
        EXPECT_EQ(FtpReply_ParsePwd(c.text, dir, sizeof(dir)), c.ok ? TRUE : FALSE) << c.text;
        if (c.ok) {
            EXPECT_STREQ(dir, c.dir);
        }
    }
}

} // namespace
