# Helpers for the project's libraries.
#
# Portable libraries are built twice on the host: once plain (for tools and benchmarks) and
# once with AddressSanitizer and UBSan (name suffix _san) for the unit tests. On Windows, and on
# the host with SX_SANITIZED_VARIANTS off, they are built once and the tests take the plain ones.

set(SX_SANITIZE_FLAGS -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all)
# The suffix of the variant that the tests link.
if(NOT SX_WIN32 AND SX_SANITIZED_VARIANTS)
  set(SX_TEST_VARIANT _san)
else()
  set(SX_TEST_VARIANT "")
endif()

# The Windows programs' code, for size: no guards around function-local statics (the stub's
# threads, where it has any, touch none), a stack kept at the 4-byte alignment that the system
# gives (nothing of ours needs more: no code realigns for it), and in release builds -Oz and
# link-time optimisation. GCC 12 needs the single partition for it: several partitions hit an
# internal compiler error. The objects stay fat, so that a program linked without it (a test)
# links their ordinary code. Even at -Oz GCC inlines early and inlines what is declared inline
# wherever it guesses a gain; left to the size-driven inliner alone the stub is 4.5 KB smaller.
# Unsized deletes: the C library's free needs no size, and passing one costs every deallocation
# (1 KB in the stub).
option(SX_LTO "Link-time optimisation of the Windows release programs" ON)
# The Windows programs on the compiler's own runtime: without the replacements of rtl/*_win.cpp,
# without cmake/drop-leaf-fdes.py and without the check of the compiler's version that guards
# them, so that a new compiler builds and runs every test while each replacement is checked
# again against its runtime. The stubs are larger then: stub_budget reports and is skipped.
option(SX_STOCK_RUNTIME "Build the Windows programs on the compiler's own runtime" OFF)
# Arguments pushed rather than stored into a reserved area (14 KB of the stub): the compiler
# reserves that area, at 3 or 4 bytes more a call, only so that it can probe the stack for
# arguments of more than a page. No stack probes at all, so: instead, every frame of ours must
# stay well within the one guard page that the system commits the stack by, which the compiler
# checks (-Werror=frame-larger-than; a larger buffer goes on the heap), and no alloca or
# variable-length array may grow one (the libraries of the toolchain keep their own probes).
set(SX_NO_PROBE_OPTIONS -mno-stack-arg-probe -mno-accumulate-outgoing-args -Werror=frame-larger-than=3072
                        -Werror=alloca -Werror=vla)
set(SX_WIN32_CODE_OPTIONS "")
set(SX_LTO_LINK_OPTIONS "")
if(SX_WIN32)
  set(SX_WIN32_CODE_OPTIONS $<$<COMPILE_LANGUAGE:CXX>:-fno-threadsafe-statics> -mpreferred-stack-boundary=2)
  # Where the code is optimised for size: unoptimised, the temporaries of a long function could
  # take more than the limit.
  if(CMAKE_BUILD_TYPE STREQUAL "MinSizeRel")
    list(APPEND SX_WIN32_CODE_OPTIONS ${SX_NO_PROBE_OPTIONS})
  endif()
  if(SX_LTO AND CMAKE_BUILD_TYPE STREQUAL "MinSizeRel")
    set(size_options -Oz -fno-early-inlining --param=max-inline-insns-single=0)
    list(APPEND SX_WIN32_CODE_OPTIONS ${size_options} $<$<COMPILE_LANGUAGE:CXX>:-fno-sized-deallocation> -flto
         -ffat-lto-objects)
    set(SX_LTO_LINK_OPTIONS ${size_options} ${SX_NO_PROBE_OPTIONS} -mpreferred-stack-boundary=2 -flto
                            -flto-partition=one)
    # Every other program takes the objects' ordinary code: with the plugin the linker would
    # see their intermediate code too and report its inline functions twice.
    add_link_options($<$<NOT:$<BOOL:$<TARGET_PROPERTY:SX_LTO_PROGRAM>>>:-fno-use-linker-plugin>)
  endif()
endif()

# The release programs' linker script: the linker's own, with the start-up's tables and the TLS
# template inside .data (1 KB less: a file block each for a few dozen bytes). Made from the
# linker's script at configure time, so that it follows the toolchain.
if(SX_WIN32)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-prog-name=ld OUTPUT_VARIABLE sx_ld
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  set(SX_PROGRAM_LINKER_SCRIPT ${CMAKE_BINARY_DIR}/generated/sx_program.ld)
  execute_process(COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/merge-crt-tls.py ${sx_ld}
                          ${SX_PROGRAM_LINKER_SCRIPT} RESULT_VARIABLE sx_script_result)
  if(NOT sx_script_result EQUAL 0)
    message(FATAL_ERROR "Cannot make the release programs' linker script from ${sx_ld}")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/merge-crt-tls.py)
endif()

# sx_program_code(TARGET): compiles TARGET's own sources as the Windows programs' code.
function(sx_program_code target)
  target_compile_options(${target} PRIVATE ${SX_WIN32_CODE_OPTIONS})
endfunction()

# sx_release_program(TARGET): links TARGET with link-time optimisation (where it is on), with the
# release programs' runtime parts, and without data imported unannounced from DLLs.
function(sx_release_program target)
  sx_program_code(${target})
  target_link_options(${target} PRIVATE ${SX_LTO_LINK_OPTIONS} -Wl,--disable-auto-import
                      -Wl,-T,${SX_PROGRAM_LINKER_SCRIPT})
  target_link_libraries(${target} PRIVATE sxruntime sxruntime_release)
  set_target_properties(${target} PROPERTIES SX_LTO_PROGRAM ON)
  if(SX_STOCK_RUNTIME)
    return()
  endif()
  # The call-frame records of functions that no throw passes out of the file (cmake/drop-leaf-fdes.py):
  # 4 KB of the stub that no throw reads.
  add_custom_command(TARGET ${target} POST_BUILD
                     COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/cmake/drop-leaf-fdes.py
                             $<TARGET_FILE:${target}> ${CMAKE_OBJDUMP}
                     VERBATIM)
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${PROJECT_SOURCE_DIR}/cmake/drop-leaf-fdes.py)
endfunction()

include(${CMAKE_CURRENT_LIST_DIR}/sx_inflate.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/sx_lzma.cmake)

# sx_library(NAME SOURCES... [WIN32_SOURCES ...] [POSIX_SOURCES ...] [DEPS ...] [LIBS ...] [WIN32_LIBS ...])
# DEPS are the project's libraries (each variant links the same variant of them), LIBS outside
# ones. Every variant's target name is in NAME_VARIANTS, for settings that the caller adds.
function(sx_library name)
  cmake_parse_arguments(arg "" "" "SOURCES;WIN32_SOURCES;POSIX_SOURCES;DEPS;LIBS;WIN32_LIBS" ${ARGN})
  set(sources ${arg_SOURCES})
  if(SX_WIN32)
    list(APPEND sources ${arg_WIN32_SOURCES})
  else()
    list(APPEND sources ${arg_POSIX_SOURCES})
  endif()
  set(variants ${name})
  if(SX_TEST_VARIANT)
    list(APPEND variants ${name}${SX_TEST_VARIANT})
  endif()
  foreach(target IN LISTS variants)
    add_library(${target} STATIC ${sources})
    sx_program_code(${target})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR} ${CMAKE_BINARY_DIR}/generated)
    if(target STREQUAL name)
      set(suffix "")
    else()
      set(suffix ${SX_TEST_VARIANT})
      target_compile_options(${target} PUBLIC ${SX_SANITIZE_FLAGS})
      target_link_options(${target} PUBLIC ${SX_SANITIZE_FLAGS})
    endif()
    foreach(dep IN LISTS arg_DEPS)
      target_link_libraries(${target} PUBLIC ${dep}${suffix})
    endforeach()
    if(arg_LIBS)
      target_link_libraries(${target} PUBLIC ${arg_LIBS})
    endif()
    if(SX_WIN32 AND arg_WIN32_LIBS)
      target_link_libraries(${target} PUBLIC ${arg_WIN32_LIBS})
    endif()
  endforeach()
  set(${name}_VARIANTS ${variants} PARENT_SCOPE)
endfunction()

# sx_test(NAME SOURCES... [WIN32_SOURCES ...] [HOST_SOURCES ...] DEPS ... [HOST_LIBS ...] [RC file])
# One executable, one ctest test: under Wine every start costs time.
function(sx_test name)
  cmake_parse_arguments(arg "" "RC" "SOURCES;WIN32_SOURCES;HOST_SOURCES;DEPS;HOST_LIBS" ${ARGN})
  set(sources ${arg_SOURCES} ${PROJECT_SOURCE_DIR}/tests/support/temp_dir.cpp)
  if(SX_WIN32)
    list(APPEND sources ${arg_WIN32_SOURCES})
    if(arg_RC)
      list(APPEND sources ${arg_RC})
    endif()
  else()
    list(APPEND sources ${arg_HOST_SOURCES})
  endif()
  add_executable(${name} ${sources})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  foreach(dep IN LISTS arg_DEPS)
    target_link_libraries(${name} PRIVATE ${dep}${SX_TEST_VARIANT})
  endforeach()
  if(NOT SX_WIN32)
    target_link_libraries(${name} PRIVATE ${arg_HOST_LIBS})
  endif()
  target_link_libraries(${name} PRIVATE GTest::gtest_main GTest::gmock)
  if(SX_WIN32)
    target_link_libraries(${name} PRIVATE sxruntime)
  endif()
  add_test(NAME ${name} COMMAND ${name} --gtest_brief=1)
  set_tests_properties(${name} PROPERTIES TIMEOUT 180)
endfunction()
