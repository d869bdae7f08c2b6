# The one recipe of the setup stub. Every stub the build makes, the one that ships and the
# variants that the tests run with other build settings, comes from these sources and flags.

# The run's steps, a library of their own so that the tests can drive them.
set(SX_STUB_STEP_SOURCES
  driver/extractor.cpp driver/extract_files.cpp driver/setup_extractor.cpp driver/run_state.cpp
  driver/piece_ring.cpp driver/read_ahead_stream.cpp driver/target_file.cpp driver/write_behind_stream.cpp)
list(TRANSFORM SX_STUB_STEP_SOURCES PREPEND ${PROJECT_SOURCE_DIR}/)
# The program around them: the entry, the C++ library's errors as the stub's, the resources.
set(SX_STUB_RESOURCES ${PROJECT_SOURCE_DIR}/ui/res/sxstub.rc)
set(SX_STUB_PROGRAM_SOURCES ${PROJECT_SOURCE_DIR}/driver/main.cpp ${PROJECT_SOURCE_DIR}/driver/library_errors.cpp
    ${SX_STUB_RESOURCES})
set(SX_STUB_LIBS sxui sxhooks sxsystem sxstorage sxpechecksum sxcrypto sxcommon sxrtl sx_delayed_shell32)

# sx_stub(TARGET STEPS LIBRARY [CLIENT_DLL_NAME name]): the program TARGET, in the build's top
# folder, and its steps as the static library LIBRARY. CLIENT_DLL_NAME replaces the build's
# client DLL name for this stub alone (a plain string: backslashes are taken as they are).
function(sx_stub target)
  cmake_parse_arguments(arg "" "STEPS;CLIENT_DLL_NAME" "" ${ARGN})
  if(NOT arg_STEPS)
    message(FATAL_ERROR "sx_stub(${target}): STEPS names the library of the run's steps")
  endif()

  add_library(${arg_STEPS} STATIC ${SX_STUB_STEP_SOURCES})
  target_include_directories(${arg_STEPS} PUBLIC ${PROJECT_SOURCE_DIR} ${CMAKE_BINARY_DIR}/generated)
  target_link_libraries(${arg_STEPS} PUBLIC ${SX_STUB_LIBS})
  sx_program_code(${arg_STEPS})
  if(DEFINED arg_CLIENT_DLL_NAME)
    # A settings header of this stub's own, found before the build's.
    string(REPLACE "\\" "\\\\" SX_CLIENT_DLL_NAME "${arg_CLIENT_DLL_NAME}")
    set(config_dir ${CMAKE_BINARY_DIR}/generated/${target})
    configure_file(${PROJECT_SOURCE_DIR}/cmake/sx_config.h.in ${config_dir}/sx_config.h @ONLY)
    target_include_directories(${arg_STEPS} BEFORE PRIVATE ${config_dir})
  endif()

  add_executable(${target} WIN32 ${SX_STUB_PROGRAM_SOURCES})
  target_link_libraries(${target} PRIVATE ${arg_STEPS})
  target_compile_options(${target} PRIVATE -Os)
  sx_release_program(${target})
  # Small: stripped, no unused sections. The link map is what bench/stub-size.sh reads. Large
  # address aware: a big package's stored data still finds room to stage in memory.
  target_link_options(${target} PRIVATE -s -Wl,-Map=${CMAKE_BINARY_DIR}/${target}.map -Wl,--large-address-aware)
  sx_use_dialog_resources(${target})
  # What the resource script includes (source properties hold in the calling folder only).
  set_source_files_properties(${SX_STUB_RESOURCES} PROPERTIES OBJECT_DEPENDS
    "${PROJECT_SOURCE_DIR}/ui/res/dialogs.rc;${SX_MANIFEST_DIR}/sxstub.manifest;${SX_ICON_DIR}/mainicon.ico")
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
endfunction()
