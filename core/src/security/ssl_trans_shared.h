// TLS state the loader, the contexts and the CA stores share; touched only under SSLLibLock.
#pragma once

#include <string>

#include "security/openssl_api.h"
#include "security/ssl_trans.h"

#define SSL_CTRL_SET_VERIFY_CERT_STORE_VALUE 106
#define SERVER_CTX_CACHE_NUM 64

namespace Ostrix {

// The shared client context and the CA file loaded into it ("" when the CA
// directory was).
extern SSL_SHARED_CTX g_struClientCtx;
extern std::string    g_strClientCAFile;

inline COpenSSLAPI* Api()
{
    return GetGlobalOpenSSLAPI();
}

inline BOOL IsNewLib()
{
    return Api()->GetVersionNum() >= OPENSSL_VERSION_1_1_1A;
}

// The client method of a version (SSL_VERSION_*); *pbValid FALSE when the
// version has none.
const SSL_METHOD* ClientMethod(u32 v, BOOL* pbValid);
// The store of the system trust context, made on first use; NULL when it cannot be.
X509_STORE* SystemCAStore();

} // namespace Ostrix
