// Mails per second of one SMTP client handle sending 200 mails with a 10 KB
// attachment to aiosmtpd on loopback, beside Python smtplib sending the same
// mails over one connection to the same server. Usage: bench_smtp_client [runs]
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "QZLanyx.h"
#include "bench_process.h"

#define MAILS 200
#define ATTACH_LEN 10240

namespace {

int CountMails(const std::string& dir)
{
    return atoi(Run("grep -c '^DATA' " + dir + "/events 2>/dev/null").c_str());
}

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
    int failures = 0;
    for (int r = 0; r < runs; ++r) {
        // The library: one handle, one connection, 200 mails.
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
        rusage ru;
        getrusage(RUSAGE_SELF, &ru);
        if (sent != MAILS || got != MAILS) {
            printf("run %d: library sent %d, server got %d of %d: FAILED\n", r + 1, sent, got, MAILS);
            ++failures;
            continue;
        }
        double libRate = MAILS / secs;
        // Python smtplib, same server, same mail (same attachment, body and headers' shape).
        before = CountMails(dir);
        std::string py =
            "/usr/bin/python3 - <<'EOF'\n"
            "import smtplib, time, resource\n"
            "from email.message import EmailMessage\n"
            "data = open('" + attachPath + "', 'rb').read()\n"
            "s = smtplib.SMTP('127.0.0.1', " + std::to_string(port) + ")\n"
            "t0 = time.monotonic(); c0 = resource.getrusage(resource.RUSAGE_SELF)\n"
            "for i in range(" + std::to_string(MAILS) + "):\n"
            "    m = EmailMessage(); m['From'] = 'bench@example.org'; m['To'] = 'to@example.org'; m['Subject'] = 'bench'\n"
            "    m.set_content('" + body + "')\n"
            "    m.add_attachment(data, maintype='application', subtype='x-msdownload', filename='attach.bin')\n"
            "    s.send_message(m)\n"
            "t = time.monotonic() - t0; c1 = resource.getrusage(resource.RUSAGE_SELF)\n"
            "s.quit()\n"
            "print(t, (c1.ru_utime + c1.ru_stime) - (c0.ru_utime + c0.ru_stime), c1.ru_maxrss)\n"
            "EOF";
        std::string res = Run(py);
        double pySecs = 0, pyCpu = 0;
        long pyRss = 0;
        sscanf(res.c_str(), "%lf %lf %ld", &pySecs, &pyCpu, &pyRss);
        got = CountMails(dir) - before;
        if (got != MAILS || pySecs <= 0) {
            printf("run %d: smtplib: server got %d of %d: FAILED\n", r + 1, got, MAILS);
            ++failures;
            continue;
        }
        double pyRate = MAILS / pySecs;
        printf("run %d: library %.1f mails/s (cpu %.3f s, max rss %ld KB) | smtplib %.1f mails/s (cpu %.3f s, max rss %ld KB) | ratio %.2f\n",
               r + 1, libRate, cpu, ru.ru_maxrss, pyRate, pyCpu, pyRss, libRate / pyRate);
        fflush(stdout);
    }
    LANYX_Fini();
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    Run("rm -rf " + dir);
    return failures == 0 ? 0 : 1;
}
