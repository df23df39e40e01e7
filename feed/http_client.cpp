/*
 * Runs HTTP requests over one pair of libcurl handles per client, reused from call to call. The
 * builder sets the options that hold for the client's lifetime; `stream` sets those of the single
 * request, drives the transfer in a polling loop and passes the final response head and the body
 * pieces to the caller's handlers. `get` builds on `stream` and collects the body up to a limit.
 * The callbacks and the loop share one `Transfer`, from which `stream` works out the outcome at
 * the end. Because handles and error buffer are shared, a client can run one exchange at a time.
 */
#include "feed/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <charconv>
#include <mutex>

#include "feed/strings.h"

namespace tidelark::http_client {

namespace {

using Clock = std::chrono::steady_clock;

// How often a running transfer looks at the caller's cancel flag and the read time-out.
constexpr int POLL_MS = 50;

// The deleters tie curl's handles and lists to `unique_ptr`, so the many early returns below free
// them without further code.
struct EasyDeleter {
    void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct MultiDeleter {
    void operator()(CURLM* h) const { curl_multi_cleanup(h); }
};
struct SlistDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct UrlDeleter {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using EasyPtr = std::unique_ptr<CURL, EasyDeleter>;
using MultiPtr = std::unique_ptr<CURLM, MultiDeleter>;
using SlistPtr = std::unique_ptr<curl_slist, SlistDeleter>;
using UrlPtr = std::unique_ptr<CURLU, UrlDeleter>;

// `curl_global_init` has to run before the first handle is made. `call_once` lets builds on
// several threads start together: the later ones wait until the first has finished.
void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Status 0 and `unreachable` false are the defaults; the places that know better fill them in:
// `get` the status, the end of `stream` the flag.
HttpError error(ErrorKind kind, std::string text) { return HttpError{kind, std::move(text), 0, false}; }

// The result is a view into `s` and lives no longer than the text behind it.
std::string_view trim(std::string_view s) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

// Percent-encodes, after the host, the bytes that may not stand raw in an
// address (blanks, controls, non-ASCII, a few marks), as browsers do; feeds
// often name files with blanks or umlauts. Everything else stays as given.
std::string encode_address(const std::string& url) {
    // Without a scheme, or with nothing after the host, there is nothing to encode;
    // `is_http_address` then judges the address as it stands.
    auto scheme_end = url.find("://");
    if (scheme_end == std::string::npos) return url;
    auto rest = url.find_first_of("/?#", scheme_end + 3);
    if (rest == std::string::npos) return url;
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string out = url.substr(0, rest);
    for (size_t i = rest; i < url.size(); ++i) {
        const auto c = static_cast<unsigned char>(url[i]);
        // "%" is not in the set, so an address that is already encoded is not encoded twice.
        // "/Folge 1.mp3" becomes "/Folge%201.mp3", and a UTF-8 "ü" (C3 BC) becomes "%C3%BC", byte
        // by byte.
        if (c <= 0x20 || c >= 0x7F || std::string_view("\"<>`{}").find(char(c)) != std::string_view::npos) {
            out += '%';
            out += HEX[c >> 4];
            out += HEX[c & 0x0F];
        } else {
            out += char(c);
        }
    }
    return out;
}

// An address is sent only when it is absolute and names http or https.
bool is_http_address(const std::string& url) {
    UrlPtr u(curl_url());
    // With flags 0 curl guesses no scheme, so "host/a.mp3" fails here instead of being taken for
    // http.
    if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return false;
    char* scheme = nullptr;
    if (curl_url_get(u.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK || scheme == nullptr) return false;
    // Copied first, because curl allocated the text and `curl_free` takes it back on the next
    // line.
    std::string s = scheme;
    curl_free(scheme);
    return feed::iequals_ascii(s, "http") || feed::iequals_ascii(s, "https");
}

// The address for messages: user name and password are left out.
std::string address_for_display(const std::string& url) {
    UrlPtr u(curl_url());
    if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return url;
    // Setting a part to null removes it from the parsed address.
    curl_url_set(u.get(), CURLUPART_USER, nullptr, 0);
    curl_url_set(u.get(), CURLUPART_PASSWORD, nullptr, 0);
    char* out = nullptr;
    if (curl_url_get(u.get(), CURLUPART_URL, &out, 0) != CURLUE_OK || out == nullptr) return url;
    std::string s = out;
    curl_free(out);
    return s;
}

bool is_token_char(unsigned char c) {
    if (c >= '0' && c <= '9') return true;
    // Setting bit 0x20 folds upper case onto lower case ('A' 0x41 becomes 0x61), so one range
    // check covers both; bytes from 0x80 up stay above 'z' and are refused.
    if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(char(c)) != std::string_view::npos;
}

// A header that could split the request (CR, LF) or is no valid field name is refused.
bool is_valid_header(const std::string& name, const std::string& value) {
    if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return is_token_char(c); }))
        return false;
    // The explicit length 3 is needed to include the zero byte in the set. A zero byte in the
    // value would cut the line short when it is passed on as a C string.
    return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos;
}

std::string size_text(std::uint64_t bytes) {
    // Whole MiB are shown as such, anything else exactly: 5242880 gives "5 MiB", 1572864 gives
    // "1572864 Bytes".
    constexpr std::uint64_t MIB = 1024 * 1024;
    if (bytes >= MIB && bytes % MIB == 0) return std::to_string(bytes / MIB) + " MiB";
    return std::to_string(bytes) + " Bytes";
}

// Failures while the connection was set up, and running out of time.
bool is_unreachable(CURLcode code) {
    switch (code) {
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_CONNECT:
        case CURLE_OPERATION_TIMEDOUT:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
            return true;
        default:
            return false;
    }
}

std::string describe_curl(CURLcode code, const char* errbuf) {
    std::string what;
    switch (code) {
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
            what = "Name nicht auflösbar";
            break;
        case CURLE_COULDNT_CONNECT:
            what = "Verbindung fehlgeschlagen";
            break;
        case CURLE_OPERATION_TIMEDOUT:
            what = "Zeitüberschreitung";
            break;
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
            what = "TLS-Fehler";
            break;
        case CURLE_UNSUPPORTED_PROTOCOL:
            what = "Protokoll nicht erlaubt";
            break;
        case CURLE_URL_MALFORMAT:
            what = "Ungültige Adresse";
            break;
        case CURLE_GOT_NOTHING:
            what = "Leere Antwort des Servers";
            break;
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR:
            what = "Verbindung abgebrochen";
            break;
        case CURLE_PARTIAL_FILE:
            what = "Antwort unvollständig";
            break;
        case CURLE_WEIRD_SERVER_REPLY:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM:
            what = "Ungültige Antwort des Servers";
            break;
        default:
            what = "Übertragungsfehler";
            break;
    }
    // The buffer holds text only if curl wrote some for this transfer, since `stream` empties it
    // beforehand; otherwise curl's general text for the code is used.
    std::string detail = (errbuf != nullptr && errbuf[0] != '\0') ? errbuf : curl_easy_strerror(code);
    return what + ": " + detail;
}

// Everything one exchange tracks; handed to curl's callbacks.
struct Transfer {
    CURL* easy = nullptr;
    bool follows_redirects = true;
    const HeadHandler* on_head = nullptr;
    const ChunkHandler* on_chunk = nullptr;

    // The response whose head is being read (an intermediate one, or the final one).
    long status = 0;
    bool location = false;
    std::optional<std::uint64_t> content_length;
    bool length_unknown = false;  // chunked, or conflicting lengths
    std::optional<std::string> content_type;

    bool head_done = false;
    ResponseHead head;
    bool declined = false;  // `on_head` did not want the body
    bool callback_failed = false;  // a handler threw; the transfer was ended
    std::optional<HttpError> abort;
    std::uint64_t received = 0;
    Clock::time_point last_activity = Clock::now();

    // Run at each status line, so that a length, type or Location from a redirect or interim head
    // does not carry over into the next response.
    void start_response(long code) {
        status = code;
        location = false;
        content_length.reset();
        length_unknown = false;
        content_type.reset();
    }
};

long parse_status_line(std::string_view line) {
    // "HTTP/1.1 200 OK", "HTTP/2 200"
    auto space = line.find(' ');
    // A result of 0 stands for an unreadable status line. As 0 is below 200, `read_header` does
    // not take such a head for the final one.
    if (space == std::string_view::npos) return 0;
    line.remove_prefix(space + 1);
    long code = 0;
    // Reads at most three characters and demands that all three were used: "200 OK" gives 200,
    // while "20" gives 0.
    auto [ptr, ec] = std::from_chars(line.data(), line.data() + std::min<size_t>(line.size(), 3), code);
    if (ec != std::errc() || ptr != line.data() + 3) return 0;
    return code;
}

std::optional<std::uint64_t> parse_length(std::string_view v) {
    v = trim(v);
    // Digits only: a sign, a list such as "5, 5" or an empty value yields none, which
    // `read_header` treats as an unknown length.
    if (v.empty() || !std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; })) return {};
    std::uint64_t n = 0;
    auto [ptr, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
    // A number too large for 64 bits is reported through `ec` and also counts as no length.
    if (ec != std::errc() || ptr != v.data() + v.size()) return {};
    return n;
}

size_t read_header(Transfer* t, std::string_view line, size_t n);
size_t read_body(Transfer* t, std::string_view piece);

// curl's callbacks are C: an exception (a handler's, or running out of
// memory) must not unwind through curl. It ends the transfer instead.
template <class Step>
size_t guarded(Transfer* t, Step&& step) noexcept {
    try {
        return step();
    } catch (...) {
        // Noted without allocating: the exception may be a failed allocation.
        t->callback_failed = true;
    }
    return 0;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    // curl does not end the data with a zero byte, so its length travels along in the view.
    return guarded(t, [&] { return read_header(t, std::string_view(data, n), n); });
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    return guarded(t, [&] { return read_body(t, std::string_view(data, n)); });
}

// Called by curl once per header line, for each response in a redirect chain. Returning `n` means
// the line was taken and the transfer goes on.
size_t read_header(Transfer* t, std::string_view line, size_t n) {
    t->last_activity = Clock::now();
    if (t->head_done) return n;  // trailers of a chunked body

    if (line.size() >= 5 && line.substr(0, 5) == "HTTP/") {
        t->start_response(parse_status_line(line));
        return n;
    }
    if (trim(line).empty()) {
        // End of one response head. Interim (1xx) heads and redirects that
        // curl follows are not the final response.
        if (t->status < 200) return n;
        // A 302 with a Location is passed over when curl follows redirects. A 304 without one is
        // final, and so is any 3xx when following is switched off.
        if (t->follows_redirects && t->status >= 300 && t->status < 400 && t->location) return n;
        t->head_done = true;
        t->head.status = t->status;
        // An unknown length is passed on as none, so that nobody relies on a number the response
        // itself contradicts.
        t->head.content_length = t->length_unknown ? std::nullopt : t->content_length;
        t->head.content_type = t->content_type;
        char* url = nullptr;
        if (curl_easy_getinfo(t->easy, CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK && url != nullptr) t->head.url = url;
        // The head is complete before the handler sees it, and `head_done` is already set, so a
        // handler that throws here leads to a Body error.
        if (t->on_head && *t->on_head && !(*t->on_head)(t->head)) {
            t->declined = true;
            return 0;  // ends the transfer
        }
        return n;
    }
    auto colon = line.find(':');
    if (colon == std::string_view::npos) return n;
    std::string_view name = line.substr(0, colon);
    std::string_view value = trim(line.substr(colon + 1));
    if (feed::iequals_ascii(name, "location")) {
        if (!value.empty()) t->location = true;
    } else if (feed::iequals_ascii(name, "content-type")) {
        // The first Content-Type of a response wins.
        if (!t->content_type) t->content_type = std::string(value);
    } else if (feed::iequals_ascii(name, "content-length")) {
        // Two equal lengths are accepted. With 100 and then 200, or with an unreadable value, the
        // length stays unknown until the next status line, whatever else follows.
        auto length = parse_length(value);
        if (!length || (t->content_length && *t->content_length != *length))
            t->length_unknown = true;
        else
            t->content_length = length;
    } else if (feed::iequals_ascii(name, "transfer-encoding")) {
        // With a transfer coding the body's end is marked by the coding, not by Content-Length.
        t->length_unknown = true;
    }
    return n;
}

size_t read_body(Transfer* t, std::string_view piece) {
    const size_t n = piece.size();
    t->last_activity = Clock::now();
    if (!t->head_done) return n;  // body of a response that is not the final one
    // Counted before the handler runs; the message about an incomplete response uses this number.
    t->received += n;
    if (t->on_chunk && *t->on_chunk && !(*t->on_chunk)(piece)) {
        // A handler that returns false ends the exchange as Cancelled. `get` replaces that by its
        // own reason when it was the one to refuse.
        if (!t->abort) t->abort = error(ErrorKind::Cancelled, "Übertragung abgebrochen");
        return 0;
    }
    return n;
}

}  // namespace

std::string status_text(long status) {
    static constexpr std::pair<long, std::string_view> reasons[] = {
        {100, "Continue"},
        {101, "Switching Protocols"},
        {102, "Processing"},
        {200, "OK"},
        {201, "Created"},
        {202, "Accepted"},
        {203, "Non Authoritative Information"},
        {204, "No Content"},
        {205, "Reset Content"},
        {206, "Partial Content"},
        {207, "Multi-Status"},
        {208, "Already Reported"},
        {226, "IM Used"},
        {300, "Multiple Choices"},
        {301, "Moved Permanently"},
        {302, "Found"},
        {303, "See Other"},
        {304, "Not Modified"},
        {305, "Use Proxy"},
        {307, "Temporary Redirect"},
        {308, "Permanent Redirect"},
        {400, "Bad Request"},
        {401, "Unauthorized"},
        {402, "Payment Required"},
        {403, "Forbidden"},
        {404, "Not Found"},
        {405, "Method Not Allowed"},
        {406, "Not Acceptable"},
        {407, "Proxy Authentication Required"},
        {408, "Request Timeout"},
        {409, "Conflict"},
        {410, "Gone"},
        {411, "Length Required"},
        {412, "Precondition Failed"},
        {413, "Payload Too Large"},
        {414, "URI Too Long"},
        {415, "Unsupported Media Type"},
        {416, "Range Not Satisfiable"},
        {417, "Expectation Failed"},
        {418, "I'm a teapot"},
        {421, "Misdirected Request"},
        {422, "Unprocessable Entity"},
        {423, "Locked"},
        {424, "Failed Dependency"},
        {426, "Upgrade Required"},
        {428, "Precondition Required"},
        {429, "Too Many Requests"},
        {431, "Request Header Fields Too Large"},
        {451, "Unavailable For Legal Reasons"},
        {500, "Internal Server Error"},
        {501, "Not Implemented"},
        {502, "Bad Gateway"},
        {503, "Service Unavailable"},
        {504, "Gateway Timeout"},
        {505, "HTTP Version Not Supported"},
        {506, "Variant Also Negotiates"},
        {507, "Insufficient Storage"},
        {508, "Loop Detected"},
        {510, "Not Extended"},
        {511, "Network Authentication Required"},
    };
    // A code outside the table keeps its number: 599 gives "599 <unknown status code>".
    for (const auto& [code, phrase] : reasons)
        if (code == status) return std::to_string(status) + " " + std::string(phrase);
    return std::to_string(status) + " <unknown status code>";
}

// Keeps the handles alive between requests, so that curl can reuse open connections unless a
// request asks for a fresh one.
struct Client::Impl {
    EasyPtr easy;
    MultiPtr multi;
    std::optional<std::chrono::milliseconds> read_timeout;
    bool follow_redirects = true;
    // curl keeps a pointer to this buffer. `Impl` lives on the heap, so the address stays valid
    // when the `Client` is moved.
    char errbuf[CURL_ERROR_SIZE] = {};
};

// Defined here because destroying a `unique_ptr<Impl>` needs the complete type.
Client::Client(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Client::Client(Client&&) noexcept = default;
Client& Client::operator=(Client&&) noexcept = default;
Client::~Client() = default;

tl::expected<ResponseHead, HttpError> Client::stream(const Request& request, const HeadHandler& on_head,
                                                     const ChunkHandler& on_chunk) {
    // Encoded before the check, because curl's address parser refuses raw blanks.
    const std::string address = encode_address(request.url);
    if (!is_http_address(address))
        return tl::unexpected(error(ErrorKind::Request, "Ungültige Adresse: keine absolute http- oder https-Adresse"));

    SlistPtr headers;
    auto append = [&](const std::string& line) {
        // On failure curl returns null and leaves the old list intact, still owned by `headers`.
        // On success the returned head is usually the same pointer, so it must be released before
        // `reset`, which would otherwise free the list just extended.
        curl_slist* next = curl_slist_append(headers.get(), line.c_str());
        if (next == nullptr) return false;
        (void)headers.release();
        headers.reset(next);
        return true;
    };
    bool has_content_type = false;
    for (const auto& [name, value] : request.headers) {
        if (!is_valid_header(name, value))
            return tl::unexpected(error(ErrorKind::Request, "Ungültige Kopfzeile: " + name));
        if (feed::iequals_ascii(name, "content-type")) has_content_type = true;
        // curl sends "Name;" as a header with an empty value.
        if (!append(value.empty() ? name + ";" : name + ": " + value))
            return tl::unexpected(error(ErrorKind::Request, "Kopfzeilen konnten nicht gesetzt werden"));
    }
    // A POST counts as sending a body even when that is empty; a DELETE only when there is one.
    const bool sends_body = request.method == Method::Post || (request.method == Method::Delete && !request.body.empty());
    // A line with nothing after the colon makes curl drop its own header of that name, unlike the
    // "Name;" form above, which sends an empty one.
    if (sends_body) {
        // curl would add "Expect: 100-continue" and a form Content-Type on its own.
        if (!append("Expect:") || (!has_content_type && !append("Content-Type:")))
            return tl::unexpected(error(ErrorKind::Request, "Kopfzeilen konnten nicht gesetzt werden"));
    }

    CURL* easy = impl_->easy.get();
    Transfer t;
    t.easy = easy;
    t.follows_redirects = impl_->follow_redirects;
    t.on_head = &on_head;
    t.on_chunk = &on_chunk;
    // curl writes here only on failure; a text left from an earlier request would end up in this
    // one's message.
    impl_->errbuf[0] = '\0';

    curl_easy_setopt(easy, CURLOPT_URL, address.c_str());
    // curl copies the address but not the header list, which must outlive the transfer.
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &on_header);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t);
    // The easy handle remembers its options. Without this reset, and that of `CURLOPT_NOBODY`
    // below, a GET after a DELETE or HEAD would go out with the wrong method.
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, nullptr);
    curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, request.fresh_connection ? 1L : 0L);
    curl_easy_setopt(easy, CURLOPT_NOBODY, 0L);
    switch (request.method) {
        case Method::Get:
            curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
            break;
        case Method::Post:
            curl_easy_setopt(easy, CURLOPT_POST, 1L);
            break;
        case Method::Delete:
            // Sent as a POST to carry the body, or as a GET without one; the custom request then
            // changes just the method name.
            if (sends_body) curl_easy_setopt(easy, CURLOPT_POST, 1L);
            else curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
            curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, "DELETE");
            break;
        case Method::Head:
            curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
            break;
    }
    if (sends_body) {
        // The explicit size lets a body contain zero bytes. curl does not copy the data, so
        // `request.body` must stay unchanged until the transfer ends.
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body.data());
    }

    // The multi interface is used for a single transfer because it returns between steps, which
    // gives the loop the chance to look at the cancel flag and the read time-out.
    CURLM* multi = impl_->multi.get();
    if (curl_multi_add_handle(multi, easy) != CURLM_OK)
        return tl::unexpected(error(ErrorKind::Request, "Anfrage konnte nicht gestartet werden"));

    std::optional<CURLcode> result;
    t.last_activity = Clock::now();
    for (;;) {
        int running = 0;
        // Does what is possible without waiting; the header and body callbacks run inside this
        // call.
        CURLMcode mc = curl_multi_perform(multi, &running);
        if (mc != CURLM_OK) {
            // The same rule holds throughout: a failure before the final head is a Request error,
            // one after it a Body error.
            t.abort = error(t.head_done ? ErrorKind::Body : ErrorKind::Request,
                            std::string("Übertragungsfehler: ") + curl_multi_strerror(mc));
            break;
        }
        // Looked at before the cancel flag, so a transfer that has just finished counts as
        // finished even if the caller cancels at that moment.
        if (running == 0) {
            int left = 0;
            while (CURLMsg* msg = curl_multi_info_read(multi, &left))
                if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy) result = msg->data.result;
            break;
        }
        if (request.cancelled && request.cancelled()) {
            t.abort = error(ErrorKind::Cancelled, "Übertragung abgebrochen");
            break;
        }
        // Header lines and body pieces move `last_activity`; the time spent connecting counts
        // towards the limit too.
        if (impl_->read_timeout && Clock::now() - t.last_activity > *impl_->read_timeout) {
            const auto ms = impl_->read_timeout->count();
            // 30000 ms reads "30 s", 1500 ms reads "1500 ms".
            const std::string wait = ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
            t.abort = error(t.head_done ? ErrorKind::Body : ErrorKind::Request,
                            "Zeitüberschreitung: seit " + wait + " keine Daten empfangen");
            break;
        }
        // Returns as soon as a socket is ready, or after `POLL_MS` at the latest, so a silent
        // server does not hold up the checks above.
        mc = curl_multi_poll(multi, nullptr, 0, POLL_MS, nullptr);
        if (mc != CURLM_OK) {
            t.abort = error(t.head_done ? ErrorKind::Body : ErrorKind::Request,
                            std::string("Übertragungsfehler: ") + curl_multi_strerror(mc));
            break;
        }
    }
    // Also stops a transfer that the loop left early. The handle has to be detached before the
    // next `stream` call can add it again.
    curl_multi_remove_handle(multi, easy);
    // The list is freed on return and the body belongs to the caller, so the handle must not keep
    // pointers to them.
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, nullptr);

    // An abort already noted keeps its more exact reason.
    if (t.callback_failed && !t.abort)
        t.abort = error(t.head_done ? ErrorKind::Body : ErrorKind::Request,
                        "Übertragung abgebrochen: Antwort nicht verarbeitbar");
    if (t.abort) return tl::unexpected(*t.abort);
    // Declining the body is a success for the caller, though curl reports a write error for it;
    // hence this comes before the result code is looked at.
    if (t.declined) return t.head;
    // No completion message was found: treated as a broken connection.
    const CURLcode code = result.value_or(CURLE_RECV_ERROR);
    if (code == CURLE_OK) {
        if (!t.head_done) return tl::unexpected(error(ErrorKind::Request, "Keine Antwort des Servers erhalten"));
        return t.head;
    }
    // Asked before `head_done`, because the heads of followed redirects are passed over and the
    // general branch below would give a less clear text.
    if (code == CURLE_TOO_MANY_REDIRECTS)
        return tl::unexpected(error(ErrorKind::Request, "Zu viele Weiterleitungen (mehr als " +
                                                            std::to_string(MAX_REDIRECTS) + ")"));
    if (!t.head_done) {
        HttpError failure = error(ErrorKind::Request, describe_curl(code, impl_->errbuf));
        failure.unreachable = is_unreachable(code);
        return tl::unexpected(std::move(failure));
    }
    // Only with a known length can the message name both numbers, such as 1000 of 5000 bytes;
    // without one this falls through to the Body error.
    if (code == CURLE_PARTIAL_FILE && t.head.content_length)
        return tl::unexpected(error(ErrorKind::Incomplete, "Antwort unvollständig: " + std::to_string(t.received) +
                                                               " von " + std::to_string(*t.head.content_length) +
                                                               " Bytes erhalten"));
    return tl::unexpected(error(ErrorKind::Body, describe_curl(code, impl_->errbuf)));
}

// Collects a whole body in memory. Both handlers note their reason in `refused` before they stop
// the transfer, as `stream` itself cannot know why.
tl::expected<Response, HttpError> Client::get(const Request& request, std::uint64_t body_limit, StatusCheck check) {
    Response response;
    std::optional<HttpError> refused;
    HeadHandler head = [&](const ResponseHead& h) {
        // The status goes first, so a 404 with a huge error page is reported as a 404 and not as
        // too large.
        if (check == StatusCheck::Fail && h.status >= 400 && h.status <= 599) {
            refused = HttpError{ErrorKind::Status,
                                "HTTP-Status " + status_text(h.status) + " für " + address_for_display(h.url),
                                h.status, false};
            return false;
        }
        // A body of exactly `body_limit` bytes is still accepted.
        if (h.content_length && *h.content_length > body_limit) {
            refused = error(ErrorKind::TooLarge, "Antwort zu groß (mehr als " + size_text(body_limit) + ")");
            return false;
        }
        // Reserved only after the check above, so the announced length cannot claim more memory
        // than the limit.
        if (h.content_length) response.body.reserve(static_cast<size_t>(*h.content_length));
        return true;
    };
    ChunkHandler chunk = [&](std::string_view piece) {
        // Needed besides the check on the head, since the length may be unknown.
        if (response.body.size() + piece.size() > body_limit) {
            refused = error(ErrorKind::TooLarge, "Antwort zu groß (mehr als " + size_text(body_limit) + ")");
            return false;
        }
        response.body.append(piece);
        return true;
    };
    auto result = stream(request, head, chunk);
    // Must come before `result`: a declined head comes back from `stream` as success, a refused
    // piece as Cancelled.
    if (refused) return tl::unexpected(*refused);
    if (!result) return tl::unexpected(result.error());
    response.head = std::move(*result);
    return response;
}

ClientBuilder& ClientBuilder::connect_timeout(std::chrono::milliseconds limit) {
    connect_ = limit;
    return *this;
}

ClientBuilder& ClientBuilder::timeout(std::chrono::milliseconds limit) {
    // Bounds the whole transfer including redirects, unlike the read time-out, which starts anew
    // with received data.
    total_ = limit;
    return *this;
}

ClientBuilder& ClientBuilder::read_timeout(std::chrono::milliseconds limit) {
    // Not a curl option: the loop in `stream` enforces it.
    read_ = limit;
    return *this;
}

ClientBuilder& ClientBuilder::follow_redirects(bool follow) {
    follow_redirects_ = follow;
    return *this;
}

// Leaves the builder unchanged, so it can build further clients with the same settings. On failure
// `impl` frees whatever handles were made.
tl::expected<Client, HttpError> ClientBuilder::build() const {
    global_init();
    auto impl = std::make_unique<Client::Impl>();
    impl->easy.reset(curl_easy_init());
    impl->multi.reset(curl_multi_init());
    if (!impl->easy || !impl->multi)
        return tl::unexpected(error(ErrorKind::Build, "HTTP-Client konnte nicht erstellt werden"));
    CURL* h = impl->easy.get();
    impl->read_timeout = read_;
    impl->follow_redirects = follow_redirects_;

    auto failed = [](CURLcode code) {
        return tl::unexpected(error(ErrorKind::Build, "HTTP-Client konnte nicht erstellt werden: " +
                                                          std::string(curl_easy_strerror(code))));
    };
    // Options whose failure would weaken the client's rules are checked.
    for (auto [opt, value] : std::initializer_list<std::pair<CURLoption, long>>{
             {CURLOPT_NOSIGNAL, 1L},
             {CURLOPT_FOLLOWLOCATION, follow_redirects_ ? 1L : 0L},
             {CURLOPT_MAXREDIRS, MAX_REDIRECTS},
             {CURLOPT_SSL_VERIFYPEER, 1L},
             {CURLOPT_SSL_VERIFYHOST, 2L},
             {CURLOPT_UNRESTRICTED_AUTH, 0L},
             {CURLOPT_HTTP_CONTENT_DECODING, 0L},
             {CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L},
             {CURLOPT_AUTOREFERER, 0L},
         }) {
        // `curl_easy_setopt` is variadic and reads a real `long` for these options; the pair type
        // ensures that. Content decoding is off, so the body arrives as sent and its size can be
        // compared with Content-Length.
        if (CURLcode c = curl_easy_setopt(h, opt, value); c != CURLE_OK) return failed(c);
    }
    for (auto [opt, value] : std::initializer_list<std::pair<CURLoption, const char*>>{
             {CURLOPT_PROTOCOLS_STR, "http,https"},
             {CURLOPT_REDIR_PROTOCOLS_STR, "http,https"},
         }) {
        // `is_http_address` sees only the first address; the targets of redirects are held to http
        // and https by these options.
        if (CURLcode c = curl_easy_setopt(h, opt, value); c != CURLE_OK) return failed(c);
    }
    const std::string agent(USER_AGENT);  // curl copies the text
    if (CURLcode c = curl_easy_setopt(h, CURLOPT_USERAGENT, agent.c_str()); c != CURLE_OK) return failed(c);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, impl->errbuf);
    // Without a limit set, curl's own default for connecting applies, and the transfer as a whole
    // has none.
    if (connect_) curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect_->count()));
    if (total_) curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(total_->count()));
    return Client(std::move(impl));
}

ClientBuilder new_builder() { return ClientBuilder(); }

}  // namespace tidelark::http_client
