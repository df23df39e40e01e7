# A precompiled header for the core library. Its units spend most of their
# time parsing the same logging, formatting and JSON headers; parsed once per
# build they cost a fraction. Only the library gets one: measured on two
# cores, loading a precompiled header that large costs the test and window
# units (GoogleTest, wx) about as much as it saves them, or more. Sources
# still include what they use, so a build without precompiled headers
# (-DCMAKE_DISABLE_PRECOMPILE_HEADERS=ON) works the same.
#
# ccache caches these units too: CMake includes the header with -include, and
# the launcher in the top CMakeLists.txt sets the sloppiness that ccache's
# manual asks for with precompiled headers. Clang stamps a precompiled header
# with the time it was made unless told not to, and ccache needs it unstamped.
target_precompile_headers(tidelark_core PRIVATE
  <algorithm> <chrono> <cstdint> <filesystem> <functional> <map> <memory> <mutex> <optional> <string>
  <string_view> <utility> <variant> <vector>
  <fmt/format.h> <nlohmann/json.hpp> <spdlog/spdlog.h> <tl/expected.hpp>)
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  target_compile_options(tidelark_core PRIVATE -Xclang -fno-pch-timestamp)
endif()
