// Starts a loopback peer process for link tests and reads the port it prints.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

// Forks and runs a program with its standard output on a pipe, then blocks until the first line or
// end of file and takes that line as the port. The process runs on until Stop, or the destructor,
// sends SIGTERM and reaps it.
class LinkTestPeer
{
public:
    LinkTestPeer() = default;
    ~LinkTestPeer() { Stop(); }

    // argv[0] is the program; the first line of its output must be the port.
    bool Start(const std::vector<std::string>& args)
    {
        int fd[2];
        if (pipe(fd) != 0)
            return false;
        m_pid = fork();
        if (m_pid == 0)
        {
            dup2(fd[1], 1);
            close(fd[0]);
            close(fd[1]);
            std::vector<char*> v;
            for (auto& s : args)
                v.push_back(const_cast<char*>(s.c_str()));
            v.push_back(nullptr);
            execv(v[0], v.data());
            _exit(127);
        }
        // With the parent's write end closed, a child that exits without printing gives end of
        // file, so fgets fails and Start returns false instead of blocking.
        close(fd[1]);
        FILE* f = fdopen(fd[0], "r");
        char line[64] = {0};
        bool ok = f != nullptr && fgets(line, sizeof(line), f) != nullptr;
        if (f)
            fclose(f);
        // atoi gives 0 for text with no leading number, so "ready" fails like missing output,
        // while "5001" gives 5001.
        m_port = ok ? atoi(line) : 0;
        return m_port > 0;
    }

    bool StartPy(const std::string& script, const std::vector<std::string>& extra)
    {
        std::vector<std::string> a = {LANYX_PYTHON, std::string(LANYX_TEST_DIR) + "/peers/" + script};
        a.insert(a.end(), extra.begin(), extra.end());
        return Start(a);
    }

    void Stop()
    {
        if (m_pid > 0)
        {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
    }

    int Port() const { return m_port; }

private:
    pid_t m_pid = -1;
    int m_port = 0;
};
