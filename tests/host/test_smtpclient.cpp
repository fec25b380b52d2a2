// SMTP client through the public header, against aiosmtpd and a hostile fake server on loopback.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "QZLanyx.h"
#include "link_test_peer.h"
#include "test_support.h"

using namespace LanyxTest;

namespace {

// Param() writes both values into each record, yet they matter only once a test sets bAuth. The
// Base64 strings in the log test at the end are derived from them, so a change here means
// computing those again, or that test would search for strings that cannot occur.
const char* kUser = "mailuser";
const char* kPassword = "s3cret pass";

// Test CA, a server certificate it signs (localhost, 127.0.0.1) and an
// untrusted self-signed one; made once per process, the CA trusted through
// SSL_CERT_FILE before the first TLS link.
struct Certs
{
    std::string dir;
    std::string ca, cert, key, badCert, badKey;
};

// The function-local static runs the lambda on the first call only, so every test in the process
// shares one CA and the openssl commands run once. SetUpTestSuite calls it before LANYX_Init,
// which puts SSL_CERT_FILE in place ahead of the library's start.
const Certs& TestCerts()
{
    static Certs c = [] {
        Certs r;
        r.dir = MakeTempDir("smtp-certs");
        std::string d = r.dir;
        // The commands are joined with &&, so a failed step stops those after it. ext.cnf gives
        // the server certificate both a DNS and an IP name, because the TLS cases connect to
        // "localhost" as well as to 127.0.0.1.
        std::string cmd =
            "cd " + d + " && openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=TestCA -keyout ca.key -out ca.pem"
            " && printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\\nbasicConstraints=CA:FALSE\\n' > ext.cnf"
            " && openssl req -newkey rsa:2048 -nodes -subj /CN=localhost -keyout srv.key -out srv.csr"
            " && openssl x509 -req -in srv.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -extfile ext.cnf -out srv.pem"
            " && openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=localhost"
            " -addext subjectAltName=DNS:localhost,IP:127.0.0.1 -keyout bad.key -out bad.pem";
        // The parentheses make the redirection cover the whole chain and not just its last
        // command.
        RunQuiet("(" + cmd + ") >/dev/null");
        r.ca = d + "/ca.pem";
        r.cert = d + "/srv.pem";
        r.key = d + "/srv.key";
        // This pair carries the same names as the good certificate, so a refusal can only come
        // from the missing trust and not from a host name mismatch.
        r.badCert = d + "/bad.pem";
        r.badKey = d + "/bad.key";
        setenv("SSL_CERT_FILE", r.ca.c_str(), 1);
        return r;
    }();
    return c;
}

struct Mail
{
    // Any key other than attach, rawname and body lands here, and a repeated key keeps its last
    // value. Reading a missing key with [] inserts an empty string, so a test for absence has to
    // use count().
    std::map<std::string, std::string> head;
    std::vector<std::string> attach;   // name|filename|size|sha256
    std::vector<std::string> rawNames;
    std::string body;                  // hex
};

Mail Inspect(const std::string& eml)
{
    Mail m;
    // Each output line is cut at its first '=' only, so values that contain the sign survive:
    // "rawname==?UTF-8?B?YWJj?=" gives the key "rawname" and the value "=?UTF-8?B?YWJj?=". Lines
    // without '=' are skipped.
    for (const std::string& l : RunLines(PythonCommand(std::string(LANYX_TEST_DIR) + "/peers/mail_inspect.py " + eml))) {
        size_t eq = l.find('=');
        if (eq == std::string::npos) continue;
        std::string k = l.substr(0, eq), v = l.substr(eq + 1);
        if (k == "attach") m.attach.push_back(v);
        else if (k == "rawname") m.rawNames.push_back(v);
        else if (k == "body") m.body = v;
        else m.head[k] = v;
    }
    return m;
}

// Hashes through a temporary file and the sha256sum tool, so the expected digest does not depend
// on the library under test. Zero bytes and empty input are fine, since the data never passes
// through the command line.
std::string Sha256(const std::string& s)
{
    std::string path = MakeTempDir("smtp-sha") + "/f";
    WriteWholeFile(path, s);
    std::string out = RunCommandLine("sha256sum " + path + " | cut -d' ' -f1");
    // Dropping the last two characters, "/f", leaves the temporary directory itself.
    RemoveTree(path.substr(0, path.size() - 2));
    return out;
}

// Builds a record that Create accepts as it stands; tests then change single fields. In the cases
// below, security 0 is a plain link, 1 STARTTLS and 2 TLS from the first byte, while charset 0 is
// us-ascii, 1 utf-8 and 2 gb2312.
NET_SMTPCLIENT_PARAM Param(int port, unsigned security = 0, unsigned charset = 1, const char* server = "127.0.0.1")
{
    NET_SMTPCLIENT_PARAM p;
    // Zeroing first leaves bAuth and bReadReceipt off and every field not set below at 0, so a
    // test has to switch on what it wants.
    memset(&p, 0, sizeof(p));
    p.dwSecurity = security;
    p.dwCharset = charset;
    snprintf(p.szServer, sizeof(p.szServer), "%s", server);
    p.wPort = (unsigned short)port;
    snprintf(p.szSender, sizeof(p.szSender), "sender@example.org");
    snprintf(p.szSenderName, sizeof(p.szSenderName), "Sender Name");
    snprintf(p.szSubject, sizeof(p.szSubject), "Test subject");
    snprintf(p.szUserName, sizeof(p.szUserName), "%s", kUser);
    snprintf(p.szPassword, sizeof(p.szPassword), "%s", kPassword);
    p.dwConnectTimeout = 3000;
    p.dwSendTimeout = 3000;
    p.dwRecvTimeout = 3000;
    return p;
}

// Passed as the callback's user pointer, so it must outlive every send that may still report to
// it, including a later one through LANYX_SMTPCLIENT_SendMail.
struct Progress
{
    std::vector<unsigned> seen;
    int stopAt = -1;   // report index whose answer is FALSE
};

// Records the percentage first and then compares the index of that report, size - 1, with stopAt.
// With stopAt 0 the very first report answers FALSE; with -1 no index ever matches and the mail
// runs through.
int ProgressCb(int, unsigned int pct, void* user)
{
    auto* p = (Progress*)user;
    p->seen.push_back(pct);
    return (int)p->seen.size() - 1 == p->stopAt ? FALSE : TRUE;
}

// Holds what one test needs: an output directory, a server process and the handles to release. The
// library is started once for the whole suite, so sessions left open by one test would still
// occupy the table in the next; TearDown destroys them for that reason.
class SmtpClientTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        TestCerts();
        ASSERT_TRUE(LANYX_Init());
    }
    static void TearDownTestSuite() { LANYX_Fini(); }
    void SetUp() override { out = MakeTempDir("smtp-out"); }
    void TearDown() override
    {
        // Handles go before the server stops and before the directory the server writes to is
        // removed.
        for (int h : handles) NET_SMTPCLIENT_Destroy(h);
        peer.Stop();
        RemoveTree(out);
    }

    // aiosmtpd with the given options ("--mode starttls" ...).
    void StartServer(std::vector<std::string> extra)
    {
        // The server writes its events file and its mail-N files below this directory, which is
        // where Events(), MailJson() and Eml() look. A failed ASSERT_TRUE in this helper returns
        // from the helper only, not from the test that called it.
        std::vector<std::string> a = {"--out", out};
        a.insert(a.end(), extra.begin(), extra.end());
        ASSERT_TRUE(peer.StartPy("smtp_peer.py", a));
    }
    // Only valid handles are kept for TearDown. A test that destroys a handle itself must also
    // take it out of the list, or it would be destroyed a second time.
    int Create(const NET_SMTPCLIENT_PARAM& p)
    {
        int h = NET_SMTPCLIENT_Create(&p);
        if (h >= 0) handles.push_back(h);
        return h;
    }
    // Reads the file afresh on each call, so it also holds the lines of earlier sessions on the
    // same directory. Tests that care about one session search from a remembered offset or from
    // the last EHLO.
    std::string Events() { return ReadWholeFile(out + "/events"); }
    std::string MailJson(int n) { return ReadWholeFile(out + "/mail-" + std::to_string(n) + ".json"); }
    std::string Eml(int n) { return out + "/mail-" + std::to_string(n) + ".eml"; }

    std::string out;
    LinkTestPeer peer;
    std::vector<int> handles;
};

// Every refusal has to return the failure value and leave 17, and a good call has to put the error
// back to 0. No server is started, since all of this is decided before any link is opened.
TEST_F(SmtpClientTest, BadRecordsAndArgumentsAreRefusedWith17)
{
    struct Case { const char* what; void (*edit)(NET_SMTPCLIENT_PARAM&); };
    const Case cases[] = {
        {"charset 3", [](NET_SMTPCLIENT_PARAM& p) { p.dwCharset = 3; }},
        {"charset -1", [](NET_SMTPCLIENT_PARAM& p) { p.dwCharset = (unsigned)-1; }},
        {"security 3", [](NET_SMTPCLIENT_PARAM& p) { p.dwSecurity = 3; }},
        {"empty server", [](NET_SMTPCLIENT_PARAM& p) { p.szServer[0] = 0; }},
        {"sender begins with @", [](NET_SMTPCLIENT_PARAM& p) { strcpy(p.szSender, "@example.org"); }},
        {"sender without @", [](NET_SMTPCLIENT_PARAM& p) { strcpy(p.szSender, "nobody"); }},
        {"LF in the subject", [](NET_SMTPCLIENT_PARAM& p) { strcpy(p.szSubject, "a\nBcc: x@y"); }},
        {"CR in the sender name", [](NET_SMTPCLIENT_PARAM& p) { strcpy(p.szSenderName, "a\rb"); }},
        {"CR in the sender", [](NET_SMTPCLIENT_PARAM& p) { strcpy(p.szSender, "a@b\r\nRCPT TO:<x@y>"); }},
        {"auth without password", [](NET_SMTPCLIENT_PARAM& p) { p.bAuth = 1; p.szPassword[0] = 0; }},
    };
    for (const Case& c : cases) {
        // A fresh valid record for each case means the edited field is the only possible reason
        // for the refusal. The CR and LF cases matter because such a byte would end the header or
        // command line early and turn the rest into a line of its own.
        NET_SMTPCLIENT_PARAM p = Param(25);
        c.edit(p);
        EXPECT_EQ(NET_SMTPCLIENT_Create(&p), -1) << c.what;
        EXPECT_EQ(LANYX_GetLastError(), 17u) << c.what;
    }
    EXPECT_EQ(NET_SMTPCLIENT_Create(nullptr), -1);
    EXPECT_EQ(LANYX_GetLastError(), 17u);

    NET_SMTPCLIENT_PARAM p = Param(25);
    int h = Create(p);
    ASSERT_GE(h, 0);
    // The calls above left 17 behind, so this shows that a successful Create resets the error.
    EXPECT_EQ(LANYX_GetLastError(), 0u);
    struct Rcpt { unsigned type; const char* addr; const char* name; bool ok; };
    // Types 0, 1 and 2 are To, Cc and Bcc, and 3 is out of range. An address needs an '@' but
    // nothing after it, so "ends@" passes, and the display name may be null.
    const Rcpt rcpts[] = {
        {0, nullptr, nullptr, false}, {0, "", nullptr, false}, {0, "nobody", nullptr, false},
        {0, "ends@", nullptr, true},  {3, "a@b", nullptr, false}, {1, "a@b\r\nDATA", nullptr, false},
        {2, "a@b", "Name\nBcc: c@d", false}, {2, "a@b", "Name", true},
    };
    for (const Rcpt& r : rcpts) {
        EXPECT_EQ(NET_SMTPCLIENT_AddRecipient(h, r.type, r.addr, r.name), r.ok ? TRUE : FALSE) << (r.addr ? r.addr : "NULL");
        EXPECT_EQ(LANYX_GetLastError(), r.ok ? 0u : 17u);
    }
    // Type 1 takes bytes from memory and refuses a null pointer with a length of 4; type 2 does
    // not exist; type 0 reads a file and needs its path.
    EXPECT_FALSE(NET_SMTPCLIENT_AddAttachment(h, 1, "x.bin", nullptr, 4));
    EXPECT_FALSE(NET_SMTPCLIENT_AddAttachment(h, 2, "x.bin", "abcd", 4));
    EXPECT_FALSE(NET_SMTPCLIENT_AddAttachment(h, 0, nullptr, nullptr, 0));
    // One byte over the limit of 10240. The string really has 10241 bytes, so the pointer is good
    // for both lengths tried below.
    std::string big(10241, 'a');
    NET_SMTPCLIENT_MAIL_BODY body;
    memset(&body, 0, sizeof(body));
    body.pText = big.c_str();
    body.dwLength = 10241;
    EXPECT_FALSE(NET_SMTPCLIENT_SetMailBody(h, &body));
    EXPECT_EQ(LANYX_GetLastError(), 17u);
    // The length is now exactly at the limit, so the next refusal is due to type 2 alone, and the
    // success with type 1 shows that 10240 itself is allowed.
    body.dwLength = 10240;
    body.dwType = 2;
    EXPECT_FALSE(NET_SMTPCLIENT_SetMailBody(h, &body));
    body.dwType = 1;
    EXPECT_TRUE(NET_SMTPCLIENT_SetMailBody(h, &body));
    EXPECT_FALSE(LANYX_SMTPCLIENT_SetMailText(h, nullptr));
    EXPECT_EQ(LANYX_GetLastError(), 17u);
    // Only h was created in this test, so h + 1 stands for a handle that is not in use.
    EXPECT_FALSE(NET_SMTPCLIENT_AddRecipient(h + 1, 0, "a@b", nullptr));
}

// The full count is reached only if earlier tests gave their sessions back, and the 100 handles
// made here go into the list that TearDown empties. The 101st call bypasses Create() because it
// has to fail.
TEST_F(SmtpClientTest, TableHoldsOneHundredSessions)
{
    NET_SMTPCLIENT_PARAM p = Param(25);
    for (int i = 0; i < 100; ++i) {
        ASSERT_GE(Create(p), 0) << i;
    }
    EXPECT_EQ(NET_SMTPCLIENT_Create(&p), -1);
    EXPECT_NE(LANYX_GetLastError(), 0u);
}

// A full mail: To/Cc/Bcc, an HTML body with dot lines filling the 10240-byte
// buffer, memory attachments of 0, 54 and 5120 bytes and a file; progress per
// attachment; a second mail on the same link.
TEST_F(SmtpClientTest, MailArrivesWholeWithAttachmentsAndProgress)
{
    StartServer({});
    NET_SMTPCLIENT_PARAM p = Param(peer.Port());
    // Asks for the Disposition-Notification-To header checked below, which carries the sender's
    // address.
    p.bReadReceipt = 1;
    int h = Create(p);
    ASSERT_GE(h, 0);
    ASSERT_TRUE(NET_SMTPCLIENT_AddRecipient(h, 0, "to1@example.org", "To One"));
    ASSERT_TRUE(NET_SMTPCLIENT_AddRecipient(h, 0, "to2@example.org", nullptr));
    ASSERT_TRUE(NET_SMTPCLIENT_AddRecipient(h, 1, "cc@example.org", "Cc"));
    ASSERT_TRUE(NET_SMTPCLIENT_AddRecipient(h, 2, "bcc@example.org", "Hidden"));
    // A lone dot on a line ends the data in SMTP, so the client must double leading dots and the
    // server strip them again. The text holds single and double leading dots to show that both
    // come back unchanged.
    std::string text = "<p>first</p>\r\n.\r\n..two dots\r\n.\r\nlast";
    // SMTP lines stay under 1000 bytes: fill with short lines up to 10240 bytes.
    while (text.size() + 80 <= 10240) text += "\r\n" + std::string(78, 'x');
    // The start is 36 bytes and 127 rounds of 80 bring it to 10196, so 44 dots complete the 10240.
    // They extend the last line of x's and therefore begin no line.
    text += std::string(10240 - text.size(), '.');
    NET_SMTPCLIENT_MAIL_BODY body;
    memset(&body, 0, sizeof(body));
    body.dwType = 1;
    body.pText = text.c_str();
    body.dwLength = (unsigned)text.size();
    ASSERT_TRUE(NET_SMTPCLIENT_SetMailBody(h, &body));
    std::string b0, b54(54, '\0'), b5120(5120, '\0'), fileData(70001, '\0');
    // The products wrap modulo 256, so the data holds zero bytes and bytes above 127. With the odd
    // factors 13 and 31 the two longer blocks run through all 256 values.
    for (size_t i = 0; i < b54.size(); ++i) b54[i] = (char)(i * 7);
    for (size_t i = 0; i < b5120.size(); ++i) b5120[i] = (char)(i * 13 + 1);
    for (size_t i = 0; i < fileData.size(); ++i) fileData[i] = (char)(i * 31 + 5);
    // The directory name has a dot in it, so the file's extension cannot be found by taking the
    // first dot of the path.
    std::string file = out + "/dir.name/report.dat";
    RunQuiet("mkdir -p " + out + "/dir.name");
    WriteWholeFile(file, fileData);
    // Length 0 is accepted here together with a non-null pointer, and the mail still gets a part
    // for it.
    ASSERT_TRUE(NET_SMTPCLIENT_AddAttachment(h, 1, "C:\\docs\\empty/part.txt", b0.data(), 0));
    ASSERT_TRUE(NET_SMTPCLIENT_AddAttachment(h, 1, "fifty.bin", b54.data(), 54));
    ASSERT_TRUE(NET_SMTPCLIENT_AddAttachment(h, 1, "dir/five.bin", b5120.data(), 5120));
    ASSERT_TRUE(NET_SMTPCLIENT_AddAttachment(h, 0, file.c_str(), nullptr, 0));
    Progress prog;
    ASSERT_TRUE(NET_SMTPCLIENT_SendMail(h, ProgressCb, &prog)) << LANYX_GetLastError();
    EXPECT_EQ(LANYX_GetLastError(), 0u);

    std::string j = MailJson(0);
    // This is the envelope, in the order To, Cc, Bcc. The Bcc address must appear here to be
    // delivered and must be absent from the header, which is checked further down.
    EXPECT_NE(j.find("\"to\": [\"to1@example.org\", \"to2@example.org\", \"cc@example.org\", \"bcc@example.org\"]"),
              std::string::npos) << j;
    Mail m = Inspect(Eml(0));
    EXPECT_EQ(m.head["From"], "Sender Name <sender@example.org>");
    EXPECT_EQ(m.head["To"], "To One<to1@example.org>,<to2@example.org>");
    EXPECT_EQ(m.head["Cc"], "Cc<cc@example.org>");
    // count() is used because [] would create the entry and could not tell a missing header from
    // an empty one.
    EXPECT_EQ(m.head.count("Bcc"), 0u);
    EXPECT_EQ(m.head["Subject"], "Test subject");
    EXPECT_EQ(m.head["Disposition-Notification-To"], "sender@example.org");
    EXPECT_EQ(m.head["content-type"], "multipart/mixed");
    // The body arrives with its dot lines as they were.
    EXPECT_TRUE(Unhex(m.body) == text) << Unhex(m.body).substr(0, 80);
    ASSERT_EQ(m.attach.size(), 4u);
    // Named after the last backslash: the slash after it stays.
    EXPECT_EQ(m.attach[0], "empty/part.txt|empty/part.txt|0|" + Sha256(b0));
    EXPECT_EQ(m.attach[1], "fifty.bin|fifty.bin|54|" + Sha256(b54));
    // Without a backslash the name is cut after its last slash, so "dir/five.bin" arrives as
    // "five.bin" and the file's path shrinks to "report.dat".
    EXPECT_EQ(m.attach[2], "five.bin|five.bin|5120|" + Sha256(b5120));
    EXPECT_EQ(m.attach[3], "report.dat|report.dat|70001|" + Sha256(fileData));
    // 0 and 54 bytes: one report of 100; 5120: one mid-way, then 100; the file: several.
    ASSERT_GE(prog.seen.size(), 6u);
    EXPECT_EQ(prog.seen[0], 100u);
    EXPECT_EQ(prog.seen[1], 100u);
    // The first report comes after 92 pieces of 54 bytes: 4968 of 5120 bytes, 496800 / 5120 = 97
    // in whole numbers. The remaining 152 bytes bring the 100 that follows.
    EXPECT_EQ(prog.seen[2], 92u * 54 * 100 / 5120);
    EXPECT_EQ(prog.seen[3], 100u);
    EXPECT_EQ(prog.seen.back(), 100u);
    // Four reports belong to the memory attachments, so more than six in total means at least
    // three for the file.
    EXPECT_GT(prog.seen.size(), 6u);

    // The link stays: a second mail goes through LANYX_SMTPCLIENT_SendMail and keeps the callback.
    ASSERT_TRUE(LANYX_SMTPCLIENT_SetMailText(h, "short"));
    // This call takes no callback, so growth of the same prog shows that the one from the first
    // send is still in use. The attachments stay on the handle as well, which is why the second
    // mail has four again.
    ASSERT_TRUE(LANYX_SMTPCLIENT_SendMail(h));
    EXPECT_GT(prog.seen.size(), 12u);
    Mail m2 = Inspect(Eml(1));
    ASSERT_EQ(m2.attach.size(), 4u);
    EXPECT_TRUE(NET_SMTPCLIENT_Destroy(h));
    // The handle was destroyed just above and must not reach TearDown.
    handles.clear();
}

// The attachment name has its own encoding: it goes out as UTF-8 even when the text is us-ascii or
// gb2312, and the same GB18030 bytes decode to the same name under charsets 1 and 2.
TEST_F(SmtpClientTest, AttachmentNamesAreEncodedByCharset)
{
    StartServer({});
    // "abc" and a GB18030 name (two characters, 4 bytes).
    const std::string gbName = "\xb2\xe2\xca\xd4.txt";
    // An empty raw means that the encoded form is not compared, only the decoded name.
    struct Case { unsigned charset; std::string name; std::string raw; std::string decoded; std::string textCharset; };
    const Case cases[] = {
        {0, "abc", "=?UTF-8?B?YWJj?=", "abc", "us-ascii"},
        {1, "abc", "=?UTF-8?B?YWJj?=", "abc", "utf-8"},
        {1, gbName, "", "\xe6\xb5\x8b\xe8\xaf\x95.txt", "utf-8"},
        {2, gbName, "", "\xe6\xb5\x8b\xe8\xaf\x95.txt", "gb2312"},
    };
    int n = 0;
    for (const Case& c : cases) {
        NET_SMTPCLIENT_PARAM p = Param(peer.Port(), 0, c.charset);
        int h = Create(p);
        ASSERT_GE(h, 0);
        ASSERT_TRUE(NET_SMTPCLIENT_AddRecipient(h, 0, "to@example.org", nullptr));
        ASSERT_TRUE(NET_SMTPCLIENT_AddAttachment(h, 1, c.name.c_str(), "data", 4));
        ASSERT_TRUE(NET_SMTPCLIENT_SendMail(h, nullptr, nullptr)) << c.charset << " " << LANYX_GetLastError();
        // The server numbers its mails from 0 and each case sends one, so n tracks the file that
        // belongs to the case.
        Mail m = Inspect(Eml(n++));
        ASSERT_EQ(m.attach.size(), 1u);
        EXPECT_EQ(m.attach[0], c.decoded + "|" + c.decoded + "|4|" + Sha256("data")) << c.charset;
        if (!c.raw.empty()) {
            EXPECT_EQ(m.rawNames[0], c.raw);
        }
        EXPECT_EQ(m.head["charset"], c.textCharset);
    }
    // A name whose Base64 does not fit the 260-byte buffers: 17, nothing sent.
    NET_SMTPCLIENT_PARAM p = Param(peer.Port());
    int h = Create(p);
    ASSERT_TRUE(NET_SMTPCLIENT_AddRecipient(h, 0, "to@example.org", nullptr));
    // 200 bytes need 67 groups of four Base64 characters, 268 in all. AddAttachment still takes
    // the name; the refusal comes from SendMail.
    std::string longName(200, 'n');
    ASSERT_TRUE(NET_SMTPCLIENT_AddAttachment(h, 1, longName.c_str(), "data", 4));
    EXPECT_FALSE(NET_SMTPCLIENT_SendMail(h, nullptr, nullptr));
    EXPECT_EQ(LANYX_GetLastError(), 17u);
    // The search starts at the last EHLO, since the four good mails before it left their own MAIL
    // lines in the same file.
    EXPECT_EQ(Events().find("MAIL sender@example.org", Events().rfind("EHLO")), std::string::npos);
}

// A header block far larger than the 10240-byte send buffer goes out in
// pieces, whole: 300 named To recipients (about 17 KB of header).
TEST_F(SmtpClientTest, LongRecipientListIsSentWhole)
{
    StartServer({});
    NET_SMTPCLIENT_PARAM p = Param(peer.Port());
    int h = Create(p);
    for (int i = 0; i < 300; ++i) {
        std::string addr = "recipient" + std::to_string(i) + "@example.org";
        std::string name = "Recipient Number " + std::to_string(i) + " Long Display Name";
        ASSERT_TRUE(NET_SMTPCLIENT_AddRecipient(h, 0, addr.c_str(), name.c_str()));
    }
    ASSERT_TRUE(LANYX_SMTPCLIENT_SetMailText(h, "many"));
    ASSERT_TRUE(NET_SMTPCLIENT_SendMail(h, nullptr, nullptr)) << LANYX_GetLastError();
    std::string raw = ReadWholeFile(Eml(0));
    std::string head = raw.substr(0, raw.find("\r\n\r\n"));
    for (int i = 0; i < 300; ++i) {
        // The whole entry is searched as one string, so a fold inside a name or between name and
        // address would fail here. The blank after the number keeps entry 1 from matching entry
        // 10.
        std::string entry = "Recipient Number " + std::to_string(i) + " Long Display Name<recipient" + std::to_string(i) + "@example.org>";
        ASSERT_NE(head.find(entry), std::string::npos) << i;
    }
    // Folded into lines under 1000 bytes.
    size_t start = 0, longest = 0;
    // Steps from one CR LF to the next; pos - start is the line's length without its line end.
    for (size_t pos; (pos = head.find("\r\n", start)) != std::string::npos; start = pos + 2) longest = std::max(longest, pos - start);
    EXPECT_LT(longest, 1000u);
    EXPECT_NE(MailJson(0).find("recipient299@example.org"), std::string::npos);
}

// Plain mail without attachments: one text part with the charset in quotes.
TEST_F(SmtpClientTest, MailWithoutAttachmentsIsOnePart)
{
    StartServer({});
    NET_SMTPCLIENT_PARAM p = Param(peer.Port(), 0, 2);
    // With subject and sender name empty, both headers must still be written, with nothing between
    // the blanks, as the exact strings below require.
    p.szSubject[0] = 0;
    p.szSenderName[0] = 0;
    int h = Create(p);
    ASSERT_TRUE(NET_SMTPCLIENT_AddRecipient(h, 0, "to@example.org", nullptr));
    // A second body replaces the first wholly.
    ASSERT_TRUE(LANYX_SMTPCLIENT_SetMailText(h, "a much longer first body that must not survive"));
    // The dot is the first byte of the body, so the doubling must work at the very start of the
    // data and not only after a CR LF.
    ASSERT_TRUE(LANYX_SMTPCLIENT_SetMailText(h, ".only a dot line"));
    ASSERT_TRUE(LANYX_SMTPCLIENT_SendMail(h));
    std::string raw = ReadWholeFile(Eml(0));
    EXPECT_NE(raw.find("Content-type: text/plain; charset=\"gb2312\"\r\n"), std::string::npos) << raw;
    EXPECT_NE(raw.find("From:  <sender@example.org>\r\n"), std::string::npos);
    EXPECT_NE(raw.find("Subject:  \r\n"), std::string::npos);
    EXPECT_EQ(raw.find("boundary"), std::string::npos);
    // The writer ends the body with CR LF before the end mark's own CR LF.
    EXPECT_EQ(Unhex(Inspect(Eml(0)).body), ".only a dot line\r\n\r\n");
}

// Each case has a server that offers only the listed mechanisms. LOGIN is taken when both LOGIN
// and PLAIN are offered, a wrong password hands back the server's own 535, and a mechanism the
// client does not speak ends in 5004 with no AUTH line at all.
TEST_F(SmtpClientTest, AuthMechanisms)
{
    struct Case { const char* mechs; const char* password; bool ok; unsigned err; const char* event; };
    const Case cases[] = {
        {"LOGIN,PLAIN", kPassword, true, 0, "AUTH LOGIN"},
        {"PLAIN", kPassword, true, 0, "AUTH PLAIN"},
        {"CRAM-MD5", kPassword, true, 0, "AUTH CRAM-MD5"},
        {"LOGIN", "wrong", false, 535, "AUTH LOGIN"},
        {"CRAM-MD5", "wrong", false, 535, "AUTH CRAM-MD5"},
        {"DIGEST-MD5", kPassword, false, 5004, nullptr},
    };
    for (const Case& c : cases) {
        // A new output directory per case keeps the events of the previous server out of the
        // searches below.
        SetUp();
        StartServer({"--mechs", c.mechs});
        NET_SMTPCLIENT_PARAM p = Param(peer.Port());
        p.bAuth = 1;
        snprintf(p.szPassword, sizeof(p.szPassword), "%s", c.password);
        int h = Create(p);
        ASSERT_TRUE(NET_SMTPCLIENT_AddRecipient(h, 0, "to@example.org", nullptr));
        EXPECT_EQ(NET_SMTPCLIENT_SendMail(h, nullptr, nullptr), c.ok ? TRUE : FALSE) << c.mechs;
        EXPECT_EQ(LANYX_GetLastError(), c.err) << c.mechs;
        std::string ev = Events();
        if (c.event) {
            EXPECT_NE(ev.find(c.event), std::string::npos) << ev;
        }
        // MAIL must appear exactly when the login worked: a failed login has to end the dialogue
        // before any mail is started.
        EXPECT_EQ(ev.find("MAIL") != std::string::npos, c.ok) << ev;
        if (c.ok) {
            EXPECT_NE(MailJson(0).find(std::string("\"login\": \"") + kUser + "\""), std::string::npos);
        }
        peer.Stop();
        RemoveTree(out);
    }
}

// STARTTLS and implicit TLS with the trusted CA; an untrusted certificate is
// refused before any AUTH or MAIL reaches the server.
TEST_F(SmtpClientTest, TlsIsVerified)
{
    const Certs& c = TestCerts();
    struct Case { const char* mode; unsigned security; const char* server; bool trusted; };
    const Case cases[] = {
        {"starttls", 1, "localhost", true}, {"tls", 2, "127.0.0.1", true},
        {"starttls", 1, "localhost", false}, {"tls", 2, "localhost", false},
    };
    for (const Case& k : cases) {
        SetUp();
        // Only the certificate pair differs between the trusted and untrusted cases; the mode
        // options and the client's settings follow the same pattern.
        StartServer({"--mode", k.mode, "--cert", k.trusted ? c.cert : c.badCert, "--key", k.trusted ? c.key : c.badKey});
        NET_SMTPCLIENT_PARAM p = Param(peer.Port(), k.security, 1, k.server);
        p.bAuth = 1;
        int h = Create(p);
        ASSERT_TRUE(NET_SMTPCLIENT_AddRecipient(h, 0, "to@example.org", nullptr));
        BOOL ok = NET_SMTPCLIENT_SendMail(h, nullptr, nullptr);
        std::string ev = Events();
        if (k.trusted) {
            EXPECT_TRUE(ok) << k.mode << " " << LANYX_GetLastError();
            EXPECT_NE(MailJson(0).find("\"tls\": true"), std::string::npos) << k.mode;
            EXPECT_NE(ev.find("AUTH LOGIN"), std::string::npos);
        } else {
            EXPECT_FALSE(ok) << k.mode;
            EXPECT_NE(LANYX_GetLastError(), 0u);
            // bAuth is set in these cases too, so the missing AUTH line shows that the handshake
            // failed before the credentials were used.
            EXPECT_EQ(ev.find("AUTH"), std::string::npos) << ev;
            EXPECT_EQ(ev.find("MAIL"), std::string::npos) << ev;
        }
        peer.Stop();
        RemoveTree(out);
    }
}

// Security 1 against a server without STARTTLS: the account never goes over
// the plain link (5004); without bAuth the mail goes on.
TEST_F(SmtpClientTest, NoStartTlsKeepsCredentialsOffThePlainLink)
{
    StartServer({"--mechs", "LOGIN,PLAIN"});
    // Both rounds use one server. The first round, with bAuth, sends no mail, so mail 0 below
    // belongs to the second, and the AUTH search afterwards covers both.
    for (unsigned bAuth : {1u, 0u}) {
        NET_SMTPCLIENT_PARAM p = Param(peer.Port(), 1);
        p.bAuth = bAuth;
        int h = Create(p);
        ASSERT_TRUE(NET_SMTPCLIENT_AddRecipient(h, 0, "to@example.org", nullptr));
        EXPECT_EQ(NET_SMTPCLIENT_SendMail(h, nullptr, nullptr), bAuth ? FALSE : TRUE);
        EXPECT_EQ(LANYX_GetLastError(), bAuth ? 5004u : 0u);
    }
    std::string ev = Events();
    EXPECT_EQ(ev.find("AUTH"), std::string::npos) << ev;
    EXPECT_NE(MailJson(0).find("\"tls\": false"), std::string::npos);
}

// Each handle is refused at a later point of the dialogue than the server's greeting, with a
// different code: 5002 and 5003 are the client's own, 550 is the server's reply passed on.
TEST_F(SmtpClientTest, RefusalsLeaveTheirCodes)
{
    StartServer({"--size", "1000", "--refuse-rcpt", "badcc@example.org"});
    NET_SMTPCLIENT_PARAM p = Param(peer.Port());
    // No recipient: 5003 after MAIL FROM.
    int h = Create(p);
    EXPECT_FALSE(NET_SMTPCLIENT_SendMail(h, nullptr, nullptr));
    EXPECT_EQ(LANYX_GetLastError(), 5003u);
    // SIZE 1000 and a 1 KB attachment: 5002 before MAIL FROM.
    std::string kb(1024, 'k');
    int h2 = Create(p);
    ASSERT_TRUE(NET_SMTPCLIENT_AddRecipient(h2, 0, "to@example.org", nullptr));
    ASSERT_TRUE(NET_SMTPCLIENT_AddAttachment(h2, 1, "kb.bin", kb.data(), 1024));
    // The previous handle already left a MAIL line in the file, so only what is written after this
    // offset counts.
    size_t before = Events().size();
    EXPECT_FALSE(NET_SMTPCLIENT_SendMail(h2, nullptr, nullptr));
    EXPECT_EQ(LANYX_GetLastError(), 5002u);
    EXPECT_EQ(Events().find("MAIL", before), std::string::npos);
    // A refused Cc after the To was accepted: its code.
    int h3 = Create(p);
    ASSERT_TRUE(NET_SMTPCLIENT_AddRecipient(h3, 0, "to@example.org", nullptr));
    ASSERT_TRUE(NET_SMTPCLIENT_AddRecipient(h3, 1, "badcc@example.org", nullptr));
    // The Bcc comes after the refused Cc, so it shows whether the client goes on after a refusal.
    // It must not: no RCPT line for it may follow.
    ASSERT_TRUE(NET_SMTPCLIENT_AddRecipient(h3, 2, "bcc@example.org", nullptr));
    before = Events().size();
    EXPECT_FALSE(NET_SMTPCLIENT_SendMail(h3, nullptr, nullptr));
    EXPECT_EQ(LANYX_GetLastError(), 550u);
    std::string ev = Events().substr(before);
    EXPECT_NE(ev.find("RCPT to@example.org\nRCPT badcc@example.org\n"), std::string::npos) << ev;
    // "badcc@" does not contain "bcc@", so the refused address cannot trip this search.
    EXPECT_EQ(ev.find("bcc@"), std::string::npos);
}

// A FALSE from the callback ends the mail in the middle of its data. The server must not store the
// torn mail, so the next complete one is still number 0.
TEST_F(SmtpClientTest, ProgressCallbackStopsTheMail)
{
    StartServer({});
    NET_SMTPCLIENT_PARAM p = Param(peer.Port());
    int h = Create(p);
    ASSERT_TRUE(NET_SMTPCLIENT_AddRecipient(h, 0, "to@example.org", nullptr));
    std::string data(20000, 'd');
    ASSERT_TRUE(NET_SMTPCLIENT_AddAttachment(h, 1, "d.bin", data.data(), (unsigned)data.size()));
    Progress prog;
    // Index 0 stops at the first report, so exactly one entry may be recorded.
    prog.stopAt = 0;
    EXPECT_FALSE(NET_SMTPCLIENT_SendMail(h, ProgressCb, &prog));
    EXPECT_EQ(prog.seen.size(), 1u);
    // The link was closed: the next mail connects again and arrives.
    prog.stopAt = -1;
    EXPECT_TRUE(NET_SMTPCLIENT_SendMail(h, nullptr, nullptr)) << LANYX_GetLastError();
    // The events file is polled for a while instead of being read once. Finding "DATA 0" but no
    // "DATA 1" means that one mail was completed over both sends.
    EXPECT_TRUE(WaitUntil([&] { return Events().find("DATA 0") != std::string::npos; }, 3000));
    EXPECT_EQ(Events().find("DATA 1"), std::string::npos);
}

// Replies split over receives, a reply that never ends, an over-long line, a
// reset in the middle of DATA and a stalled server.
TEST_F(SmtpClientTest, HostileServer)
{
    struct Case { const char* scenario; bool ok; int err; };   // err -1: any nonzero
    const Case cases[] = {
        {"split", true, 0}, {"longline", true, 0}, {"endless", false, 0}, {"reset", false, -1}, {"stall", false, -1},
    };
    for (const Case& c : cases) {
        std::string log = out + "/" + c.scenario + ".log";
        ASSERT_TRUE(peer.StartPy("smtp_fake_peer.py", {c.scenario, log}));
        NET_SMTPCLIENT_PARAM p = Param(peer.Port());
        // Shorter than the 3000 from Param(), so that the stalled server is given up sooner.
        p.dwRecvTimeout = 1000;
        int h = Create(p);
        ASSERT_TRUE(NET_SMTPCLIENT_AddRecipient(h, 0, "to@example.org", nullptr));
        std::string data(9000, 'z');
        ASSERT_TRUE(NET_SMTPCLIENT_AddAttachment(h, 1, "z.bin", data.data(), (unsigned)data.size()));
        EXPECT_EQ(NET_SMTPCLIENT_SendMail(h, nullptr, nullptr), c.ok ? TRUE : FALSE) << c.scenario;
        // In the "endless" case SendMail returns FALSE while the last error stays 0, so the return
        // value and the code have to be checked separately. An err of -1 accepts any code but 0.
        if (c.err >= 0) {
            EXPECT_EQ(LANYX_GetLastError(), (unsigned)c.err) << c.scenario;
        }
        else EXPECT_NE(LANYX_GetLastError(), 0u) << c.scenario;
        if (c.ok) {
            EXPECT_NE(ReadWholeFile(log).find("DATA-BYTES"), std::string::npos) << c.scenario;
        }
        NET_SMTPCLIENT_Destroy(h);
        // Create() appended this handle last, so pop_back removes the one just destroyed.
        handles.pop_back();
        peer.Stop();
    }
}

// Counts each position where the text starts, overlaps included, because the search moves on by
// one character: "aa" occurs twice in "aaa".
size_t CountOf(const std::string& s, const std::string& what)
{
    size_t n = 0;
    for (size_t pos = s.find(what); pos != std::string::npos; pos = s.find(what, pos + 1)) ++n;
    return n;
}

// An authenticated link carries mail after mail: the server saw one EHLO and
// one AUTH for three mails on the handle, each mail from the account.
TEST_F(SmtpClientTest, AuthenticatedLinkCarriesSeveralMails)
{
    for (const char* mechs : {"LOGIN", "PLAIN"}) {
        SetUp();
        StartServer({"--mechs", mechs});
        NET_SMTPCLIENT_PARAM p = Param(peer.Port());
        p.bAuth = 1;
        int h = Create(p);
        // Added once for all three mails: recipients stay on the handle after a send, while the
        // text is replaced before each one.
        ASSERT_TRUE(NET_SMTPCLIENT_AddRecipient(h, 0, "to@example.org", nullptr));
        for (int i = 0; i < 3; ++i) {
            std::string text = "mail " + std::to_string(i);
            ASSERT_TRUE(LANYX_SMTPCLIENT_SetMailText(h, text.c_str()));
            ASSERT_TRUE(NET_SMTPCLIENT_SendMail(h, nullptr, nullptr)) << mechs << " mail " << i << " err "
                                                                    << LANYX_GetLastError() << "\n" << Events();
            EXPECT_EQ(Unhex(Inspect(Eml(i)).body), text + "\r\n\r\n");
            EXPECT_NE(MailJson(i).find(std::string("\"login\": \"") + kUser + "\""), std::string::npos) << i;
        }
        std::string ev = Events();
        // A second EHLO or AUTH would mean that the client had connected or logged in again
        // between mails.
        EXPECT_EQ(CountOf(ev, "EHLO"), 1u) << ev;
        EXPECT_EQ(CountOf(ev, "AUTH"), 1u) << ev;
        EXPECT_EQ(CountOf(ev, "DATA"), 3u) << ev;
        NET_SMTPCLIENT_Destroy(h);
        handles.clear();
        peer.Stop();
        RemoveTree(out);
    }
}

// A kept link the server has dropped between two mails: the next mail
// connects again and is sent.
TEST_F(SmtpClientTest, DroppedKeptLinkIsOpenedAgain)
{
    StartServer({});
    NET_SMTPCLIENT_PARAM p = Param(peer.Port());
    int h = Create(p);
    ASSERT_TRUE(NET_SMTPCLIENT_AddRecipient(h, 0, "to@example.org", nullptr));
    ASSERT_TRUE(LANYX_SMTPCLIENT_SendMail(h));
    // The handle keeps the port it was created with, so the new server has to listen on the same
    // one.
    int port = peer.Port();
    peer.Stop();
    ASSERT_TRUE(peer.StartPy("smtp_peer.py", {"--out", out, "--port", std::to_string(port)}));
    ASSERT_TRUE(LANYX_SMTPCLIENT_SendMail(h)) << LANYX_GetLastError();
    // The restarted server counts from 0 again and adds to the same events file, so "DATA 0"
    // appears once for each server.
    EXPECT_EQ(CountOf(Events(), "DATA 0"), 2u) << Events();
}

// Non-ASCII header text reaches a standard parser as the host wrote it:
// encoded words in the mail's charset, folded, never raw 8-bit bytes.
TEST_F(SmtpClientTest, HeaderTextIsSentAsEncodedWords)
{
    StartServer({});
    const std::string utf8Subject = "\xe4\xb8\xad\xe6\x96\x87\xe4\xb8\xbb\xe9\xa2\x98 subject "
                                    + std::string(40, 'x') + " \xc3\xa9t\xc3\xa9 \xe4\xb8\xad\xe6\x96\x87";
    const std::string gbText = "\xd6\xd0\xce\xc4\xb2\xe2\xca\xd4";   // four characters in GB2312
    const std::string gbAsUtf8 = "\xe4\xb8\xad\xe6\x96\x87\xe6\xb5\x8b\xe8\xaf\x95";
    // The subjects are long enough to need folding. The GB2312 one has 57 bytes, which is 76
    // characters in Base64 even before the framing of an encoded word, so it cannot fit on one
    // line of 76.
    struct Case { unsigned charset; std::string subject, name, subjectOut, nameOut; };
    const Case cases[] = {
        {1, utf8Subject, "J\xc3\xbcrgen", utf8Subject, "J\xc3\xbcrgen"},
        {2, gbText + " " + gbText + gbText + gbText + gbText + gbText + gbText, gbText,
         gbAsUtf8 + " " + gbAsUtf8 + gbAsUtf8 + gbAsUtf8 + gbAsUtf8 + gbAsUtf8 + gbAsUtf8, gbAsUtf8},
        {1, "plain ascii", "Doe, John", "plain ascii", "Doe, John"},
    };
    int n = 0;
    for (const Case& c : cases) {
        NET_SMTPCLIENT_PARAM p = Param(peer.Port(), 0, c.charset);
        snprintf(p.szSubject, sizeof(p.szSubject), "%s", c.subject.c_str());
        snprintf(p.szSenderName, sizeof(p.szSenderName), "%s", c.name.c_str());
        int h = Create(p);
        ASSERT_TRUE(NET_SMTPCLIENT_AddRecipient(h, 0, "to@example.org", c.name.c_str()));
        ASSERT_TRUE(NET_SMTPCLIENT_AddRecipient(h, 1, "cc@example.org", "Plain Cc"));
        ASSERT_TRUE(NET_SMTPCLIENT_SendMail(h, nullptr, nullptr)) << LANYX_GetLastError();
        std::string raw = ReadWholeFile(Eml(n));
        std::string head = raw.substr(0, raw.find("\r\n\r\n"));
        // The cast is needed because plain char may be signed, and a byte above 127 would then be
        // negative and pass the comparison.
        EXPECT_TRUE(std::none_of(head.begin(), head.end(), [](char ch) { return (unsigned char)ch >= 0x80; })) << head;
        // A line that holds an encoded word stays within 76 characters (RFC 2047 2).
        size_t start = 0;
        for (size_t pos; (pos = head.find("\r\n", start)) != std::string::npos; start = pos + 2) {
            std::string line = head.substr(start, pos - start);
            if (line.find("=?") != std::string::npos) {
                EXPECT_LE(line.size(), 76u) << line;
            }
        }
        Mail m = Inspect(Eml(n++));
        EXPECT_EQ(m.head["dec-Subject"], c.subjectOut) << head;
        // A comma separates addresses in a header, so "Doe, John" has to be quoted to stay one
        // name. The other two names contain no comma and are expected without quotes.
        EXPECT_EQ(m.head["dec-From"], (c.charset == 1 && c.name.find(',') != std::string::npos ? "\"" + c.nameOut + "\""
                                                                                               : c.nameOut)
                                      + " <sender@example.org>") << head;
        EXPECT_NE(m.head["dec-To"].find(c.nameOut), std::string::npos) << head;
        EXPECT_NE(m.head["dec-To"].find("<to@example.org>"), std::string::npos) << head;
        // A name in plain ASCII is not turned into an encoded word, even in a mail whose other
        // headers need it.
        EXPECT_EQ(m.head["Cc"], "Plain Cc<cc@example.org>");
    }
}

// The body's transfer encoding says what it holds: 7bit for ASCII, 8bit
// (with BODY=8BITMIME) for a server that offers 8BITMIME, else Base64;
// the text reaches the parser as it was, with or without attachments.
TEST_F(SmtpClientTest, BodyIsLabelledByWhatItHolds)
{
    // Mixes two- and three-byte characters, a long line, line breaks and a leading dot, so the
    // label, the line handling and the dot doubling are tested together.
    const std::string eight = "Gr\xc3\xbc\xc3\x9f " + std::string(100, 'e') + "\r\n\xe4\xb8\xad\xe6\x96\x87\r\n.dot line";
    struct Case { bool offer8bit; std::string body; bool attach; const char* cte; bool bodyParam; };
    const Case cases[] = {
        {true, "only ascii", false, "7bit", false},
        {true, eight, false, "8bit", true},
        {false, eight, false, "base64", false},
        {true, eight, true, "8bit", true},
        {false, eight, true, "base64", false},
    };
    for (const Case& c : cases) {
        SetUp();
        if (c.offer8bit) {
            StartServer({});
        } else {
            StartServer({"--no-8bitmime"});
        }
        NET_SMTPCLIENT_PARAM p = Param(peer.Port());
        int h = Create(p);
        ASSERT_TRUE(NET_SMTPCLIENT_AddRecipient(h, 0, "to@example.org", nullptr));
        ASSERT_TRUE(LANYX_SMTPCLIENT_SetMailText(h, c.body.c_str()));
        if (c.attach) {
            ASSERT_TRUE(NET_SMTPCLIENT_AddAttachment(h, 1, "a.bin", "data", 4));
        }
        ASSERT_TRUE(NET_SMTPCLIENT_SendMail(h, nullptr, nullptr)) << c.cte << " " << LANYX_GetLastError();
        Mail m = Inspect(Eml(0));
        EXPECT_EQ(m.head["cte"], c.cte) << c.cte << c.attach;
        std::string got = Unhex(m.body);
        // Only the start is compared, since line ends follow the text in the stored mail.
        EXPECT_EQ(got.substr(0, c.body.size()), c.body) << c.cte << c.attach;
        // BODY=8BITMIME belongs to the 8bit cases alone: ASCII text does not ask for it even when
        // the server offers it, and Base64 has no need of it.
        EXPECT_EQ(Events().find("MAIL sender@example.org BODY=8BITMIME") != std::string::npos, c.bodyParam) << Events();
        NET_SMTPCLIENT_Destroy(h);
        handles.clear();
        peer.Stop();
        RemoveTree(out);
    }
}

// The authentication lines are sent but never logged: the log of a full
// LOGIN and PLAIN dialogue holds neither the password nor its Base64.
TEST(SmtpClientLog, CredentialsNeverReachTheLog)
{
    // Uses no fixture, because the library has to be started and stopped inside the test, around
    // the log. The directories, handles and servers are therefore handled here by hand.
    std::string out = MakeTempDir("smtp-log-out"), dir = MakeTempDir("smtp-log");
    LinkTestPeer peer;
    ASSERT_TRUE(peer.StartPy("smtp_peer.py", {"--out", out, "--mechs", "PLAIN"}));
    LinkTestPeer peer2;
    ASSERT_TRUE(peer2.StartPy("smtp_peer.py", {"--out", out, "--mechs", "LOGIN"}));
    ASSERT_TRUE(LANYX_Init());
    ASSERT_TRUE(LANYX_SetLogToFile(3, dir.c_str(), 0));
    for (int port : {peer.Port(), peer2.Port()}) {
        NET_SMTPCLIENT_PARAM p = Param(port);
        p.bAuth = 1;
        int h = NET_SMTPCLIENT_Create(&p);
        ASSERT_TRUE(NET_SMTPCLIENT_AddRecipient(h, 0, "to@example.org", nullptr));
        EXPECT_TRUE(NET_SMTPCLIENT_SendMail(h, nullptr, nullptr)) << LANYX_GetLastError();
        EXPECT_TRUE(NET_SMTPCLIENT_Destroy(h));
    }
    // The library is shut down before the files are read, so the search also covers whatever is
    // logged up to that point.
    ASSERT_TRUE(LANYX_Fini());
    std::string text;
    for (const std::string& name : ListDir(dir)) text += ReadWholeFile(dir + "/" + name);
    // Shows that sent lines do reach the log. Without this, the searches for absent text below
    // would also pass on an empty log.
    EXPECT_NE(text.find("Send data: MAIL FROM:<sender@example.org>"), std::string::npos) << text.substr(0, 2000);
    for (const std::string& secret : {std::string(kPassword), std::string("czBjvpH7BONcf1M="),   // Base64 of the password
                                      std::string("bWFpbHVzZXIAbWFpbHVzZXIAczBjvpH7BONcf1M=")}) {    // the PLAIN message
        EXPECT_EQ(text.find(secret), std::string::npos) << secret;
    }
    // The blank at the end matters: it matches the command followed by its argument, but not a
    // server's offer that ends with the word PLAIN.
    EXPECT_EQ(text.find("AUTH PLAIN "), std::string::npos);
    RemoveTree(dir);
    RemoveTree(out);
}

} // namespace
