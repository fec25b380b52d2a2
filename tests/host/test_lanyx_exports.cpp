// The shared library exports the general calls by their C names and nothing
// of its internals.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "QZLanyx.h"

namespace {

std::vector<std::string> DefinedDynamicSymbols(const std::string& sLib)
{
    std::vector<std::string> names;
    std::string sCmd = "nm -D --defined-only '" + sLib + "' 2>/dev/null";
    FILE* p = popen(sCmd.c_str(), "r");
    if (p == nullptr)
        return names;
    char szLine[4096];
    while (fgets(szLine, sizeof(szLine), p) != nullptr)
    {
        std::istringstream is(szLine);
        std::string sAddr, sType, sName;
        if (is >> sAddr >> sType >> sName)
            names.push_back(sName);
        else if (!sAddr.empty() && !sType.empty() && sName.empty())
            names.push_back(sType);
    }
    pclose(p);
    return names;
}

bool IsPublicName(const std::string& s)
{
    static const std::set<std::string> kLinkerNames = {"_init", "_fini", "_edata", "_end", "__bss_start"};
    if (kLinkerNames.count(s) != 0)
        return true;
    if (s.rfind("LANYX_", 0) == 0 || s.rfind("NET_", 0) == 0)
        return true;
    // The exported C++ client class.
    return s.find("CQZHttpClient") != std::string::npos;
}

} // namespace

TEST(LanyxExports, GeneralCallsAreExportedAndNothingInternal)
{
    std::string sLib = std::string(LANYX_BUILD_DIR) + "/lib/libQZLanyx.so";
    std::vector<std::string> names = DefinedDynamicSymbols(sLib);
    ASSERT_FALSE(names.empty()) << "nm -D found nothing in " << sLib;
    std::set<std::string> have(names.begin(), names.end());
    const char* kGeneral[] = {"LANYX_Init",       "LANYX_Fini",       "LANYX_GetLastError",       "LANYX_SetLogParam",
                              "LANYX_SetLogToFile", "LANYX_GetLocalIP", "LANYX_SetValidIP",
                              "LANYX_GetSDKBuildVersion", "LANYX_SetSDKInitCfg", "LANYX_SetDllLoadPath"};
    for (const char* p : kGeneral)
        EXPECT_EQ(have.count(p), 1u) << p << " is not exported";
    std::string sInternal;
    for (const std::string& s : names)
        if (!IsPublicName(s))
            sInternal += "  " + s + "\n";
    EXPECT_TRUE(sInternal.empty()) << "internal symbols exported:\n" << sInternal;
    // Exported with C linkage: the plain name resolves from a host.
    EXPECT_NE(reinterpret_cast<void*>(&LANYX_Init), nullptr);
}

TEST(LanyxExports, TftpAndUBootCallsAreExported)
{
    std::vector<std::string> names = DefinedDynamicSymbols(std::string(LANYX_BUILD_DIR) + "/lib/libQZLanyx.so");
    std::set<std::string> have(names.begin(), names.end());
    const char* kCalls[] = {"LANYX_StartTFTPServer",  "LANYX_StopTFTPServer",  "LANYX_GetSendFileProgress",
                            "LANYX_StartUBootServer", "LANYX_StopUBootServer", "LANYX_ReplyUBoot"};
    for (const char* p : kCalls)
        EXPECT_EQ(have.count(p), 1u) << p << " is not exported";
}

TEST(LanyxExports, KvtAndPushStreamCallsAreExported)
{
    std::vector<std::string> names = DefinedDynamicSymbols(std::string(LANYX_BUILD_DIR) + "/lib/libQZLanyx.so");
    std::set<std::string> have(names.begin(), names.end());
    const char* kCalls[] = {
        "LANYX_KvtTransStart", "LANYX_KvtTransStop", "LANYX_KvtSetParams", "LANYX_KvtTransConnect",
        "LANYX_KvtTransInputData", "LANYX_KvtTransInputRawData", "LANYX_KvtTransGetState",
        "LANYX_KvtTransGetStateEx", "LANYX_KvtTransGetCompressInfo", "LANYX_DataTransInputNoKvt",
        "LANYX_ReStartKvtInterface", "LANYX_SetStreamCheckPt", "LANYX_SetMediaSrcID", "LANYX_SetMinMaxBitrate",
        "LANYX_SetMediaDelay", "LANYX_SetMediaNTPTimeAndTimeStamp", "LANYX_SetKvtState",
        "NET_PSTREAM_StartPush", "NET_PSTREAM_Push", "NET_PSTREAM_StopPush"};
    for (const char* p : kCalls)
    {
        EXPECT_EQ(have.count(p), 1u) << p << " is not exported";
    }
    // The stand-in KVT library is a library of its own beside libQZLanyx.so.
    std::vector<std::string> kvt = DefinedDynamicSymbols(std::string(LANYX_BUILD_DIR) + "/lib/QZDependCom/libRIRod.so");
    std::set<std::string> kvtHave(kvt.begin(), kvt.end());
    EXPECT_EQ(kvtHave.count("KVT_Create"), 1u);
    EXPECT_EQ(kvtHave.count("KVT_SetState"), 1u);
    EXPECT_EQ(have.count("KVT_Create"), 0u);
}
