# cmake -DNM=nm -DIMPORT_LIBRARY=libX.a -DDLL=X.dll -DDEF=X.def -P sx_delay_def.cmake
# Writes the module definition of every function that the import library imports from DLL.
execute_process(COMMAND ${NM} ${IMPORT_LIBRARY} OUTPUT_VARIABLE symbols RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "${NM} cannot read ${IMPORT_LIBRARY}")
endif()
# A function is imported through its pointer "__imp__Name@N" and called through its thunk
# "_Name@N"; a datum has the pointer alone and cannot be loaded late, so it is left out.
string(REGEX MATCHALL "[ \t]T _[^\r\n]+" thunks "${symbols}")
set(names "")
foreach(thunk IN LISTS thunks)
  string(REGEX REPLACE "^[ \t]T _" "" name "${thunk}")
  string(FIND "${symbols}" " I __imp__${name}\n" pointer)
  if(NOT pointer EQUAL -1)
    list(APPEND names "${name}")
  endif()
endforeach()
list(REMOVE_DUPLICATES names)
list(SORT names)
if(NOT names)
  message(FATAL_ERROR "${IMPORT_LIBRARY} lists no function of ${DLL}")
endif()
list(JOIN names "\n" lines)
file(WRITE ${DEF} "LIBRARY ${DLL}\nEXPORTS\n${lines}\n")
