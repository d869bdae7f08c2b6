# cmake --install: sxpack (host build) into bin/, the stub and the uninstaller (win32 build)
# into share/sx/, where an installed sxpack looks for them. Install both builds into one prefix.
include(GNUInstallDirs)
if(SX_WIN32)
  install(TARGETS sxstub sxstub_lzma sxuninst RUNTIME DESTINATION ${CMAKE_INSTALL_DATADIR}/sx)
endif()
