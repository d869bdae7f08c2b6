# The system's GUI DLLs are loaded on their first call instead of at start: a silent run calls
# none of them, and loading user32, gdi32, comctl32, shell32 and ole32 was most of its start-up
# (five times a trivial program's under Wine). A DLL loaded late comes from the system folder
# alone (the stub restricts the search first), never from the folder the setup started in.
#
# sx_delay_import(DLL...): for each DLL, the target sx_delayed_DLL to link in its place. Its
# import library lists every function of the toolchain's own import library, as the
# toolchain's dlltool makes it: calls go through a thunk that loads the DLL on first use.
set(SX_DELAY_IMPORT_DIR ${CMAKE_BINARY_DIR}/delay-import)

function(sx_delay_import)
  foreach(dll IN LISTS ARGN)
    if(TARGET sx_delayed_${dll})
      continue()
    endif()
    find_library(SX_IMPORT_LIBRARY_${dll} NAMES ${dll} REQUIRED)
    set(def ${SX_DELAY_IMPORT_DIR}/${dll}.def)
    set(lib ${SX_DELAY_IMPORT_DIR}/lib${dll}_delayed.a)
    add_custom_command(OUTPUT ${lib}
      COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} -DIMPORT_LIBRARY=${SX_IMPORT_LIBRARY_${dll}} -DDLL=${dll}.dll
        -DDEF=${def} -P ${PROJECT_SOURCE_DIR}/cmake/sx_delay_def.cmake
      COMMAND ${CMAKE_DLLTOOL} --kill-at --def ${def} --dllname ${dll}.dll --output-delaylib ${lib}
      DEPENDS ${SX_IMPORT_LIBRARY_${dll}} ${PROJECT_SOURCE_DIR}/cmake/sx_delay_def.cmake
      COMMENT "Delay-load import library of ${dll}.dll")
    add_custom_target(sx_delay_import_${dll} DEPENDS ${lib})
    add_library(sx_delayed_${dll} INTERFACE)
    target_link_libraries(sx_delayed_${dll} INTERFACE ${lib})
    add_dependencies(sx_delayed_${dll} sx_delay_import_${dll})
  endforeach()
endfunction()
