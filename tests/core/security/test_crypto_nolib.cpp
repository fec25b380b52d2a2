// MD5 calls and the OpenSSL table when the OpenSSL libraries cannot be loaded:
// the core's library paths name files that do not exist.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/global/core_global_ctrl.h"
#include "base/utils/core_utils.h"
#include "depend_lib_loader.h"
#include "security/openssl_api.h"
#include "pellum_crypto.h"
#include "pellum_startup.h"
#include "security/ssl_trans.h"
#include "test_support.h"

using namespace LanyxTest;

namespace {

// Each test runs between its own Pellum_Init() and Pellum_Fini(), with library paths that point
// into a new, empty directory, so a library installed on the machine is not picked up through
// them.
class CryptoWithoutOpenSSL : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_strDir = MakeTempDir("lanyx_nossl_");
        ASSERT_FALSE(m_strDir.empty());
        Ostrix::CCoreGlobalCtrlBase* pCtrl = GetCoreGlobalCtrl();
        // Both paths are set before Pellum_Init(), so that nothing started there sees the default
        // ones.
        ASSERT_TRUE(pCtrl->SetDllLoadPath(BASE_DLL_SSLEASY, (m_strDir + "/libssl-absent.so").c_str()));
        ASSERT_TRUE(pCtrl->SetDllLoadPath(BASE_DLL_LIBEAY, (m_strDir + "/libcrypto-absent.so").c_str()));
        ASSERT_TRUE(Pellum_Init());
    }
    void TearDown() override
    {
        EXPECT_TRUE(Pellum_Fini());
        RemoveTree(m_strDir);
    }
    std::string m_strDir;
};

} // namespace

TEST_F(CryptoWithoutOpenSSL, MD5CallsLeaveZeroedOutputAndSetLastError)
{
    const u8 byData[] = "abc";
    const u8 byKey[] = "key";
    const u8 byZero[32] = {0};
    struct Case
    {
        const char* pName;
        size_t      nOut;
        // Lambdas without captures convert to this plain function pointer, which gives calls with
        // different parameters one shape.
        void (*fnCall)(const u8* pKey, const u8* pData, void* pOut);
    };
    const Case cases[] = {
        {"Pellum_MD5", 16, [](const u8*, const u8* d, void* o) { Pellum_MD5(d, 3, (u8*)o); }},
        {"Pellum_MD5Hex lower", 32, [](const u8*, const u8* d, void* o) { Pellum_MD5Hex(d, 3, (char*)o, 0); }},
        {"Pellum_MD5Hex upper", 32, [](const u8*, const u8* d, void* o) { Pellum_MD5Hex(d, 3, (char*)o, 1); }},
        {"Pellum_HMAC_MD5_Encrypt", 16,
         [](const u8* k, const u8* d, void* o) { Pellum_HMAC_MD5_Encrypt(k, 3, d, 3, (u8*)o); }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.pName);
        // Longer than the largest output of 32, so the byte behind each output can be checked.
        u8 byOut[40];
        memset(byOut, 0x5A, sizeof(byOut));
        // Cleared so that the 162 below must come from this call.
        Pellum_SetLastError(0);
        c.fnCall(byKey, byData, byOut);
        EXPECT_EQ(162u, Pellum_GetLastError());
        EXPECT_EQ(0, memcmp(byOut, byZero, c.nOut)) << HexOf(byOut, c.nOut);
        // For the hex calls this is byte 32: on failure not even a terminating zero may be written
        // there.
        EXPECT_EQ(0x5A, byOut[c.nOut]) << "nothing past the output";
    }
    // A NULL output is refused with 17.
    Pellum_SetLastError(0);
    Pellum_MD5(byData, 3, nullptr);
    EXPECT_EQ(17u, Pellum_GetLastError());
    EXPECT_FALSE(Ostrix::CSSLTrans::IsSSLLoaded());
}

TEST_F(CryptoWithoutOpenSSL, TableStaysEmptyAndRandomTextFallsBack)
{
    Ostrix::COpenSSLAPI* pTable = GetOpenSSLAPI();
    EXPECT_EQ(GetGlobalOpenSSLAPI(), pTable) << "the table's address, also when loading failed";
    EXPECT_EQ(pTable, GetOpenSSLAPI());
    EXPECT_FALSE(Ostrix::CSSLTrans::IsSSLLoaded());
    EXPECT_EQ(0u, pTable->GetVersionNum());
    u8 byRand[8];
    // The table's address is valid although nothing was loaded; a call through it returns -1
    // instead of jumping to a null pointer.
    EXPECT_EQ(-1, pTable->SSLTrans_RAND_Bytes(byRand, 8)) << "empty slot";

    char szA[17] = {0}, szB[17] = {0};
    // 16 counts the hex digits, so the buffer needs a 17th byte for the terminator.
    Utils_GetRandomHexSSL(szA, 16);
    Utils_GetRandomHexSSL(szB, 16);
    EXPECT_EQ(16u, strlen(szA));
    EXPECT_EQ(std::string::npos, std::string(szA).find_first_not_of("0123456789abcdef"));
    // Two equal results would mean a constant fallback; by chance 16 digits agree once in 2^64.
    EXPECT_STRNE(szA, szB);
}
