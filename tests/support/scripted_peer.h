// A peer process driven line by line: the test writes a command to its input
// and reads the one-line answer from its output.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

// Runs a program with its standard input and output on two pipes, so a test can trade one command
// for one line. Start must succeed before Ask or ReadLine; bytes read past a line end wait in
// m_buf for the next call. Stop, also run by the destructor, ends the process and closes both
// pipes.
class ScriptedPeer
{
public:
    ScriptedPeer() = default;
    ~ScriptedPeer() { Stop(); }
    // A copy would close the same descriptors and reap the same process a second time.
    ScriptedPeer(const ScriptedPeer&) = delete;
    ScriptedPeer& operator=(const ScriptedPeer&) = delete;

    bool Start(const std::vector<std::string>& args)
    {
        int in[2], out[2];
        if (pipe(in) != 0)
            return false;
        if (pipe(out) != 0)
        {
            close(in[0]);
            close(in[1]);
            return false;
        }
        m_pid = fork();
        if (m_pid == 0)
        {
            dup2(in[0], 0);
            dup2(out[1], 1);
            close(in[0]);
            close(in[1]);
            close(out[0]);
            close(out[1]);
            std::vector<char*> v;
            for (auto& s : args)
                v.push_back(const_cast<char*>(s.c_str()));
            v.push_back(nullptr);
            execv(v[0], v.data());
            _exit(127);
        }
        close(in[0]);
        // Were this write end left open here, read would not report end of file after the peer
        // exits.
        close(out[1]);
        m_in = in[1];
        m_out = out[0];
        return m_pid > 0;
    }

    // Sends one command and returns the answer line ("" after iLimitMs).
    std::string Ask(const std::string& cmd, int iLimitMs = 10000)
    {
        std::string line = cmd + "\n";
        if (write(m_in, line.data(), line.size()) != (ssize_t)line.size())
            return std::string();
        return ReadLine(iLimitMs);
    }

    std::string ReadLine(int iLimitMs = 10000)
    {
        for (;;)
        {
            // Buffered text is served first: if "a\nb\n" arrives in one read, this call returns
            // "a" and the next returns "b" without polling.
            size_t nl = m_buf.find('\n');
            if (nl != std::string::npos)
            {
                std::string r = m_buf.substr(0, nl);
                m_buf.erase(0, nl + 1);
                return r;
            }
            pollfd p{m_out, POLLIN, 0};
            // The limit covers each wait, not the whole line, so a line arriving in two pieces may
            // take nearly twice iLimitMs.
            if (poll(&p, 1, iLimitMs) <= 0)
                return std::string();
            char b[4096];
            ssize_t n = read(m_out, b, sizeof(b));
            if (n <= 0)
                return std::string();
            m_buf.append(b, (size_t)n);
        }
    }

    void Stop()
    {
        if (m_in >= 0)
        {
            (void)!write(m_in, "quit\n", 5);
            close(m_in);
            m_in = -1;
        }
        if (m_pid > 0)
        {
            bool bReaped = false;
            // Up to 50 checks 20 ms apart give the peer about one second to act on quit or end of
            // input before SIGKILL.
            for (int i = 0; i < 50 && !bReaped; ++i)
            {
                bReaped = waitpid(m_pid, nullptr, WNOHANG) == m_pid;
                if (!bReaped)
                    usleep(20000);
            }
            if (!bReaped)
            {
                kill(m_pid, SIGKILL);
                waitpid(m_pid, nullptr, 0);
            }
            m_pid = -1;
        }
        if (m_out >= 0)
        {
            close(m_out);
            m_out = -1;
        }
    }

private:
    pid_t m_pid = -1;
    int m_in = -1;
    int m_out = -1;
    std::string m_buf;
};
