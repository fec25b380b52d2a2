// Server-side ALPN selection: the server's order of preference over the client's offer.
#include <gtest/gtest.h>

#include <string>

#include "security/ssl_server_alpn.h"

namespace {

std::string Pick(const std::string& server, const std::string& client)
{
    i32 i = SSLServerAlpnPick((const u8*)server.data(), (u32)server.size(), (const u8*)client.data(), (u32)client.size());
    return i < 0 ? "-" : client.substr((size_t)i + 1, (unsigned char)client[(size_t)i]);
}

}  // namespace

TEST(SslServerAlpn, PicksTheServersFirstChoiceTheClientOffers)
{
    const std::string h2h1("\x02h2\x08http/1.1", 12);
    const std::string h1h2("\x08http/1.1\x02h2", 12);
    struct Case { std::string server, client, want; } cases[] = {
        {h2h1, h1h2, "h2"},                                    // the server's order wins
        {h1h2, h2h1, "http/1.1"},
        {h2h1, std::string("\x08http/1.1", 9), "http/1.1"},
        {h2h1, std::string("\x03h2c\x06spdy/3", 11), "-"},      // nothing in common
        {h2h1, std::string("\x01h", 2), "-"},                   // a prefix is no match
        {h2h1, std::string("\x05h2", 3), "-"},                  // offer cut short
        {h2h1, std::string("\x00\x02h2", 4), "-"},              // empty name in the offer
        {std::string("\x02h2\x09http", 8), h2h1, "-"},          // server list cut short
        {"", h2h1, "-"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Pick(c.server, c.client), c.want) << c.want;
    }
    EXPECT_FALSE(Interim_SSLServerOfferAlpn(nullptr, (const u8*)h2h1.data(), (u32)h2h1.size()));
}
