#include "core/download/download.h"

#include "feed/feed.h"
#include "feed/text.h"

namespace tidelark::download {

std::filesystem::path file_name(const std::filesystem::path& download_folder, std::string_view podcast_title,
                                std::string_view episode_title, std::string_view audio_url, bool with_id,
                                std::int64_t episode_id) {
    std::string name = text::sanitize_file_name(episode_title);
    if (with_id) name += " [" + std::to_string(episode_id) + "]";
    name += feed::audio_extension(audio_url);
    return download_folder / text::sanitize_file_name(podcast_title) / name;
}

std::filesystem::path temp_path(const std::filesystem::path& target) {
    std::filesystem::path part = target;
    part += ".part";
    return part;
}

std::string percent_encode(std::string_view text) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                           c == '.' || c == '_' || c == '~';
        if (plain) {
            out += ch;
        } else {
            out += '%';
            out += HEX[c >> 4];
            out += HEX[c & 0x0F];
        }
    }
    return out;
}

}  // namespace tidelark::download
