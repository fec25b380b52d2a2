// apache and lighttpd (Debian apache2, lighttpd) on a loopback high port, configured by a file the
// fixture writes into a temporary folder, serving that folder's html/; ended by their process ids.
#pragma once

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "test_support.h"

namespace LanyxRealServers {

// apache with the event MPM, a 204 answer at /nothing (rewrite) and, with bH2c, mod_http2's h2c
// upgrade. The access log has "protocol path status" per request.
struct Apache
{
    std::string dir;
    int port = 0;
    int pid = 0;
    bool ok = false;

    explicit Apache(bool bH2c = false)
    {
        if (access("/usr/sbin/apache2", X_OK) != 0) return;
        dir = LanyxTest::MakeTempDir("lanyx_httpc_apache");
        chmod(dir.c_str(), 0755);
        mkdir((dir + "/html").c_str(), 0755);
        LanyxTest::WriteWholeFile(dir + "/html/small.bin", "0123456789abcdef");
        port = LanyxTest::UnusedLoopbackPort();
        const std::string mods = "/usr/lib/apache2/modules/";
        std::string conf = "ServerRoot " + dir + "\nDefaultRuntimeDir " + dir + "\nPidFile " + dir + "/apache.pid\n"
                           "Mutex file:" + dir + " default\nServerName 127.0.0.1\nListen 127.0.0.1:" + std::to_string(port) + "\n"
                           "User nobody\nGroup nogroup\n"
                           "LoadModule mpm_event_module " + mods + "mod_mpm_event.so\n"
                           "LoadModule authz_core_module " + mods + "mod_authz_core.so\n"
                           "LoadModule mime_module " + mods + "mod_mime.so\n"
                           "LoadModule rewrite_module " + mods + "mod_rewrite.so\n";
        if (bH2c) conf += "LoadModule http2_module " + mods + "mod_http2.so\nProtocols h2c http/1.1\nH2Upgrade on\n";
        conf += "ErrorLog " + dir + "/error.log\nLogFormat \"%H %U %>s\" lanyx\nCustomLog " + dir + "/access.log lanyx\n"
                "TypesConfig /dev/null\nAddType application/octet-stream .bin\n"
                "DocumentRoot " + dir + "/html\n<Directory " + dir + "/html>\n  Require all granted\n</Directory>\n"
                "RewriteEngine on\nRewriteRule ^/nothing$ - [R=204]\n";
        LanyxTest::WriteWholeFile(dir + "/apache.conf", conf);
        LanyxTest::RunCommand("chmod -R a+rX " + dir);
        std::string line = LanyxTest::RunCommand("(timeout -k 2 200 apache2 -f " + dir + "/apache.conf -DFOREGROUND >" + dir +
                                                 "/out.log 2>&1 & echo $!)");
        pid = atoi(line.c_str());
        ok = pid > 0 && LanyxTest::WaitConnectable((uint16_t)port);
    }
    ~Apache()
    {
        if (pid > 0) kill(pid, SIGTERM);
        if (!dir.empty()) {
            LanyxTest::WaitUntil([&] { return LanyxTest::ReadWholeFile(dir + "/apache.pid").empty(); }, 3000, 20);
            LanyxTest::RemoveTree(dir);
        }
    }
    std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }
    std::string Log() const { return LanyxTest::ReadWholeFile(dir + "/access.log"); }
    std::string Errors() const { return LanyxTest::RunCommand("tail -5 " + dir + "/error.log " + dir + "/out.log"); }
};

// lighttpd with its static files (it sends no "Connection: keep-alive" to HTTP/1.1 clients) and its
// default protocols, h2c upgrade among them. The access log has "protocol path status" per request.
struct Lighttpd
{
    std::string dir;
    int port = 0;
    int pid = 0;
    bool ok = false;

    Lighttpd()
    {
        if (access("/usr/sbin/lighttpd", X_OK) != 0) return;
        dir = LanyxTest::MakeTempDir("lanyx_httpc_lighttpd");
        chmod(dir.c_str(), 0755);
        mkdir((dir + "/html").c_str(), 0755);
        LanyxTest::WriteWholeFile(dir + "/html/small.bin", "0123456789abcdef");
        port = LanyxTest::UnusedLoopbackPort();
        LanyxTest::WriteWholeFile(dir + "/lighttpd.conf", "server.document-root = \"" + dir + "/html\"\nserver.bind = \"127.0.0.1\"\n"
                                                          "server.port = " + std::to_string(port) + "\n"
                                                          "server.errorlog = \"" + dir + "/error.log\"\n"
                                                          "server.modules = (\"mod_accesslog\")\n"
                                                          "accesslog.filename = \"" + dir + "/access.log\"\n"
                                                          "accesslog.format = \"%H %U %>s\"\n"
                                                          "mimetype.assign = (\".bin\" => \"application/octet-stream\")\n");
        LanyxTest::RunCommand("chmod -R a+rX " + dir);
        std::string line = LanyxTest::RunCommand("(timeout -k 2 200 lighttpd -D -f " + dir + "/lighttpd.conf >" + dir + "/out.log 2>&1 & echo $!)");
        pid = atoi(line.c_str());
        ok = pid > 0 && LanyxTest::WaitConnectable((uint16_t)port);
    }
    ~Lighttpd()
    {
        if (pid > 0) kill(pid, SIGTERM);
        if (!dir.empty()) LanyxTest::RemoveTree(dir);
    }
    std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }
    std::string Log() const { return LanyxTest::ReadWholeFile(dir + "/access.log"); }
};

}  // namespace LanyxRealServers
