/*
 * Picks the name this device reports by trying sources in turn until one gives a usable value.
 * Environment values and the kernel's host name pass through the same filter, usable_name, so an
 * ill-formed or blank one counts as missing. The public device_name only adds the real host name;
 * the choice itself is made in detail::device_name.
 */
#include "core/device.h"

#include <limits.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>

#include "core/trim.h"
#include "core/utf8.h"

namespace tidelark::device {

namespace {

std::optional<std::string> usable_name(std::string_view raw) {
    if (!utf8::is_valid(raw)) return std::nullopt;
    std::string_view trimmed = trim_white_space(raw);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

std::optional<std::string> from_env(const char* variable) {
    const char* value = std::getenv(variable);
    if (value == nullptr) return std::nullopt;
    return usable_name(value);
}

std::string system_host_name() {
    // The zeroed buffer and the size less one keep a terminating null even if the name fills the
    // rest.
    char buffer[HOST_NAME_MAX + 1] = {};
    if (gethostname(buffer, sizeof buffer - 1) != 0) return {};
    return buffer;
}

}  // namespace

DeviceInfo device_name(std::string_view platform) { return detail::device_name(platform, system_host_name()); }

// HOSTNAME is a shell variable that is rarely exported on Linux, so the
// kernel's host name comes before the fallback words.
DeviceInfo detail::device_name(std::string_view platform, std::string_view system_host_name) {
    std::optional<std::string> name = from_env("COMPUTERNAME");
    if (!name) name = from_env("HOSTNAME");
    if (!name) name = usable_name(system_host_name);
    if (!name) {
        // Platforms compare exactly, so "Watch" would get the general word.
        if (platform == "watch") {
            name = "Apple Watch";
        } else if (platform == "ios") {
            name = "iPhone";
        } else {
            name = "TideLark";
        }
    }
    return DeviceInfo{std::move(*name), std::string(platform)};
}

}  // namespace tidelark::device
