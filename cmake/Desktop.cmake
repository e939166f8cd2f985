# What makes Quillorama a desktop program: its icon built into the program,
# its version, and the install tree (programs, desktop entry, icons, file
# types, AppStream metadata, manual page) under the GNUInstallDirs layout.
include(GNUInstallDirs)

set(QUILL_APP_ID com.hollowfinch.Quillorama)
set(QUILL_ICON_SIZES 16 22 24 32 48 64 128 256 512)
set(QUILL_MIME_ICON_SIZES 16 22 24 32 48 64 128 256)

# The window icon of every window, at every size, inside the program: no
# icon theme or install is needed to show it.
set(quill_icon_files)
foreach(size ${QUILL_ICON_SIZES})
  list(APPEND quill_icon_files resources/icons/quillorama-${size}.png)
endforeach()
qt_add_resources(quill_app quill_icons PREFIX "/" BASE resources FILES ${quill_icon_files})

set_property(SOURCE app/core/start_up.cpp APPEND PROPERTY COMPILE_DEFINITIONS
             QUILL_VERSION="${PROJECT_VERSION}")

# The program and the two tools a user may run. quillorama-room-copy and
# quillorama-instance-probe are test helpers: the tests run them from the
# build, and they are not installed.
set(QUILL_INSTALLED_PROGRAMS quillorama quillorama-replay quillorama-tablet-probe)
install(TARGETS ${QUILL_INSTALLED_PROGRAMS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

set(quill_data ${CMAKE_CURRENT_SOURCE_DIR}/data)
install(FILES ${quill_data}/${QUILL_APP_ID}.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${quill_data}/${QUILL_APP_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${quill_data}/${QUILL_APP_ID}.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages)

# Every installed program has a manual page of its own.
foreach(program ${QUILL_INSTALLED_PROGRAMS})
  install(FILES ${quill_data}/${program}.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()

set(quill_icons ${CMAKE_CURRENT_SOURCE_DIR}/resources)
set(quill_hicolor ${CMAKE_INSTALL_DATADIR}/icons/hicolor)
foreach(size ${QUILL_ICON_SIZES})
  install(FILES ${quill_icons}/icons/quillorama-${size}.png
          DESTINATION ${quill_hicolor}/${size}x${size}/apps RENAME ${QUILL_APP_ID}.png)
endforeach()
install(FILES ${quill_icons}/quillorama.svg DESTINATION ${quill_hicolor}/scalable/apps
        RENAME ${QUILL_APP_ID}.svg)
foreach(kind document events)
  foreach(size ${QUILL_MIME_ICON_SIZES})
    install(FILES ${quill_icons}/icons/quillorama-${kind}-${size}.png
            DESTINATION ${quill_hicolor}/${size}x${size}/mimetypes
            RENAME application-x-quillorama-${kind}.png)
  endforeach()
  install(FILES ${quill_icons}/quillorama-${kind}.svg DESTINATION ${quill_hicolor}/scalable/mimetypes
          RENAME application-x-quillorama-${kind}.svg)
endforeach()

if(QUILL_TESTS)
  # Installs into a temporary prefix and checks what a desktop sees there.
  add_test(NAME desktop_install
           COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/tests/desktop/install_test.sh
                   ${CMAKE_BINARY_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  set_tests_properties(desktop_install PROPERTIES TIMEOUT 300)
endif()
