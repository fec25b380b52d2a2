// Tests that need adapters of known addresses run this test program again
// inside a network and mount namespace of its own.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <string>

namespace NetnsReexec {

// Whether this process may make network and mount namespaces.
inline bool NamespacesPermitted()
{
    return system("unshare -n -m true >/dev/null 2>&1") == 0;
}

// Path of this test program; empty when it cannot be read.
inline std::string SelfExe()
{
    char exe[4096];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
    if (n <= 0)
        return std::string();
    exe[n] = '\0';
    return exe;
}

// Runs the shell commands of setup in a new namespace (exit status 77 when one
// fails), then exe's tests matching pFilter there with pEnvName=1 set.
// Returns the wait status of system().
inline int RunInNamespace(const std::string& exe, const std::string& setup, const char* pEnvName,
                          const char* pFilter)
{
    std::string cmd = "unshare -n -m sh -c \"" + setup + " >/dev/null 2>&1 || exit 77; " + pEnvName +
                      "=1 exec '" + exe + "' --gtest_filter=" + pFilter + "\"";
    return system(cmd.c_str());
}

} // namespace NetnsReexec
