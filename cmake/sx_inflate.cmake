# The Windows programs' inflater: zlib's inflate alone, built without gzip support (so without
# crc32 and the gzip header code that a package never needs), from the zlib sources that Debian's
# binutils-source package carries (scripts/bootstrap.sh installs it). The host keeps the system
# zlib: sxpack compresses.
#
# SX_INFLATE_LIB names the library to link for inflate.

set(SX_ZLIB_SOURCE_TARBALL "" CACHE FILEPATH
    "Source tarball holding a zlib/ folder (default: the newest /usr/src/binutils/binutils-*.tar.xz)")

function(sx_add_inflate_library)
  set(tarball "${SX_ZLIB_SOURCE_TARBALL}")
  if(NOT tarball)
    file(GLOB candidates /usr/src/binutils/binutils-*.tar.xz)
    if(candidates)
      list(SORT candidates COMPARE NATURAL ORDER DESCENDING)
      list(GET candidates 0 tarball)
    endif()
  endif()
  if(NOT tarball OR NOT EXISTS "${tarball}")
    message(FATAL_ERROR "No zlib source for the inflater: install Debian's binutils-source (scripts/bootstrap.sh)")
  endif()
  set(dir ${CMAKE_BINARY_DIR}/zlib-inflate)
  set(files adler32.c inffast.c inflate.c inftrees.c zutil.c
            inffast.h inffixed.h inflate.h inftrees.h zutil.h zlib.h zconf.h gzguts.h)
  set(stamp ${dir}/.source)
  set(have "")
  if(EXISTS ${stamp})
    file(READ ${stamp} have)
  endif()
  if(NOT have STREQUAL tarball)
    file(REMOVE_RECURSE ${dir})
    file(MAKE_DIRECTORY ${dir})
    list(TRANSFORM files PREPEND "*/zlib/" OUTPUT_VARIABLE members)
    execute_process(COMMAND tar -xJf ${tarball} -C ${dir} --strip-components=2 --wildcards ${members}
                    RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
      message(FATAL_ERROR "Cannot take zlib's inflate sources from ${tarball}")
    endif()
    file(WRITE ${stamp} "${tarball}")
  endif()
  list(FILTER files INCLUDE REGEX "\\.c$")
  list(TRANSFORM files PREPEND "${dir}/")
  add_library(sxinflate STATIC ${files})
  # The fixed code tables are built at their first use instead of stored (2 KB less): zlib fills
  # them without a lock, which holds because the programs inflate on one thread only (the stub's
  # read-ahead and write-behind threads move bytes, they never decode).
  target_compile_definitions(sxinflate PRIVATE NO_GZIP BUILDFIXED)
  # Nothing of ours throws through zlib: it needs no unwind tables. -O2 where the bytes go through:
  # at -Os the inner loop (inffast.c) and the check (adler32.c) are a quarter slower than the
  # system's zlib. The rest (block headers, code tables) runs once a block and is as fast at -Os,
  # 2.5 KB smaller, as long as its copies into the window stay calls of the C library's memcpy
  # (-Os would make them byte loops).
  target_compile_options(sxinflate PRIVATE -O2 -w -fno-asynchronous-unwind-tables)
  # The fixed tables' zeroed storage in .bss: with a section per variable, this compiler gives
  # zeroed statics .data sections of their own, each stored in the file (2 KB of zeros here).
  target_compile_options(sxinflate PRIVATE -fno-data-sections)
  set_source_files_properties(${dir}/inflate.c ${dir}/inftrees.c ${dir}/zutil.c TARGET_DIRECTORY sxinflate
                              PROPERTIES COMPILE_OPTIONS "-Os;-mstringop-strategy=libcall")
  # Its headers before the system's zlib.h: the declarations must be those of the code linked.
  target_include_directories(sxinflate SYSTEM BEFORE PUBLIC ${dir})
  # After it, the system's zlib, for deflate alone: the tests make packages. The stub refers to
  # none of it, so none of it is linked there (bench/stub-size.sh would show it).
  target_link_libraries(sxinflate PUBLIC ZLIB::ZLIB)
endfunction()

if(SX_WIN32)
  sx_add_inflate_library()
  set(SX_INFLATE_LIB sxinflate)
else()
  set(SX_INFLATE_LIB ZLIB::ZLIB)
endif()
