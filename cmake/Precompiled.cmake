# velmarin_precompile(TARGET [HEADERS...]): a precompiled header of the standard and fmt
# headers that most of the library's files include, plus HEADERS. Parsing them took about
# half of the compile time of a source file.
set(VELMARIN_COMMON_HEADERS
  <algorithm> <chrono> <filesystem> <functional> <map> <memory> <mutex> <optional>
  <string> <string_view> <thread> <variant> <vector> <fmt/format.h>)
function(velmarin_precompile target)
  target_precompile_headers(${target} PRIVATE ${VELMARIN_COMMON_HEADERS} ${ARGN})
endfunction()
