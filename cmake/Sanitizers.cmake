# Sanitizer builds live in their own build directories, e.g.
#   cmake -B build-asan -DKVD_SANITIZE=address
#   cmake -B build-tsan -DKVD_SANITIZE=thread
if(KVD_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(KVD_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT KVD_SANITIZE STREQUAL "")
  message(FATAL_ERROR "KVD_SANITIZE must be empty, address or thread")
endif()
