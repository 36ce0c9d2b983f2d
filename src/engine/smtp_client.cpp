#include "engine/smtp_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <variant>

#include "core/connection_errors.h"
#include "core/text_case.h"
#include "platform/services/net.h"

namespace mail::engine {

namespace {

struct EasyDeleter {
    void operator()(CURL* e) const { curl_easy_cleanup(e); }
};
struct MultiDeleter {
    void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};
struct ListDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

struct Upload {
    std::string_view bytes;
    std::size_t sent = 0;
};

std::size_t read_upload(char* buffer, std::size_t size, std::size_t count, void* user) {
    auto* up = static_cast<Upload*>(user);
    std::size_t n = std::min(size * count, up->bytes.size() - up->sent);
    std::memcpy(buffer, up->bytes.data() + up->sent, n);
    up->sent += n;
    return n;
}

std::string url_for(const SmtpServer& server) {
    std::string host = server.host.find(':') != std::string::npos ? "[" + server.host + "]" : server.host;
    // The path is what curl greets with: EHLO localhost.
    return std::string(server.tls == SmtpTls::Implicit ? "smtps://" : "smtp://") + host + ":" +
           std::to_string(server.port) + "/localhost";
}

std::string angle(std::string_view address) { return "<" + std::string(address) + ">"; }

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<const CancelFlag*>(user)->is_cancelled() ? 1 : 0;
}

// The kind of failure from curl's code and the system's error number; curl's own text quotes
// the host name, which must not decide the sentence the user reads.
FailureKind kind_of(CURLcode code, long os_error) {
    switch (code) {
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY: return FailureKind::HostNotFound;
        case CURLE_OPERATION_TIMEDOUT: return FailureKind::TimedOut;
        case CURLE_LOGIN_DENIED: return FailureKind::Authentication;
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_USE_SSL_FAILED: return FailureKind::Certificate;
        case CURLE_COULDNT_CONNECT:
            if (os_error == ECONNREFUSED) return FailureKind::Refused;
            if (os_error == ENETUNREACH || os_error == EHOSTUNREACH) return FailureKind::Unreachable;
            if (os_error == ETIMEDOUT) return FailureKind::TimedOut;
            return FailureKind::Unspecified;
        default: return FailureKind::Unspecified;
    }
}

// The TLS mode of the server (STARTTLS is not optional: without it the password would go out
// in the clear) and the one login mechanism the credentials call for.
void secure_and_sign_in(CURL* e, const SmtpServer& server, const Credentials& credentials) {
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, server.tls == SmtpTls::Implicit ? "smtps" : "smtp");
    curl_easy_setopt(e, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
    if (const auto* p = std::get_if<PasswordCredentials>(&credentials)) {
        curl_easy_setopt(e, CURLOPT_USERNAME, p->login.c_str());
        curl_easy_setopt(e, CURLOPT_PASSWORD, p->password.c_str());
        curl_easy_setopt(e, CURLOPT_LOGIN_OPTIONS, "AUTH=LOGIN");
    } else {
        const auto& o = std::get<OAuthCredentials>(credentials);
        curl_easy_setopt(e, CURLOPT_USERNAME, o.login.c_str());
        curl_easy_setopt(e, CURLOPT_XOAUTH2_BEARER, o.access_token.c_str());
        curl_easy_setopt(e, CURLOPT_LOGIN_OPTIONS, "AUTH=XOAUTH2");
    }
}

// curl's text for the failure, with what tells its cause: the system's error and the server's
// reply code. Not yet made friendly.
Error failure_of(CURL* e, CURLcode code, const char* error_buffer) {
    std::string text = curl_easy_strerror(code);
    if (error_buffer[0] && text != error_buffer) text += std::string(": ") + error_buffer;
    // curl names a failed connect without its cause; the system's text says "refused" and the like.
    long os_error = 0;
    curl_easy_getinfo(e, CURLINFO_OS_ERRNO, &os_error);
    if (os_error != 0) text += std::string(" (") + std::strerror(static_cast<int>(os_error)) + ")";
    long reply = 0;
    curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &reply);
    std::string reply_text = std::to_string(reply);
    // The reply code is what tells a refused login (535) from any other refusal.
    if (reply > 0 && text.find(reply_text) == std::string::npos) text += " (server replied " + reply_text + ")";
    // An XOAUTH2 refusal can end on the server's 334 error challenge; curl knows it was the login.
    if (code == CURLE_LOGIN_DENIED && text.find("uthentication failed") == std::string::npos)
        text = "authentication failed: " + text;
    return make_error(kind_of(code, os_error), text);
}

}  // namespace

Result<SmtpServer> smtp_server(const StoredConfig& account, std::uint16_t implicit_tls_port) {
    SmtpServer server;
    server.host = std::string(trim_white_space(account.smtp_host));
    if (server.host.empty()) return make_error("no SMTP host");
    server.port = account.smtp_port == 0 ? kImplicitTlsPort : account.smtp_port;
    server.tls = server.port == implicit_tls_port ? SmtpTls::Implicit : SmtpTls::StartTls;
    return server;
}

Status smtp_transfer(const SmtpServer& server, const Credentials& credentials, const SmtpEnvelope& envelope,
                     std::string_view message, const SmtpOptions& options) {
    MAIL_TRY(net::curl::ready());
    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    if (!easy) return make_error("could not start the SMTP client");
    CURL* e = easy.get();
    MAIL_TRY(net::curl::apply_defaults(e));

    std::unique_ptr<curl_slist, ListDeleter> recipients;
    for (const std::string& r : envelope.recipients) {
        curl_slist* grown = curl_slist_append(recipients.get(), angle(r).c_str());
        if (!grown) return make_error("out of memory");
        recipients.release();
        recipients.reset(grown);
    }

    std::string url = url_for(server);
    std::string from = angle(envelope.sender);
    Upload upload{message};
    char error_buffer[CURL_ERROR_SIZE] = {};
    long step_seconds = std::max<long>(1, static_cast<long>((options.step_limit.count() + 999) / 1000));

    curl_easy_setopt(e, CURLOPT_URL, url.c_str());
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, error_buffer);
    secure_and_sign_in(e, server, credentials);

    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.step_limit.count()));
    curl_easy_setopt(e, CURLOPT_SERVER_RESPONSE_TIMEOUT, step_seconds);
    // While DATA streams there is no reply to wait for: a stalled upload counts as a step too.
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, step_seconds);

    curl_easy_setopt(e, CURLOPT_MAIL_FROM, from.c_str());
    curl_easy_setopt(e, CURLOPT_MAIL_RCPT, recipients.get());
    // A rejected recipient ends the transaction: the sender learns of it instead of some
    // recipients never getting the message.
    curl_easy_setopt(e, CURLOPT_MAIL_RCPT_ALLLOWFAILS, 0L);
    curl_easy_setopt(e, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(e, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(message.size()));
    curl_easy_setopt(e, CURLOPT_READFUNCTION, read_upload);
    curl_easy_setopt(e, CURLOPT_READDATA, &upload);
    curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(e, CURLOPT_XFERINFODATA, &options.stop);
    curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);

    CURLcode code = curl_easy_perform(e);
    if (code == CURLE_OK) return {};
    return failure_of(e, code, error_buffer);
}

CheckResult smtp_connection_test(const SmtpServer& server, const Credentials& credentials, const CheckBounds& bounds) {
    if (bounds.cancel.is_cancelled()) return {CheckEnd::Cancelled, {}};
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + bounds.limit;
    if (Status ready = net::curl::ready(); !ready) return {CheckEnd::Finished, ready};
    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
    if (!easy || !multi) return {CheckEnd::Finished, make_error("could not start the SMTP client")};
    CURL* e = easy.get();
    if (Status defaults = net::curl::apply_defaults(e); !defaults) return {CheckEnd::Finished, defaults};

    std::string url = url_for(server);
    char error_buffer[CURL_ERROR_SIZE] = {};
    const long limit_seconds = std::max<long>(1, static_cast<long>((bounds.limit.count() + 999) / 1000));
    curl_easy_setopt(e, CURLOPT_URL, url.c_str());
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, error_buffer);
    secure_and_sign_in(e, server, credentials);
    // Greeting, EHLO, TLS and AUTH are curl's connection phase; nothing is sent after them.
    curl_easy_setopt(e, CURLOPT_CONNECT_ONLY, 1L);
    // The check's own limit decides; curl's is only a backstop past it.
    curl_easy_setopt(e, CURLOPT_SERVER_RESPONSE_TIMEOUT, limit_seconds + 5);
    // A name lookup still running when the check is abandoned is left behind, not waited for.
    curl_easy_setopt(e, CURLOPT_QUICK_EXIT, 1L);
    curl_multi_add_handle(multi.get(), e);
    // Removed before either is cleaned up, however the check ends. A handle removed before it
    // finished drops its connection at once, without a QUIT.
    struct Detach {
        CURLM* multi;
        CURL* easy;
        ~Detach() { curl_multi_remove_handle(multi, easy); }
    } detach{multi.get(), e};

    // The dialogue advances in steps of at most one poll interval; between them the flag and
    // the clock are looked at.
    while (true) {
        if (bounds.cancel.is_cancelled()) return {CheckEnd::Cancelled, {}};
        const Clock::time_point now = Clock::now();
        if (now >= deadline) return {CheckEnd::TimedOut, {}};
        int running = 0;
        if (CURLMcode m = curl_multi_perform(multi.get(), &running); m != CURLM_OK)
            return {CheckEnd::Finished, make_error(std::string("SMTP client failed: ") + curl_multi_strerror(m))};
        if (running == 0) break;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
        const auto wait = std::max(std::chrono::milliseconds(1), std::min(bounds.poll, left));
        curl_multi_poll(multi.get(), nullptr, 0, static_cast<int>(wait.count()), nullptr);
    }
    CURLcode code = CURLE_OK;
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi.get(), &queued))
        if (message->msg == CURLMSG_DONE && message->easy_handle == e) code = message->data.result;
    if (code != CURLE_OK) return {CheckEnd::Finished, failure_of(e, code, error_buffer)};
    // A polite end to the session; its answer changes nothing, so it is not waited for.
    std::size_t sent = 0;
    curl_easy_send(e, "QUIT\r\n", 6, &sent);
    return {CheckEnd::Finished, {}};
}

Status deliver(const StoredConfig& account, const Credentials& credentials, const DraftData& draft,
               std::string_view message, const SmtpOptions& options) {
    auto server = smtp_server(account, options.implicit_tls_port);
    if (!server) return server.error();
    auto envelope = build_envelope(MailAddress{account.email, std::nullopt}, draft.to, draft.cc, draft.bcc);
    if (!envelope) return envelope.error();
    Status sent = smtp_transfer(*server, credentials, *envelope, message, options);
    if (!sent) return make_error(friendly_connection_error(sent.error(), server->host));
    return {};
}

}  // namespace mail::engine
