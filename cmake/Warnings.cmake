# Warnings every target of ours gets.
add_library(velmarin_warnings INTERFACE)
target_compile_options(velmarin_warnings INTERFACE -Wall -Wextra)
if(VELMARIN_WERROR)
  target_compile_options(velmarin_warnings INTERFACE -Werror)
endif()
