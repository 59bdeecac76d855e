# Warnings every target of ours gets.
add_library(velmarin_warnings INTERFACE)
target_compile_options(velmarin_warnings INTERFACE -Wall -Wextra)
if(VELMARIN_WERROR)
  target_compile_options(velmarin_warnings INTERFACE -Werror)
endif()
# Under the sanitizers GCC's flow analysis takes the unset payload of an empty std::optional
# for a read of uninitialised memory; the other builds keep the warning.
if(VELMARIN_SANITIZE)
  target_compile_options(velmarin_warnings INTERFACE -Wno-maybe-uninitialized)
endif()
