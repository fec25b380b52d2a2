// Mails per second of one SMTP client handle sending 200 mails with a 10 KB
// attachment to aiosmtpd on loopback, beside Python smtplib sending the same
// mail (built once) 200 times over one connection to the same server. Every
// run checks the server's count and the newest mail's body and attachment.
// Usage: bench_smtp_client [runs]
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "QZLanyx.h"
#include "bench_process.h"

#define MAILS 200
#define ATTACH_LEN 10240

namespace {

int CountMails(const std::string& dir)
{
    return atoi(Run("grep -c '^DATA' " + dir + "/events 2>/dev/null").c_str());
}

// The newest mail the server kept carries the body text and the attachment
// byte for byte.
bool LastMailIntact(const std::string& dir, const std::string& attachPath, const char* body)
{
    std::string py =
        "/usr/bin/python3 - <<'EOF'\n"
        "import email, email.policy, glob, os\n"
        "path = max(glob.glob('" + dir + "/mail-*.eml'), key=lambda p: int(p.rsplit('-', 1)[1][:-4]))\n"
        "m = email.message_from_bytes(open(path, 'rb').read(), policy=email.policy.default)\n"
        "att = [p for p in m.iter_attachments()]\n"
        "text = m.get_body(preferencelist=('plain',))\n"
        "ok = len(att) == 1 and att[0].get_content() == open('" + attachPath + "', 'rb').read() \\\n"
        "     and text is not None and text.get_content().strip() == '" + std::string(body) + "'\n"
        "print('intact' if ok else 'damaged')\n"
        "EOF";
    return Run(py).rfind("intact", 0) == 0;
}

struct Figure
{
    double dRate = 0;     // mails per second
    double dCpuMs = 0;    // client processor milliseconds per mail
    long lRss = 0;        // client peak resident size, KB
};

} // namespace

int main(int argc, char** argv)
{
    int runs = argc > 1 ? atoi(argv[1]) : 3;
    std::string dir = Run("mktemp -d /tmp/bench_smtp_XXXXXX");
    dir.erase(dir.find_last_not_of("\n") + 1);
    pid_t pid = -1;
    int port = StartPeer("smtp_peer.py", {"--out", dir, "--life", "900"}, &pid);
    if (port < 0) return 1;
    if (!LANYX_Init()) return 1;
    std::string attach(ATTACH_LEN, '\0');
    for (size_t i = 0; i < attach.size(); ++i) attach[i] = (char)(i * 131 + 7);
    std::string attachPath = dir + "/attach.bin";
    FILE* af = fopen(attachPath.c_str(), "wb");
    fwrite(attach.data(), 1, attach.size(), af);
    fclose(af);
    const char* body = "Benchmark mail body line.";

    // The library: one handle, one connection, MAILS mails.
    auto fnLibrary = [&](Figure* f) {
        NET_SMTPCLIENT_PARAM p;
        memset(&p, 0, sizeof(p));
        p.dwCharset = 1;
        snprintf(p.szServer, sizeof(p.szServer), "127.0.0.1");
        p.wPort = (unsigned short)port;
        snprintf(p.szSender, sizeof(p.szSender), "bench@example.org");
        snprintf(p.szSubject, sizeof(p.szSubject), "bench");
        p.dwConnectTimeout = p.dwSendTimeout = p.dwRecvTimeout = 10000;
        int h = NET_SMTPCLIENT_Create(&p);
        NET_SMTPCLIENT_AddRecipient(h, 0, "to@example.org", nullptr);
        NET_SMTPCLIENT_AddAttachment(h, 1, "attach.bin", attach.data(), ATTACH_LEN);
        LANYX_SMTPCLIENT_SetMailText(h, body);
        int before = CountMails(dir);
        double cpu0 = CpuSeconds(RUSAGE_SELF);
        auto t0 = std::chrono::steady_clock::now();
        int sent = 0;
        for (int i = 0; i < MAILS; ++i) sent += NET_SMTPCLIENT_SendMail(h, nullptr, nullptr) ? 1 : 0;
        double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        double cpu = CpuSeconds(RUSAGE_SELF) - cpu0;
        NET_SMTPCLIENT_Destroy(h);
        int got = CountMails(dir) - before;
        if (sent != MAILS || got != MAILS || !LastMailIntact(dir, attachPath, body)) {
            printf("library: sent %d, server got %d of %d (or the last mail differs): FAILED\n", sent, got, MAILS);
            return false;
        }
        f->dRate = MAILS / secs;
        f->dCpuMs = cpu * 1e3 / MAILS;
        f->lRss = MaxRssKb();
        return true;
    };
    // Python smtplib, same server, same mail: built once, as a sender of one
    // mail to many sends would, then sent MAILS times over one connection.
    auto fnSmtplib = [&](Figure* f) {
        int before = CountMails(dir);
        std::string py =
            "/usr/bin/python3 - <<'EOF'\n"
            "import email.policy, smtplib, time, resource\n"
            "from email.message import EmailMessage\n"
            "data = open('" + attachPath + "', 'rb').read()\n"
            "m = EmailMessage(); m['From'] = 'bench@example.org'; m['To'] = 'to@example.org'; m['Subject'] = 'bench'\n"
            "m.set_content('" + body + "')\n"
            "m.add_attachment(data, maintype='application', subtype='x-msdownload', filename='attach.bin')\n"
            "raw = m.as_bytes(policy=email.policy.SMTP)\n"
            "s = smtplib.SMTP('127.0.0.1', " + std::to_string(port) + ")\n"
            "t0 = time.monotonic(); c0 = resource.getrusage(resource.RUSAGE_SELF)\n"
            "for i in range(" + std::to_string(MAILS) + "):\n"
            "    s.sendmail('bench@example.org', ['to@example.org'], raw)\n"
            "t = time.monotonic() - t0; c1 = resource.getrusage(resource.RUSAGE_SELF)\n"
            "s.quit()\n"
            "print(t, (c1.ru_utime + c1.ru_stime) - (c0.ru_utime + c0.ru_stime), c1.ru_maxrss)\n"
            "EOF";
        std::string res = Run(py);
        double pySecs = 0, pyCpu = 0;
        long pyRss = 0;
        sscanf(res.c_str(), "%lf %lf %ld", &pySecs, &pyCpu, &pyRss);
        int got = CountMails(dir) - before;
        if (got != MAILS || pySecs <= 0 || !LastMailIntact(dir, attachPath, body)) {
            printf("smtplib: server got %d of %d (or the last mail differs): FAILED\n", got, MAILS);
            return false;
        }
        f->dRate = MAILS / pySecs;
        f->dCpuMs = pyCpu * 1e3 / MAILS;
        f->lRss = pyRss;
        return true;
    };

    std::vector<Figure> lib, ref;
    bool ok = true;
    for (int r = 0; r < runs && ok; ++r) {
        Figure a, b;
        // The order alternates from run to run.
        ok = r % 2 == 0 ? fnLibrary(&a) && fnSmtplib(&b) : fnSmtplib(&b) && fnLibrary(&a);
        if (!ok) break;
        lib.push_back(a);
        ref.push_back(b);
        printf("run %d: library %.1f mails/s (cpu %.3f ms/mail, max rss %ld KB) | smtplib %.1f mails/s (cpu %.3f ms/mail, max rss %ld KB) | ratio %.2f\n",
               r + 1, a.dRate, a.dCpuMs, a.lRss, b.dRate, b.dCpuMs, b.lRss, a.dRate / b.dRate);
        fflush(stdout);
    }
    if (ok && !lib.empty()) {
        auto fnMmm = [](std::vector<double> v) {
            std::sort(v.begin(), v.end());
            char buf[96];
            snprintf(buf, sizeof(buf), "%.2f / %.2f / %.2f", v.front(), v[v.size() / 2], v.back());
            return std::string(buf);
        };
        std::vector<double> ratio, cpu;
        for (size_t i = 0; i < lib.size(); ++i) {
            ratio.push_back(lib[i].dRate / ref[i].dRate);
            cpu.push_back(lib[i].dCpuMs / ref[i].dCpuMs);
        }
        printf("library / smtplib over %zu runs (min / median / max): mails/s %s; cpu per mail %s\n", lib.size(),
               fnMmm(ratio).c_str(), fnMmm(cpu).c_str());
    }
    LANYX_Fini();
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    Run("rm -rf " + dir);
    return ok ? 0 : 1;
}
