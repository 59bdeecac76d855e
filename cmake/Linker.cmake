# The LLVM linker when it is installed: it links a test program in a quarter of the time of
# the GNU linker, and the test build links over a hundred of them.
include(CheckLinkerFlag)
check_linker_flag(CXX -fuse-ld=lld VELMARIN_HAVE_LLD)
if(VELMARIN_HAVE_LLD)
  add_link_options(-fuse-ld=lld)
endif()
