# AddressSanitizer and UndefinedBehaviorSanitizer for the test build.
# The null and alignment checks are left out: AddressSanitizer already reports a null
# access, and x86 reads unaligned data. Their descriptor at every memory access (which
# AddressSanitizer then guards as a global of its own) doubled the compile time and made
# each program start relocate millions of pointers.
if(VELMARIN_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize=alignment,null -fno-omit-frame-pointer
    -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
if(VELMARIN_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
