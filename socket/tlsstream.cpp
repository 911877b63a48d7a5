// TLS over a lower byte stream with OpenSSL 3.
#include "tlsstream.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>

namespace qx {

// Our BIO type, made once and kept for the life of the process.
BIO_METHOD* TTlsStream::BioMethod()
{
    static BIO_METHOD* method = [] {
        BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "qx byte stream");
        if (m) {
            BIO_meth_set_write(m, &TTlsStream::BioWrite);
            BIO_meth_set_read(m, &TTlsStream::BioRead);
            BIO_meth_set_ctrl(m, &TTlsStream::BioCtrl);
        }
        return m;
    }();
    return method;
}

namespace {

std::string ErrorQueueReason()
{
    // The earliest error says what went wrong; later ones are its echoes.
    const unsigned long e = ERR_peek_error();
    ERR_clear_error();
    if (e == 0)
        return {};
    if (const char* r = ERR_reason_error_string(e))
        return r;
    char text[256];
    ERR_error_string_n(e, text, sizeof text);
    return text;
}

std::string Sha256Hex(X509* Cert)
{
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (!Cert || X509_digest(Cert, EVP_sha256(), md, &len) != 1)
        return {};
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(len * 2);
    for (unsigned int i = 0; i < len; ++i) {
        hex += digits[md[i] >> 4];
        hex += digits[md[i] & 0xf];
    }
    return hex;
}

} // namespace

bool TTlsStream::PinMatches(const std::string& Pin, const std::string& Hex)
{
    std::string pin;
    for (const char c : Pin)
        if (c != ':')
            pin += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return !Hex.empty() && pin == Hex;
}

int TTlsStream::VerifyCallback(int PreverifyOk, X509_STORE_CTX* Store)
{
    SSL* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(Store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    auto* self = ssl ? static_cast<TTlsStream*>(SSL_get_app_data(ssl)) : nullptr;
    if (!self)
        return PreverifyOk;
    // The certificate under verification is the leaf; OpenSSL does not yet
    // keep it as the peer's when the verification fails, so it is taken here.
    if (self->FPeerSHA256.empty())
        self->FPeerSHA256 = Sha256Hex(X509_STORE_CTX_get0_cert(Store));
    // With a pin the handshake goes on: Handshake() accepts the failure
    // only for the pinned certificate, before any byte of data is sent.
    if (!PreverifyOk && !self->FSettings.PinnedSHA256.empty()) {
        // The first failure is the reason; what follows from going on
        // past it would only echo it.
        if (self->FFirstVerifyError == X509_V_OK)
            self->FFirstVerifyError = X509_STORE_CTX_get_error(Store);
        return 1;
    }
    return PreverifyOk;
}

TTlsStream::TTlsStream(TByteStream& Lower, const TSettings& Settings)
    : FLower(Lower), FSettings(Settings), FIn(kReceiveSize)
{
    ERR_clear_error();
    FCtx = SSL_CTX_new(TLS_client_method());
    if (!FCtx) {
        FError = "TLS handshake failed: " + ErrorQueueReason();
        return;
    }
    SSL_CTX_set_min_proto_version(FCtx, TLS1_2_VERSION);
    if (FSettings.Verify) {
        const int loaded = FSettings.CAFile.empty()
                               ? SSL_CTX_set_default_verify_paths(FCtx)
                               : SSL_CTX_load_verify_locations(FCtx, FSettings.CAFile.c_str(), nullptr);
        if (loaded != 1) {
            ERR_clear_error();
            FError = "Certificate verify failed: cannot load the CA file " + FSettings.CAFile;
            return;
        }
    }
    SSL_CTX_set_verify(FCtx, FSettings.Verify ? SSL_VERIFY_PEER : SSL_VERIFY_NONE, &TTlsStream::VerifyCallback);
    FSsl = SSL_new(FCtx);
    if (FSsl)
        SSL_set_app_data(FSsl, this);
    BIO* bio = FSsl ? BIO_new(BioMethod()) : nullptr;
    if (!bio) {
        FError = "TLS handshake failed: " + ErrorQueueReason();
        return;
    }
    BIO_set_data(bio, this);
    BIO_set_init(bio, 1);
    SSL_set_bio(FSsl, bio, bio);
    // A write may take part of a buffer, and be retried from wherever the
    // caller's buffer then is.
    SSL_set_mode(FSsl, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    X509_VERIFY_PARAM* param = SSL_get0_param(FSsl);
    ws::THostAddress numeric;
    const std::string& name = FSettings.ServerName;
    if (ws::ParseNumericAddress(name, numeric)) {
        // RFC 6066 3: no SNI for a literal address; the certificate must name
        // it among its IP entries.
        if (FSettings.Verify)
            X509_VERIFY_PARAM_set1_ip_asc(param, numeric.Text().substr(0, numeric.Text().find('%')).c_str());
    } else if (!name.empty()) {
        SSL_set_tlsext_host_name(FSsl, name.c_str());
        if (FSettings.Verify) {
            X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
            X509_VERIFY_PARAM_set1_host(param, name.c_str(), name.size());
        }
    }
    SSL_set_connect_state(FSsl);
}

TTlsStream::~TTlsStream()
{
    if (FSsl)
        SSL_free(FSsl); // frees the BIO with it
    if (FCtx)
        SSL_CTX_free(FCtx);
}

int TTlsStream::BioWrite(BIO* Bio, const char* Buf, int Len)
{
    auto* self = static_cast<TTlsStream*>(BIO_get_data(Bio));
    BIO_clear_retry_flags(Bio);
    const int n = self->FLower.Write(Buf, Len);
    if (n >= 0)
        return n;
    if (n == kWouldBlock)
        BIO_set_retry_write(Bio);
    else
        self->FLowerFailed = true;
    return -1;
}

int TTlsStream::BioRead(BIO* Bio, char* Buf, int Len)
{
    auto* self = static_cast<TTlsStream*>(BIO_get_data(Bio));
    BIO_clear_retry_flags(Bio);
    // OpenSSL asks for a record's header, then for its body. Each is
    // served from what one large receive brought: a receive per request
    // would cost two calls per 16 KB record, and each a short one, which
    // the socket layer answers with a quick ACK.
    std::vector<char>& in = self->FIn;
    if (self->FInStart == self->FInEnd) {
        self->FInStart = self->FInEnd = 0;
        const int n = self->FLower.Read(in.data(), static_cast<int>(in.size()));
        if (n > 0)
            self->FInEnd = static_cast<std::size_t>(n);
        else
            return self->LowerReadFailed(Bio, n);
    }
    const std::size_t take = std::min(static_cast<std::size_t>(Len), self->FInEnd - self->FInStart);
    std::memcpy(Buf, in.data() + self->FInStart, take);
    self->FInStart += take;
    return static_cast<int>(take);
}

int TTlsStream::LowerReadFailed(BIO* Bio, int n)
{
    if (n == 0) {
        FLowerClosed = true;
        return 0;
    }
    if (n == kWouldBlock)
        BIO_set_retry_read(Bio);
    else
        FLowerFailed = true;
    return -1;
}

long TTlsStream::BioCtrl(BIO*, int Cmd, long, void*)
{
    // Writes go straight to the lower stream, so a flush has nothing to do.
    return Cmd == BIO_CTRL_FLUSH ? 1 : 0;
}

std::string TTlsStream::Reason(int SslError)
{
    std::string r = ErrorQueueReason();
    if (!r.empty())
        return r;
    if (FLowerClosed)
        return "connection closed by the server";
    if (FLowerFailed)
        return "connection broken";
    if (SslError == SSL_ERROR_SYSCALL && errno != 0)
        return std::strerror(errno);
    return "error " + std::to_string(SslError);
}

int TTlsStream::Handshake()
{
    if (!FSsl || !FError.empty()) {
        if (FError.empty())
            FError = "TLS handshake failed: no TLS session";
        return kFailed;
    }
    ERR_clear_error();
    errno = 0;
    const int r = SSL_connect(FSsl);
    if (r == 1) {
        if (const std::string leaf = Sha256Hex(SSL_get0_peer_certificate(FSsl)); !leaf.empty())
            FPeerSHA256 = leaf;
        const long verify = FFirstVerifyError != X509_V_OK ? FFirstVerifyError : SSL_get_verify_result(FSsl);
        if (FSettings.Verify && verify != X509_V_OK) {
            // Only a pin lets a failed verification get this far.
            if (!PinMatches(FSettings.PinnedSHA256, FPeerSHA256)) {
                FError = std::string("Certificate verify failed: ") + X509_verify_cert_error_string(verify);
                return kFailed;
            }
            FAcceptedByPin = true;
        }
        FEstablished = true;
        return 1;
    }
    const int e = SSL_get_error(FSsl, r);
    if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
        FWantsWrite = e == SSL_ERROR_WANT_WRITE;
        return kWouldBlock;
    }
    const long verify = SSL_get_verify_result(FSsl);
    if (FSettings.Verify && verify != X509_V_OK) {
        ERR_clear_error();
        FError = std::string("Certificate verify failed: ") + X509_verify_cert_error_string(verify);
    } else {
        FError = "TLS handshake failed: " + Reason(e);
    }
    return kFailed;
}

std::string TTlsStream::Protocol() const
{
    return FSsl ? SSL_get_version(FSsl) : "";
}

int TTlsStream::Read(char* Buf, int Len)
{
    int total = 0;
    while (total < Len) {
        ERR_clear_error();
        std::size_t got = 0;
        const int r = SSL_read_ex(FSsl, Buf + total, static_cast<std::size_t>(Len - total), &got);
        if (r == 1) {
            total += static_cast<int>(got);
            continue;
        }
        const int e = SSL_get_error(FSsl, r);
        if (total > 0)
            return total; // what came; the state is seen again by the next read
        if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
            FWantsWrite = e == SSL_ERROR_WANT_WRITE;
            return kWouldBlock;
        }
        if (e == SSL_ERROR_ZERO_RETURN || FLowerClosed) {
            // close_notify, or a close without it: the reader sees the end
            // of the stream either way (NNTP's own terminators tell a
            // complete answer).
            ERR_clear_error();
            return 0;
        }
        ERR_clear_error();
        return kFailed;
    }
    return total;
}

int TTlsStream::Write(const char* Buf, int Len)
{
    ERR_clear_error();
    const int r = SSL_write(FSsl, Buf, Len);
    if (r > 0)
        return r;
    const int e = SSL_get_error(FSsl, r);
    ERR_clear_error();
    if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
        FWantsWrite = e == SSL_ERROR_WANT_WRITE;
        return kWouldBlock;
    }
    return kFailed;
}

bool TTlsStream::HasPending() const
{
    // Decrypted bytes, or received bytes OpenSSL has not asked for yet (a
    // read that wants more empties them first). The start of a record that
    // OpenSSL holds (which SSL_has_pending also counts) needs the socket to
    // bring the rest.
    return FSsl && (SSL_pending(FSsl) > 0 || FInStart < FInEnd);
}

void TTlsStream::Shutdown()
{
    if (FSsl && FEstablished && !FLowerFailed) {
        SSL_shutdown(FSsl);
        ERR_clear_error();
    }
}

} // namespace qx
