// Random hex texts from OpenSSL's generator, over a stand-in crypto library
// whose random call the test controls.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "base/global/core_global_ctrl.h"
#include "base/utils/core_utils.h"
#include "depend_lib_loader.h"
#include "security/ssl_trans.h"
#include "test_support.h"

using namespace LanyxTest;

namespace {

// Bytes A0 A1 A2 ...; the result comes from LANYX_STANDIN_RAND (default 1).
const char kStandIn[] =
    "#include <stdlib.h>\n"
    "static int s_iCalls;\n"
    "unsigned long OpenSSL_version_num(void) { return 0x30000000UL; }\n"
    "const char* OpenSSL_version(int t) { (void)t; return \"OpenSSL 3.0.0 stand-in\"; }\n"
    "int RAND_bytes(unsigned char* b, int n) {\n"
    "  const char* m = getenv(\"LANYX_STANDIN_RAND\");\n"
    "  ++s_iCalls;\n"
    "  for (int i = 0; i < n; ++i) b[i] = (unsigned char)(0xA0 + i);\n"
    "  return m != 0 ? atoi(m) : 1;\n"
    "}\n"
    "int standin_calls(void) { return s_iCalls; }\n";

// An empty string counts as hex, since no character outside the set is found.
bool IsHex(const std::string& s)
{
    return s.find_first_not_of("0123456789abcdef") == std::string::npos;
}

class RandomHexSSL : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_strDir = MakeTempDir("lanyx_randssl_");
        ASSERT_FALSE(m_strDir.empty());
        std::string strSrc = m_strDir + "/standin.c";
        m_strLib = m_strDir + "/libstandin-crypto.so";
        WriteWholeFile(strSrc, std::string(kStandIn));
        ASSERT_EQ(0, RunQuiet("cc -shared -fPIC -o " + m_strLib + " " + strSrc));
        Ostrix::CCoreGlobalCtrlBase* pCtrl = GetCoreGlobalCtrl();
        ASSERT_TRUE(pCtrl->SetDllLoadPath(BASE_DLL_SSLEASY, m_strLib.c_str()));
        ASSERT_TRUE(pCtrl->SetDllLoadPath(BASE_DLL_LIBEAY, m_strLib.c_str()));
        ASSERT_TRUE(pCtrl->Init());
        unsetenv("LANYX_STANDIN_RAND");
    }
    void TearDown() override
    {
        unsetenv("LANYX_STANDIN_RAND");
        GetCoreGlobalCtrl()->Fini();
        RemoveTree(m_strDir);
    }
    int Calls()
    {
        // RTLD_NOLOAD yields a handle only if the library is already in the process, so the
        // counter read is that of the copy under test, not of a new one. The result is -1 while it
        // is not loaded, and dlclose gives back the reference taken here.
        void* h = dlopen(m_strLib.c_str(), RTLD_NOW | RTLD_NOLOAD);
        if (h == nullptr)
            return -1;
        int (*fn)(void) = reinterpret_cast<int (*)(void)>(dlsym(h, "standin_calls"));
        int n = fn != nullptr ? fn() : -1;
        dlclose(h);
        return n;
    }
    std::string m_strDir;
    std::string m_strLib;
};

} // namespace

TEST_F(RandomHexSSL, OpenSSLBytesUpTo16DigitsAndRuntimeOtherwise)
{
    struct Case
    {
        const char* pName;
        const char* pResult;    // the stand-in's RAND_bytes result
        u32         dwLen;
        bool        bFromSSL;   // digits are the stand-in's bytes
        int         iCalls;     // RAND_bytes calls made by this case
    };
    const Case cases[] = {
        {"16 digits", "1", 16, true, 1},
        {"odd count ends with the first digit of a pair", "1", 5, true, 1},
        {"17 digits: runtime generator, OpenSSL not asked", "1", 17, false, 0},
        {"negative result: runtime generator", "-1", 16, false, 1},
        {"result 0 (failed draw): runtime generator", "0", 16, false, 1},
    };
    // Two digits per byte from A0 upwards, so 16 digits use eight bytes. A count of 5 gives
    // "a0a1a", with the third byte cut to its first digit.
    const std::string strPattern = "a0a1a2a3a4a5a6a7";
    char szWarm[4];
    Utils_GetRandomHexSSL(szWarm, 2);   // first use loads the stand-in
    ASSERT_TRUE(Ostrix::CSSLTrans::IsSSLLoaded());
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.pName);
        setenv("LANYX_STANDIN_RAND", c.pResult, 1);
        int iBefore = Calls();
        ASSERT_GE(iBefore, 1);
        char szOut[40];
        // Z is no hex digit, so a position left unwritten fails the hex check and a write past the
        // count changes szOut[dwLen].
        memset(szOut, 'Z', sizeof(szOut));
        Utils_GetRandomHexSSL(szOut, c.dwLen);
        EXPECT_EQ('Z', szOut[c.dwLen]) << "no NUL, nothing past the count";
        std::string s(szOut, c.dwLen);
        EXPECT_TRUE(IsHex(s)) << s;
        if (c.bFromSSL)
            EXPECT_EQ(strPattern.substr(0, c.dwLen), s);
        else
            EXPECT_NE(strPattern, s.substr(0, 16));
        // The difference in calls tells a draw that failed, which costs one call, from a length
        // for which OpenSSL is not asked at all.
        EXPECT_EQ(iBefore + c.iCalls, Calls());
    }
    Utils_GetRandomHexSSL(nullptr, 16);   // refused quietly
}
