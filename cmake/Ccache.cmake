# Use ccache when it is installed, so rebuilds from a clean folder stay quick.
find_program(VELMARIN_CCACHE ccache)
if(VELMARIN_CCACHE AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
  set(CMAKE_C_COMPILER_LAUNCHER "${VELMARIN_CCACHE}")
  set(CMAKE_CXX_COMPILER_LAUNCHER "${VELMARIN_CCACHE}")
endif()
