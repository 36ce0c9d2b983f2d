/*
 * Sets up TLS client contexts with OpenSSL and HTTP requests with libcurl, both requiring peer
 * verification, TLS 1.2 or later and any trust file named by SSL_CERT_FILE. A TlsClientConfig
 * either holds its context directly or waits on a shared future that client_config_in_background
 * fills on another thread. Each HTTP request becomes a Transfer built by make_transfer, whose
 * callbacks collect the body and the final headers. The blocking client runs the Transfer in
 * place. The asynchronous client hands it over a channel to one worker thread, which drives every
 * transfer through a curl multi handle and answers each on its own reply channel.
 */
#include "platform/services/net.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

namespace mail::net {
namespace {

// Takes the oldest queued OpenSSL error and clears the rest of the queue, so a later call cannot
// report a stale error; an empty queue gives a generic message.
std::string openssl_error() {
    unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) return "unknown TLS error";
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return text;
}

// An empty value counts the same as an unset variable.
std::optional<std::string> env(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !*value) return std::nullopt;
    return std::string(value);
}

std::string trust_file_name(const std::string& file) { return "the trust file " + file + " (named by SSL_CERT_FILE)"; }

// Accepts IPv4 or IPv6 text, the IPv6 form optionally in brackets as in URLs, so "[::1]" is
// checked as "::1"; "[]" alone is not stripped. The buffer is sized for the larger IPv6 address so
// either parse fits.
bool is_ip_literal(std::string_view host) {
    std::string text(host);
    if (text.size() > 2 && text.front() == '[' && text.back() == ']') text = text.substr(1, text.size() - 2);
    unsigned char buffer[sizeof(in6_addr)];
    return ::inet_pton(AF_INET, text.c_str(), buffer) == 1 || ::inet_pton(AF_INET6, text.c_str(), buffer) == 1;
}

}  // namespace

// Shared by every copy of a config made in the background, so all copies wait on the same future.
struct TlsClientConfig::Pending {
    std::shared_future<Result<TlsClientConfig>> made;
};

// For a background config, this blocks until the build finishes; a failed build yields a reference
// to a static empty pointer, so callers see null rather than a dangling reference.
const std::shared_ptr<ssl_ctx_st>& TlsClientConfig::context() const {
    static const std::shared_ptr<ssl_ctx_st> none;
    if (!pending_) return ctx_;
    const Result<TlsClientConfig>& made = pending_->made.get();
    return made ? made->ctx_ : none;
}

ssl_ctx_st* TlsClientConfig::native_handle() const { return context().get(); }

// The caller owns the extra reference and must release it with SSL_CTX_free; there is no reference
// when no context exists.
ssl_ctx_st* TlsClientConfig::new_reference() const {
    ssl_ctx_st* ctx = context().get();
    if (!ctx) return nullptr;
    SSL_CTX_up_ref(ctx);
    return ctx;
}

// Like context(), this waits for a background build and then reports its error; a directly held
// config fails only when it has no context.
Status TlsClientConfig::status() const {
    if (!pending_) return ctx_ ? Status{} : make_error("no TLS configuration");
    const Result<TlsClientConfig>& made = pending_->made.get();
    if (!made) return made.error();
    return {};
}

// Returns at once; the first use of the config is what waits for the build.
TlsClientConfig client_config_in_background() {
    auto pending = std::make_shared<TlsClientConfig::Pending>();
    // The trust file is looked at now, while the environment is the caller's to read.
    if (Status readable = check_trust_file(); !readable) {
        // A bad trust file is reported through an already filled future, so no thread is started
        // for it.
        std::promise<Result<TlsClientConfig>> failed;
        failed.set_value(readable.error());
        pending->made = failed.get_future().share();
        return TlsClientConfig(std::move(pending));
    }
    try {
        // std::async with launch::async throws system_error when it cannot start a thread.
        pending->made = std::async(std::launch::async, [] { return client_config(); }).share();
    } catch (const std::system_error&) {
        // No thread to spare: made here and now instead.
        std::promise<Result<TlsClientConfig>> now;
        now.set_value(client_config());
        pending->made = now.get_future().share();
    }
    return TlsClientConfig(std::move(pending));
}

// Must run before the handshake: it sets the name or address the certificate is checked against,
// refuses partial wildcards such as "f*.example.com", and turns on peer verification for this
// connection.
Status TlsClientConfig::prepare_connection(ssl_st* ssl, std::string_view host) {
    if (!ssl) return make_error("no TLS connection to prepare");
    std::string name(host);
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    if (is_ip_literal(name)) {
        // is_ip_literal strips brackets only for its own check, so they are removed again here;
        // "[::1]" becomes "::1".
        if (name.front() == '[') name = name.substr(1, name.size() - 2);
        if (X509_VERIFY_PARAM_set1_ip_asc(param, name.c_str()) != 1) return make_error("bad address " + name);
    } else {
        // Server name indication is for host names only.
        if (SSL_set_tlsext_host_name(ssl, name.c_str()) != 1) return make_error("bad host name " + name);
        // The certificate must match this host; without it a valid certificate for any name would
        // pass.
        if (X509_VERIFY_PARAM_set1_host(param, name.c_str(), name.size()) != 1) return make_error("bad host name " + name);
    }
    SSL_set_verify(ssl, SSL_VERIFY_PEER, nullptr);
    return {};
}

// OpenSSL's library setup runs once per process, even when several threads build configs at the
// same time.
Result<TlsClientConfig> client_config() {
    static std::once_flag once;
    std::call_once(once, [] { OPENSSL_init_ssl(0, nullptr); });
    ERR_clear_error();
    SSL_CTX* raw = SSL_CTX_new(TLS_client_method());
    if (!raw) return make_error("could not create TLS context: " + openssl_error());
    // From here the shared_ptr owns the context, so every early return below frees it.
    std::shared_ptr<ssl_ctx_st> ctx(raw, SSL_CTX_free);
    if (SSL_CTX_set_min_proto_version(raw, TLS1_2_VERSION) != 1) {
        return make_error("could not set TLS version: " + openssl_error());
    }
    // Verification is required on every connection made from this context; the null callback keeps
    // OpenSSL's own verdict.
    SSL_CTX_set_verify(raw, SSL_VERIFY_PEER, nullptr);
    // The system roots; OpenSSL also reads SSL_CERT_FILE and SSL_CERT_DIR here but ignores
    // a bad file silently, so the file is loaded once more below to report it.
    if (SSL_CTX_set_default_verify_paths(raw) != 1) {
        return make_error("could not load the system trust roots: " + openssl_error());
    }
    // Reports an unreadable trust file by name before it is loaded.
    MAIL_TRY(check_trust_file());
    if (auto file = env("SSL_CERT_FILE")) {
        // Loads the same file a second time, so a file without certificates fails here with a
        // message that names it.
        if (SSL_CTX_load_verify_locations(raw, file->c_str(), nullptr) != 1) {
            return make_error(trust_file_name(*file) + " holds no usable certificate: " + openssl_error());
        }
    }
    return TlsClientConfig(std::move(ctx));
}

// Only a trust file that is named but cannot be opened or read is an error; an empty readable file
// passes.
Status check_trust_file() {
    auto file = env("SSL_CERT_FILE");
    if (!file) return {};
    std::FILE* in = std::fopen(file->c_str(), "rb");
    if (!in) return make_error("cannot read " + trust_file_name(*file) + ": " + std::strerror(errno));
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> closer(in, std::fclose);
    // A directory opens but does not read.
    char probe;
    // fread giving nothing with ferror set is a read error; at end of file without an error the
    // file is merely empty.
    if (std::fread(&probe, 1, 1, in) != 1 && std::ferror(in))
        return make_error("cannot read " + trust_file_name(*file) + ": " + std::strerror(errno));
    return {};
}

namespace curl {

// curl_global_init runs once, in the static's initializer, which C++ makes thread-safe; its result
// is kept and reported on every later call.
Status ready() {
    static CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (code != CURLE_OK) return make_error(std::string("could not start curl: ") + curl_easy_strerror(code));
    return {};
}

// Called for each easy handle before it runs, so every request checks the trust file and reports a
// bad one.
Status apply_defaults(void* easy) {
    CURL* e = easy;
    MAIL_TRY(check_trust_file());
    // Keeps curl from using signals for its timeouts, which matters in a program with several
    // threads.
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    // The value 2 makes curl check that the certificate names the host.
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    // libcurl does not read these variables itself.
    if (auto file = env("SSL_CERT_FILE")) curl_easy_setopt(e, CURLOPT_CAINFO, file->c_str());
    if (auto dir = env("SSL_CERT_DIR")) curl_easy_setopt(e, CURLOPT_CAPATH, dir->c_str());
    // Proxies from the environment stay in force, but never for this machine itself. curl
    // keeps its own copy of the text.
    std::string no_proxy = env("no_proxy").value_or(env("NO_PROXY").value_or(""));
    if (!no_proxy.empty()) no_proxy += ",";
    no_proxy += "localhost,127.0.0.1,::1";
    curl_easy_setopt(e, CURLOPT_NOPROXY, no_proxy.c_str());
    return {};
}

}  // namespace curl

namespace http {
namespace {

// Compares byte by byte and ignores the case of ASCII letters; strings of different lengths never
// match.
bool equal_ignoring_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// Strips blanks at both ends but line endings only at the end, since header lines arrive with
// their CRLF.
std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n')) {
        text.remove_suffix(1);
    }
    return text;
}

}  // namespace

// One request: the easy handle and everything its callbacks write into. Named, not anonymous,
// because the worker's queue holds it.
namespace internal {
// curl's callbacks receive a pointer to this object and write into it. It lives on the heap behind
// a unique_ptr, so that pointer stays valid while ownership moves between the caller, the channel
// and the worker.
struct Transfer {
    CURL* easy = nullptr;
    curl_slist* headers = nullptr;
    std::string post_body;
    HttpResponse response;
    // Upper bound on the body; on_body refuses any chunk that would go past it.
    std::size_t max_body = 0;
    bool too_large = false;
    // curl writes a readable failure message here; it starts empty so finish can tell whether curl
    // wrote one.
    char error[CURL_ERROR_SIZE] = {};
    Sender<Result<HttpResponse>> reply;
    CancelFlag cancel;

    Transfer() = default;
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;
    // Cleans up the easy handle before freeing the header list it points to.
    ~Transfer() {
        if (easy) curl_easy_cleanup(easy);
        if (headers) curl_slist_free_all(headers);
    }

    // The size refusal is checked first because curl reports it only as a write error. The status
    // code is read only on success, and the response is moved out, so finish is meant to run once
    // per transfer.
    Result<HttpResponse> finish(CURLcode code) {
        if (too_large) return make_error("response larger than " + std::to_string(max_body) + " bytes");
        if (code != CURLE_OK) return make_error(error[0] ? std::string(error) : curl_easy_strerror(code));
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &response.status);
        return std::move(response);
    }
};
}  // namespace internal

namespace {
using internal::Transfer;

// Each call brings size * count bytes, and answering with any other count makes curl abort. For
// example, with max_body 1000, 900 bytes held and 200 more arriving, 1100 > 1000, so too_large is
// set.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::size_t n = size * count;
    if (t->response.body.size() + n > t->max_body) {
        t->too_large = true;
        return 0;  // makes curl stop with a write error
    }
    t->response.body.append(data, n);
    return n;
}

// Called once for each header line, including the status line and the blank line that ends the
// headers. The blank "\r\n" has no colon and is ignored, and lines that start with a blank
// continue the previous header.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::size_t n = size * count;
    std::string_view line(data, n);
    if (line.starts_with("HTTP/")) {
        t->response.headers.clear();  // a redirect or 100 Continue: only the final headers count
    } else if (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
        // A continuation line that has no header before it is dropped.
        if (!t->response.headers.empty()) {
            std::string& value = t->response.headers.back().value;
            value += ' ';
            value += trim(line);
        }
    } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
        // Splits at the first colon, so a value such as a URL keeps its own colons.
        t->response.headers.push_back(Header{std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1)))});
    }
    return n;
}

// Builds a fully configured easy handle without starting it. Both clients use it, so every request
// gets the same limits, redirect rules and TLS settings.
Result<std::unique_ptr<Transfer>> make_transfer(const ClientSettings& settings, std::string_view url,
                                                const std::vector<Header>& headers,
                                                const std::optional<FormFields>& form) {
    MAIL_TRY(curl::ready());
    auto t = std::make_unique<Transfer>();
    t->easy = curl_easy_init();
    if (!t->easy) return make_error("could not create an HTTP request");
    t->max_body = settings.max_body_bytes;
    CURL* e = t->easy;
    std::string url_text(url);
    // curl writes its failure messages into the transfer's own buffer, and finish reads them from
    // there.
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t->error);
    if (curl_easy_setopt(e, CURLOPT_URL, url_text.c_str()) != CURLE_OK) return make_error("bad address " + url_text);
    MAIL_TRY(curl::apply_defaults(e));
    // Only http and https may be requested at all.
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    // What came over https is never followed to plain http (a form body would go out in clear).
    const bool secure = url_text.size() >= 8 && equal_ignoring_case(std::string_view(url_text).substr(0, 8), "https://");
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
    // A max_redirects of 0 turns redirect following off entirely.
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, settings.max_redirects > 0 ? 1L : 0L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, static_cast<long>(settings.max_redirects));
    curl_easy_setopt(e, CURLOPT_USERAGENT, settings.user_agent.c_str());
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(settings.timeout.count()));
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings.connect_timeout.count()));
    // An empty string makes curl offer every encoding it supports and decode the body itself.
    curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "");
    // Lets curl refuse a body whose announced size is already too large before on_body sees any of
    // it.
    curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(settings.max_body_bytes));
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_body);
    // Both callbacks receive the Transfer itself as their user pointer.
    curl_easy_setopt(e, CURLOPT_WRITEDATA, t.get());
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, t.get());
    for (const Header& header : headers) {
        std::string line = header.name + ": " + header.value;
        // curl_slist_append copies the line, so the temporary string may go; on failure the list
        // built so far stays in t->headers, where the destructor frees it.
        curl_slist* next = curl_slist_append(t->headers, line.c_str());
        if (!next) return make_error("could not add a request header");
        t->headers = next;
    }
    if (t->headers) curl_easy_setopt(e, CURLOPT_HTTPHEADER, t->headers);
    if (form) {
        t->post_body = encode_form(*form);
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t->post_body.size()));
        // CURLOPT_POSTFIELDS does not copy, so the body is kept in the Transfer for as long as the
        // handle lives; the size is set explicitly.
        curl_easy_setopt(e, CURLOPT_POSTFIELDS, t->post_body.c_str());
    }
    return t;
}

}  // namespace

// Returns the first header with that name, ignoring case; later duplicates are never returned.
std::optional<std::string> HttpResponse::header(std::string_view name) const {
    for (const Header& h : headers) {
        if (equal_ignoring_case(h.name, name)) return h.value;
    }
    return std::nullopt;
}

// Form encoding: unreserved characters pass as they are, a space becomes '+', and every other byte
// becomes %XX in upper-case hex. For example, "a b&c" becomes "a+b%26c".
std::string encode_form(const FormFields& fields) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    auto encode = [](std::string& out, std::string_view text) {
        for (unsigned char c : text) {
            if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
                out.push_back(static_cast<char>(c));
            } else if (c == ' ') {
                out.push_back('+');
            } else {
                out.push_back('%');
                out.push_back(kHex[c >> 4]);
                out.push_back(kHex[c & 15]);
            }
        }
    };
    std::string out;
    for (const auto& [name, value] : fields) {
        // Pairs are joined with '&' in the order FormFields iterates them.
        if (!out.empty()) out.push_back('&');
        encode(out, name);
        out.push_back('=');
        encode(out, value);
    }
    return out;
}

// Blocking client.

Result<HttpResponse> BlockingClient::get(std::string_view url, const std::vector<Header>& headers) const {
    // The Transfer lives until this returns, so the easy handle is cleaned up only after both
    // perform and finish.
    auto t = make_transfer(settings_, url, headers, std::nullopt);
    if (!t) return t.error();
    return (*t)->finish(curl_easy_perform((*t)->easy));
}

Result<HttpResponse> BlockingClient::post_form(std::string_view url, const FormFields& fields,
                                               const std::vector<Header>& headers) const {
    auto t = make_transfer(settings_, url, headers, fields);
    if (!t) return t.error();
    return (*t)->finish(curl_easy_perform((*t)->easy));
}

BlockingClientBuilder& BlockingClientBuilder::user_agent(std::string agent) {
    settings_.user_agent = std::move(agent);
    return *this;
}
BlockingClientBuilder& BlockingClientBuilder::timeout(std::chrono::milliseconds limit) {
    settings_.timeout = limit;
    return *this;
}
BlockingClientBuilder& BlockingClientBuilder::connect_timeout(std::chrono::milliseconds limit) {
    settings_.connect_timeout = limit;
    return *this;
}
BlockingClientBuilder& BlockingClientBuilder::max_body_bytes(std::size_t limit) {
    settings_.max_body_bytes = limit;
    return *this;
}
BlockingClientBuilder& BlockingClientBuilder::max_redirects(int limit) {
    // A negative limit becomes 0, which disables redirect following.
    settings_.max_redirects = limit < 0 ? 0 : limit;
    return *this;
}

// Fails only when curl cannot be started.
Result<BlockingClient> BlockingClientBuilder::build() const {
    MAIL_TRY(curl::ready());
    return BlockingClient(settings_);
}

BlockingClientBuilder blocking_client() { return BlockingClientBuilder(); }

// Asynchronous client: one thread drives every transfer through a curl multi handle.

struct Client::Worker {
    // Copied from the builder; every request of this client is built with these settings.
    ClientSettings settings;
    CURLM* multi = nullptr;
    // Requests reach the worker thread only through this channel.
    Sender<std::unique_ptr<internal::Transfer>> submit;
    // Set by the destructor; the loop checks it once per round.
    std::atomic<bool> stopping{false};
    std::thread thread;

    // Wakes the poll so the thread sees stopping at once instead of after up to 50 ms, then joins
    // the thread before freeing the multi handle it uses.
    ~Worker() {
        stopping.store(true);
        curl_multi_wakeup(multi);
        if (thread.joinable()) thread.join();
        curl_multi_cleanup(multi);
    }

    // Each round takes in new requests, lets curl make progress, answers finished transfers, ends
    // cancelled or abandoned ones and then waits. The map owns every transfer added to the multi
    // handle and is keyed by easy handle, so curl's completion messages can find their transfer.
    void run(Receiver<std::unique_ptr<Transfer>> incoming) {
        pthread_setname_np(pthread_self(), "mail-http");
        std::map<CURL*, std::unique_ptr<Transfer>> active;
        // Removes the handle from the multi handle before erasing, because destroying the Transfer
        // cleans up its easy handle.
        auto drop = [&](auto it) {
            curl_multi_remove_handle(multi, it->first);
            return active.erase(it);
        };
        while (!stopping.load()) {
            for (auto& t : incoming.drain()) {
                // A request cancelled before it starts is answered without touching curl.
                if (t->cancel.is_cancelled()) {
                    t->reply.send(make_error("request cancelled"));
                    continue;
                }
                // On failure t is destroyed at the end of this iteration, and its destructor
                // cleans up the easy handle.
                if (curl_multi_add_handle(multi, t->easy) != CURLM_OK) {
                    t->reply.send(make_error("could not start the HTTP request"));
                    continue;
                }
                CURL* easy = t->easy;
                // The easy handle is read before the move, since t is empty after it.
                active.emplace(easy, std::move(t));
            }
            int running = 0;
            curl_multi_perform(multi, &running);
            int queued = 0;
            while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
                if (message->msg != CURLMSG_DONE) continue;
                auto it = active.find(message->easy_handle);
                if (it == active.end()) continue;
                CURLcode code = message->data.result;
                // The transfer is moved out before the entry is erased, so it outlives the erase
                // and finish can still read its easy handle.
                std::unique_ptr<Transfer> t = std::move(it->second);
                drop(it);
                t->reply.send(t->finish(code));
            }
            // Cancelled requests end at once; abandoned ones (nobody waits for them) quietly.
            for (auto it = active.begin(); it != active.end();) {
                if (it->second->cancel.is_cancelled()) {
                    it->second->reply.send(make_error("request cancelled"));
                    it = drop(it);
                } else if (!it->second->reply.is_connected()) {
                    it = drop(it);
                } else {
                    ++it;
                }
            }
            // Cancel flags are plain flags, so look again at least every 50 ms.
            curl_multi_poll(multi, nullptr, 0, 50, nullptr);
        }
        // After stopping, each request that is still running or still queued gets an answer, so no
        // waiter is left without a reply.
        for (auto it = active.begin(); it != active.end();) {
            it->second->reply.send(make_error("HTTP client stopped"));
            it = drop(it);
        }
        for (auto& t : incoming.drain()) t->reply.send(make_error("HTTP client stopped"));
    }

    // Runs on the caller's thread; a request that could not even be built is answered on its own
    // channel and never reaches the worker.
    Pending start(Result<std::unique_ptr<Transfer>> transfer, CancelFlag cancel) {
        auto channel = make_channel<Result<HttpResponse>>();
        if (!transfer) {
            channel.sender.send(transfer.error());
            return std::move(channel.receiver);
        }
        std::unique_ptr<Transfer> t = std::move(*transfer);
        // The transfer keeps a copy of the sender, and the caller gets the receiver.
        t->reply = channel.sender;
        t->cancel = std::move(cancel);
        submit.send(std::move(t));
        // Wakes the poll so the new request starts at once rather than after up to 50 ms.
        curl_multi_wakeup(multi);
        return std::move(channel.receiver);
    }
};

// make_transfer runs here on the caller's thread; only the finished handle crosses to the worker.
Pending Client::get(std::string url, std::vector<Header> headers, CancelFlag cancel) const {
    return worker_->start(make_transfer(worker_->settings, url, headers, std::nullopt), std::move(cancel));
}

Pending Client::post_form(std::string url, FormFields fields, std::vector<Header> headers, CancelFlag cancel) const {
    return worker_->start(make_transfer(worker_->settings, url, headers, fields), std::move(cancel));
}

ClientBuilder& ClientBuilder::user_agent(std::string agent) {
    settings_.user_agent = std::move(agent);
    return *this;
}
ClientBuilder& ClientBuilder::timeout(std::chrono::milliseconds limit) {
    settings_.timeout = limit;
    return *this;
}
ClientBuilder& ClientBuilder::connect_timeout(std::chrono::milliseconds limit) {
    settings_.connect_timeout = limit;
    return *this;
}
ClientBuilder& ClientBuilder::max_body_bytes(std::size_t limit) {
    settings_.max_body_bytes = limit;
    return *this;
}

Result<Client> ClientBuilder::build() const {
    MAIL_TRY(curl::ready());
    auto worker = std::make_shared<Client::Worker>();
    worker->settings = settings_;
    worker->multi = curl_multi_init();
    if (!worker->multi) return make_error("could not create the HTTP client");
    auto channel = make_channel<std::unique_ptr<Transfer>>();
    worker->submit = std::move(channel.sender);
    try {
        // The thread captures a raw pointer, not a shared_ptr, so the Worker's last owner runs the
        // destructor, which joins the thread before the Worker is freed.
        worker->thread = std::thread([w = worker.get(), incoming = std::move(channel.receiver)]() mutable {
            w->run(std::move(incoming));
        });
    } catch (const std::system_error& e) {
        return make_error(std::string("could not start the HTTP client thread: ") + e.what());
    }
    return Client(std::move(worker));
}

ClientBuilder client() { return ClientBuilder(); }

}  // namespace http
}  // namespace mail::net
