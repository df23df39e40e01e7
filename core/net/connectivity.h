#pragma once
// Whether the internet can be reached: a HEAD request to each of two
// well-known public endpoints of different operators, in order. Any answer
// at all, whatever its status, means online; only when neither address can
// be reached (no name, no connection, no TLS, or no answer in time) is the
// device offline. Each request is bounded by its own total time-out, so the
// verdict comes after at most two of them, never after a hang.
//
// Blocking: run it on a blocking job.

#include <array>
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace tidelark::net {

// A connectivity-check endpoint that answers 204 with an empty body, and a
// content-delivery network's trace page.
inline constexpr std::array<std::string_view, 2> CONNECTIVITY_CHECK_URLS = {
    "https://connectivitycheck.gstatic.com/generate_204",
    "https://www.cloudflare.com/cdn-cgi/trace",
};
// The total time-out of each request.
inline constexpr std::chrono::milliseconds PROBE_TIMEOUT{5000};
// The connection set-up limit; larger than the total, so the total always
// ends a request first.
inline constexpr std::chrono::milliseconds PROBE_CONNECT_TIMEOUT{15000};

// Names addresses (separated by white space) that replace the two above, so
// that tests of the whole program probe a loopback host instead of the
// internet. Unset or blank: the two above.
inline constexpr const char* CONNECTIVITY_CHECK_URLS_VARIABLE = "TIDELARK_PROBE_URLS";

// The probe's addresses as the program uses them.
std::vector<std::string> connectivity_check_urls();

// Tries `urls` in order; true at the first answer, or at a failure that is
// not one of reaching the host (the network works, something else broke);
// false when every address was unreachable. Offline needs that evidence: a
// client that cannot be built, or no address to ask, counts as online, so
// the probe never takes the network away on a fault of its own.
bool probe_online(const std::vector<std::string>& urls, std::chrono::milliseconds timeout = PROBE_TIMEOUT);

}  // namespace tidelark::net
