// OpenSSL table calls of the DTLS server link for entries a library may lack.
#include "security/openssl_api.h"

namespace Ostrix {

int COpenSSLAPI::SSLTrans_DTLSv1_listen(SSL* ssl, BIO_ADDR* peer) const
{
    return m_fnDTLSv1Listen != nullptr ? m_fnDTLSv1Listen(ssl, peer) : -1;
}

long COpenSSLAPI::SSLTrans_BIO_ctrl(BIO* bp, int cmd, long larg, void* parg, long tDefault) const
{
    return m_fnBioCtrl != nullptr && bp != nullptr ? m_fnBioCtrl(bp, cmd, larg, parg) : tDefault;
}

BIO* COpenSSLAPI::SSLTrans_get_rbio(const SSL* ssl) const
{
    return m_fnGetRbio != nullptr ? m_fnGetRbio(ssl) : nullptr;
}

} // namespace Ostrix
