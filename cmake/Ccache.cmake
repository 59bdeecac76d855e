# Use ccache when it is installed, so rebuilds from a clean folder stay quick.
find_program(VELMARIN_CCACHE ccache)
if(VELMARIN_CCACHE AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
  set(CMAKE_C_COMPILER_LAUNCHER "${VELMARIN_CCACHE}")
  set(CMAKE_CXX_COMPILER_LAUNCHER "${VELMARIN_CCACHE}")
  # Debug info names the project's folder relative to itself, so a clone elsewhere (with
  # CCACHE_BASEDIR at its top, as the scripts set) hits the same cache entries.
  add_compile_options(-fdebug-prefix-map=${PROJECT_SOURCE_DIR}=.)
endif()
