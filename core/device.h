#pragma once
// The description of this device sent with a pairing request.

#include <string>
#include <string_view>

namespace tidelark::device {

struct DeviceInfo {
    std::string name;
    std::string platform;
};

// The name from COMPUTERNAME, else HOSTNAME (each trimmed, when valid UTF-8 and
// not blank), else the system's host name, else a word for the platform
// ("watch" → "Apple Watch", "ios" → "iPhone", else "TideLark").
DeviceInfo device_name(std::string_view platform);

namespace detail {
// device_name with the system's host name given (tests cannot unset theirs).
DeviceInfo device_name(std::string_view platform, std::string_view system_host_name);
}  // namespace detail

}  // namespace tidelark::device
