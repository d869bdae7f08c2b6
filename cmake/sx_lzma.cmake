# The LZMA decoder of solid packages: LzmaDec.c of the LZMA SDK, as Debian's lzma-dev package
# installs it (scripts/bootstrap.sh), taken into the build tree so that its Types.h stays out of
# every other source's include path. The same code decodes in the setup stub and in sxpack;
# sxpack encodes with liblzma (its raw LZMA1 streams are what this decoder reads).
#
# sxlzmadec is the library.

set(SX_LZMA_SDK_DIR /usr/include/lzma CACHE PATH "Folder holding the LZMA SDK's LzmaDec.c (Debian's lzma-dev)")

function(sx_add_lzma_decoder)
  set(files LzmaDec.c LzmaDec.h Types.h)
  foreach(file IN LISTS files)
    if(NOT EXISTS ${SX_LZMA_SDK_DIR}/${file})
      message(FATAL_ERROR "No ${file} in ${SX_LZMA_SDK_DIR}: install Debian's lzma-dev (scripts/bootstrap.sh)")
    endif()
  endforeach()
  set(dir ${CMAKE_BINARY_DIR}/lzma-dec)
  file(MAKE_DIRECTORY ${dir})
  foreach(file IN LISTS files)
    configure_file(${SX_LZMA_SDK_DIR}/${file} ${dir}/${file} COPYONLY)
  endforeach()
  add_library(sxlzmadec STATIC ${dir}/LzmaDec.c)
  # Nothing throws through it. -O2: every byte of a solid package goes through its loop.
  target_compile_options(sxlzmadec PRIVATE -O2 -falign-functions=1 -falign-jumps=1 -falign-loops=1 -falign-labels=1 -w
                         -fno-asynchronous-unwind-tables)
  target_include_directories(sxlzmadec SYSTEM PUBLIC ${dir})
endfunction()

sx_add_lzma_decoder()
