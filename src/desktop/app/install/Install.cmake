# What `cmake --install` puts where a Linux desktop finds it: the program, its
# desktop entry (named after the application id) and its icon.
include(GNUInstallDirs)
install(TARGETS quilo-desktop RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_CURRENT_LIST_DIR}/com.quilo.desktop.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/com.quilo.desktop.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
