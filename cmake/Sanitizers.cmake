# Sanitizer builds live in their own build directories, e.g.
#   cmake -B build-asan -DKVD_SANITIZE=address
#   cmake -B build-tsan -DKVD_SANITIZE=thread
# They are compiled with -O1 and line tables only (-g1): the reports keep their
# file:line stack traces, and the build takes about half the time of -O2 -g.
# KVD_SANITIZE_FLAGS sets other ones.
set(KVD_SANITIZE_FLAGS "-O1 -g1" CACHE STRING "Optimisation and debug flags of sanitizer builds")
if(KVD_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(KVD_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT KVD_SANITIZE STREQUAL "")
  message(FATAL_ERROR "KVD_SANITIZE must be empty, address or thread")
endif()
if(NOT KVD_SANITIZE STREQUAL "")
  # After the build type's own flags on the command line, so these win.
  separate_arguments(kvd_sanitize_flags UNIX_COMMAND "${KVD_SANITIZE_FLAGS}")
  add_compile_options(${kvd_sanitize_flags})
endif()
