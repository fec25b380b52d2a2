# Compiler settings shared by every target of the tree.
add_compile_options(-Wall -Wextra -Wno-unused-parameter -Wno-missing-field-initializers)
add_compile_definitions(_GNU_SOURCE)

if(LANYX_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
if(LANYX_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

# Fuzz builds: every layer gets the fuzzer's coverage (but for the sources of
# fuzz/coverage-ignore.txt) and the sanitizers; only the programs of fuzz/ link
# the fuzzer itself.
set(LANYX_FUZZ_ENABLED OFF)
if(LANYX_FUZZ)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    set(LANYX_FUZZ_ENABLED ON)
    add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
                        -fno-sanitize-recover=undefined -ffunction-sections -fdata-sections
                        -fsanitize-coverage-ignorelist=${CMAKE_SOURCE_DIR}/fuzz/coverage-ignore.txt)
    add_link_options(-fsanitize=address,undefined)
  else()
    message(WARNING "LANYX_FUZZ needs clang; the fuzz targets are not built")
  endif()
endif()

find_package(Threads REQUIRED)

# lanyx_layer_library(NAME DIR...) builds a static layer library from every
# .cpp below the given source folders.
function(lanyx_layer_library name)
  set(sources)
  foreach(dir IN LISTS ARGN)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS "${dir}/*.cpp" "${dir}/*.c")
    list(APPEND sources ${found})
  endforeach()
  if(NOT sources)
    set(sources "${CMAKE_SOURCE_DIR}/cmake/empty.cpp")
  endif()
  add_library(${name} STATIC ${sources})
endfunction()

if(LANYX_WERROR)
  add_compile_options(-Werror)
endif()
