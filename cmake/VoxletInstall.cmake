# The installed program: a prefix that runs on its own, with no build folder
# and no dependency cache.
#
#   bin/                      voxlet and the tools a user is told about
#   lib/voxlet/               the project's shared libraries and onnxruntime,
#                             found through relative run paths
#   libexec/voxlet/whisper    the whisper program (Resources/CMakeLists.txt)
#   share/voxlet/             the resources (Resources/CMakeLists.txt)
#   share/applications/, share/icons/hicolor/, share/metainfo/,
#   share/dbus-1/services/    what the desktop reads
#   share/man/man1/           the manual pages of voxlet and its tools
#
# The test programs and benchmarks are not installed.
if(NOT TARGET voxlet)
  return()
endif()
include(GNUInstallDirs)

set(VOXLET_APP_ID "com.voxlet.Voxlet")
set(VOXLET_PRIVATE_LIBDIR "lib/voxlet")
set(_desktop_src "${PROJECT_SOURCE_DIR}/Resources/desktop")

# --- programs and libraries ------------------------------------------------
set(VOXLET_USER_TOOLS voxlet-permissions voxlet-models voxlet-say voxlet-record)
install(TARGETS voxlet ${VOXLET_USER_TOOLS} RUNTIME DESTINATION bin)
# The libraries find each other and onnxruntime beside themselves.
set_target_properties(VoxletApp VoxletCore PROPERTIES INSTALL_RPATH "$ORIGIN")
install(TARGETS VoxletApp VoxletCore LIBRARY DESTINATION "${VOXLET_PRIVATE_LIBDIR}" NAMELINK_SKIP)
# onnxruntime under the name the libraries ask for (its soname); the cache's
# file may be a link, so the file it names is copied.
get_target_property(_ort_soname onnxruntime::onnxruntime IMPORTED_SONAME)
file(REAL_PATH "${ORT_LIBRARY}" _ort_file)
install(FILES "${_ort_file}" DESTINATION "${VOXLET_PRIVATE_LIBDIR}" RENAME "${_ort_soname}"
  PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

# --- the icon: the SVG and PNG sizes drawn from it at build time -----------
set(VOXLET_ICON_SIZES 16 22 24 32 48 64 128 256 512)
set(_icon_root "${CMAKE_BINARY_DIR}/share/icons/hicolor")
set(_icon_pngs)
foreach(_size IN LISTS VOXLET_ICON_SIZES)
  list(APPEND _icon_pngs "${_icon_root}/${_size}x${_size}/apps/${VOXLET_APP_ID}.png")
endforeach()
add_custom_command(OUTPUT ${_icon_pngs}
  COMMAND "${CMAKE_COMMAND}" -E env ASAN_OPTIONS=detect_leaks=0
          $<TARGET_FILE:voxlet-icon-render> "${_desktop_src}/${VOXLET_APP_ID}.svg" "${_icon_root}" ${VOXLET_ICON_SIZES}
  DEPENDS voxlet-icon-render "${_desktop_src}/${VOXLET_APP_ID}.svg"
  COMMENT "Drawing the application icon" VERBATIM)

# --- the release date -------------------------------------------------------
# The date of the source, not of the build: SOURCE_DATE_EPOCH where a
# reproducible build sets it, else the date of the source's last commit.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  find_package(Git QUIET)
  if(GIT_FOUND)
    execute_process(COMMAND "${GIT_EXECUTABLE}" -C "${PROJECT_SOURCE_DIR}" log -1 --format=%ct
      OUTPUT_VARIABLE _source_epoch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE _git_status)
    if(_git_status EQUAL 0 AND _source_epoch MATCHES "^[0-9]+$")
      set(ENV{SOURCE_DATE_EPOCH} "${_source_epoch}")
    endif()
  endif()
endif()
string(TIMESTAMP VOXLET_RELEASE_DATE "%Y-%m-%d" UTC)

# --- the AppStream description ---------------------------------------------
set(_metainfo "${CMAKE_BINARY_DIR}/share/metainfo/${VOXLET_APP_ID}.metainfo.xml")
configure_file("${_desktop_src}/${VOXLET_APP_ID}.metainfo.xml.in" "${_metainfo}" @ONLY)

# --- the manual pages --------------------------------------------------------
set(_man_pages)
foreach(_page voxlet ${VOXLET_USER_TOOLS})
  set(_man "${CMAKE_BINARY_DIR}/share/man/man1/${_page}.1")
  configure_file("${PROJECT_SOURCE_DIR}/Resources/man/${_page}.1" "${_man}" @ONLY)
  list(APPEND _man_pages "${_man}")
endforeach()
install(FILES ${_man_pages} DESTINATION share/man/man1)

add_custom_target(VoxletDesktopFiles ALL DEPENDS ${_icon_pngs})
add_dependencies(voxlet VoxletDesktopFiles)

install(FILES "${_desktop_src}/${VOXLET_APP_ID}.svg" DESTINATION share/icons/hicolor/scalable/apps)
install(DIRECTORY "${_icon_root}/" DESTINATION share/icons/hicolor FILES_MATCHING PATTERN "*.png")
install(FILES "${_metainfo}" DESTINATION share/metainfo)

# --- the application entry and the D-Bus service ---------------------------
# Both name the program by its full path in the prefix, which is known only
# when installing (cmake --install --prefix P), so they are written then.
# Qt's X11 windows take their class from the program's file name (voxlet:
# "Voxlet"), which the entry names in StartupWMClass so that docks and task
# switchers match the windows to it; on Wayland their app id is the entry's
# name, which the application sets as its desktop file name.
set(VOXLET_WM_CLASS "Voxlet")
install(CODE "
  set(VOXLET_WM_CLASS \"${VOXLET_WM_CLASS}\")
  set(VOXLET_PROGRAM \"\${CMAKE_INSTALL_PREFIX}/bin/voxlet\")
  set(_root \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
  configure_file(\"${_desktop_src}/${VOXLET_APP_ID}.desktop.in\" \"\${_root}/share/applications/${VOXLET_APP_ID}.desktop\" @ONLY)
  configure_file(\"${_desktop_src}/${VOXLET_APP_ID}.service.in\" \"\${_root}/share/dbus-1/services/${VOXLET_APP_ID}.service\" @ONLY)
  message(STATUS \"Installing: \${_root}/share/applications/${VOXLET_APP_ID}.desktop\")
  message(STATUS \"Installing: \${_root}/share/dbus-1/services/${VOXLET_APP_ID}.service\")
")
