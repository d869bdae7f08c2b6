# The one recipe of the setup stub. Every stub the build makes, the one that ships and the
# variants that the tests run with other build settings, comes from these sources and flags.

# The sources are driver/'s own (driver/CMakeLists.txt lists them as the global properties
# SX_STUB_STEP_SOURCES and SX_STUB_PROGRAM_SOURCES, read here), so that a stub can be made from
# any folder once driver/ was read.
set(SX_STUB_RESOURCES ${PROJECT_SOURCE_DIR}/ui/res/sxstub.rc)
set(SX_STUB_LIBS sxui sxhooks sxsystem sxstorage sxpechecksum sxcrypto sxcommon sxrtl sx_delayed_shell32)

# sx_stub(TARGET STEPS LIBRARY [CLIENT_DLL_NAME name] [SOLID]): the program TARGET, in the build's
# top folder, and its steps as the static library LIBRARY. CLIENT_DLL_NAME replaces the build's
# client DLL name for this stub alone (a plain string: backslashes are taken as they are). SOLID
# makes the stub of solid packages, which carries the LZMA decoder instead of the inflater: a
# stub decodes the one codec of its own package, and each fits the size budget so.
function(sx_stub target)
  cmake_parse_arguments(arg "SOLID" "STEPS;CLIENT_DLL_NAME" "" ${ARGN})
  if(NOT arg_STEPS)
    message(FATAL_ERROR "sx_stub(${target}): STEPS names the library of the run's steps")
  endif()
  if(arg_SOLID)
    set(codecs sxcodec_lzma sxcodec_deflate_absent)
  else()
    set(codecs sxcodec_deflate sxcodec_lzma_absent)
  endif()

  get_property(step_sources GLOBAL PROPERTY SX_STUB_STEP_SOURCES)
  get_property(program_sources GLOBAL PROPERTY SX_STUB_PROGRAM_SOURCES)
  add_library(${arg_STEPS} STATIC ${step_sources})
  target_include_directories(${arg_STEPS} PUBLIC ${PROJECT_SOURCE_DIR} ${CMAKE_BINARY_DIR}/generated)
  target_link_libraries(${arg_STEPS} PUBLIC ${SX_STUB_LIBS} ${codecs})
  sx_program_code(${arg_STEPS})
  if(arg_SOLID)
    target_compile_definitions(${arg_STEPS} PRIVATE SX_SOLID_STUB)
  endif()
  if(DEFINED arg_CLIENT_DLL_NAME)
    # A settings header of this stub's own, found before the build's.
    string(REPLACE "\\" "\\\\" SX_CLIENT_DLL_NAME "${arg_CLIENT_DLL_NAME}")
    set(config_dir ${CMAKE_BINARY_DIR}/generated/${target})
    configure_file(${PROJECT_SOURCE_DIR}/cmake/sx_config.h.in ${config_dir}/sx_config.h @ONLY)
    target_include_directories(${arg_STEPS} BEFORE PRIVATE ${config_dir})
  endif()

  add_executable(${target} WIN32 ${program_sources} ${SX_STUB_RESOURCES})
  target_link_libraries(${target} PRIVATE ${arg_STEPS})
  if(arg_SOLID)
    target_compile_definitions(${target} PRIVATE SX_SOLID_STUB)  # for the resource script
  endif()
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
