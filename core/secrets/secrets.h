#pragma once
// The operating system's credential store: the tokens of the linked
// sync-server account, and the clean-up of entries left by earlier versions.
// Tokens never enter the database or the settings.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace tidelark::secrets {

inline constexpr const char* SERVICE_ACCESS = "TideLark:server:access";
inline constexpr const char* SERVICE_REFRESH = "TideLark:server:refresh";
inline constexpr const char* SERVICE_LEGACY_SYNC = "TideLark:gpodder";
inline constexpr const char* SERVICE_LEGACY_DIRECTORY = "TideLark:podcastindex";

struct ServerTokens {
    std::optional<std::string> access;
    std::optional<std::string> refresh;
};


// Deletes ("TideLark:gpodder", trimmed user). Never fails its caller; a failed
// deletion of an existing entry is logged at warn level.
void delete_legacy_sync_password(std::string_view user);
// Deletes ("TideLark:podcastindex", trimmed key). Never fails its caller.
void delete_legacy_directory_secret(std::string_view key);

}  // namespace tidelark::secrets
