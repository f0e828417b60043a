# Finds every dependency once, as imported targets. Debian's packages come
# from the system; onnxruntime and whisper.cpp from the cache that
# scripts/bootstrap.sh fills (VOXLET_DEPS).

if(DEFINED ENV{VOXLET_DEPS})
  set(_deps_default "$ENV{VOXLET_DEPS}")
elseif(DEFINED ENV{XDG_CACHE_HOME})
  set(_deps_default "$ENV{XDG_CACHE_HOME}/voxlet-deps")
else()
  set(_deps_default "$ENV{HOME}/.cache/voxlet-deps")
endif()
set(VOXLET_DEPS "${_deps_default}" CACHE PATH "Folder with onnxruntime and whisper.cpp (scripts/bootstrap.sh)")

file(STRINGS "${PROJECT_SOURCE_DIR}/scripts/versions.sh" _versions REGEX "^[A-Z_]+=[^$]")
foreach(_line IN LISTS _versions)
  string(REGEX MATCH "^([A-Z_]+)=(.*)$" _m "${_line}")
  set(VOXLET_PIN_${CMAKE_MATCH_1} "${CMAKE_MATCH_2}")
endforeach()

find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(CURL REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(simdjson 3.0 REQUIRED)
find_package(pugixml REQUIRED)
find_package(fmt REQUIRED)
find_package(ICU REQUIRED COMPONENTS uc i18n data)
find_package(X11 REQUIRED COMPONENTS Xtst Xfixes)
pkg_check_modules(CMARK REQUIRED IMPORTED_TARGET libcmark-gfm)
find_library(CMARK_EXTENSIONS_LIBRARY cmark-gfm-extensions REQUIRED)
pkg_check_modules(GUMBO REQUIRED IMPORTED_TARGET gumbo)
pkg_check_modules(AUDIO REQUIRED IMPORTED_TARGET libpulse sndfile soxr soundtouch kissfft-float)
pkg_check_modules(ATSPI REQUIRED IMPORTED_TARGET atspi-2)
pkg_check_modules(XCB REQUIRED IMPORTED_TARGET xcb xcb-keysyms x11-xcb xcb-xtest xcb-res xcb-shape)
# The session probe's own short connection to a Wayland compositor.
pkg_check_modules(WAYLAND REQUIRED IMPORTED_TARGET wayland-client)
# The virtual keyboard's own keymap, compiled and followed by xkbcommon.
pkg_check_modules(XKBCOMMON REQUIRED IMPORTED_TARGET xkbcommon)
find_path(CLD2_INCLUDE_DIR cld2/public/compact_lang_det.h REQUIRED)
find_library(CLD2_LIBRARY cld2 REQUIRED)
add_library(cld2::cld2 UNKNOWN IMPORTED)
set_target_properties(cld2::cld2 PROPERTIES IMPORTED_LOCATION "${CLD2_LIBRARY}"
  INTERFACE_INCLUDE_DIRECTORIES "${CLD2_INCLUDE_DIR}")

# onnxruntime: the shared library and headers of the pinned npm package.
set(ORT_ROOT "${VOXLET_DEPS}/onnxruntime-${VOXLET_PIN_ORT_VERSION}" CACHE PATH "onnxruntime prefix")
find_path(ORT_INCLUDE_DIR onnxruntime_cxx_api.h HINTS "${ORT_ROOT}/include" NO_DEFAULT_PATH)
find_library(ORT_LIBRARY NAMES onnxruntime HINTS "${ORT_ROOT}/lib" NO_DEFAULT_PATH)
if(NOT ORT_INCLUDE_DIR OR NOT ORT_LIBRARY)
  message(FATAL_ERROR "onnxruntime not found under ${ORT_ROOT}: run scripts/bootstrap.sh")
endif()
add_library(onnxruntime::onnxruntime SHARED IMPORTED)
set_target_properties(onnxruntime::onnxruntime PROPERTIES IMPORTED_LOCATION "${ORT_LIBRARY}"
  IMPORTED_SONAME "libonnxruntime.so.1" INTERFACE_INCLUDE_DIRECTORIES "${ORT_INCLUDE_DIR}")

# whisper.cpp (scripts/bootstrap.sh): the whisper program with ggml's CPU
# modules, one per x86-64 level, in libexec/voxlet, and the shared libraries
# in lib/voxlet, laid out as they are installed. The core links libwhisper
# for the language table only.
set(WHISPER_ROOT "${VOXLET_DEPS}/whisper-${VOXLET_PIN_WHISPER_VERSION}" CACHE PATH "whisper.cpp prefix")
find_path(WHISPER_INCLUDE_DIR whisper.h HINTS "${WHISPER_ROOT}/include" NO_DEFAULT_PATH)
find_program(WHISPER_PROGRAM whisper HINTS "${WHISPER_ROOT}/libexec/voxlet" NO_DEFAULT_PATH)
file(GLOB WHISPER_CPU_MODULES "${WHISPER_ROOT}/libexec/voxlet/libggml-cpu-*.so")
if(NOT WHISPER_INCLUDE_DIR OR NOT WHISPER_PROGRAM OR NOT WHISPER_CPU_MODULES)
  message(FATAL_ERROR "whisper.cpp not found under ${WHISPER_ROOT}: run scripts/bootstrap.sh")
endif()
# Each library under its soname, as the program and the core ask for it.
set(WHISPER_SHARED_LIBRARIES)
foreach(_lib whisper.so.1 ggml.so.0 ggml-base.so.0)
  set(_file "${WHISPER_ROOT}/lib/voxlet/lib${_lib}")
  if(NOT EXISTS "${_file}")
    message(FATAL_ERROR "${_file} is missing: run scripts/bootstrap.sh")
  endif()
  list(APPEND WHISPER_SHARED_LIBRARIES "${_file}")
endforeach()
add_library(whisper::whisper SHARED IMPORTED)
set_target_properties(whisper::whisper PROPERTIES IMPORTED_LOCATION "${WHISPER_ROOT}/lib/voxlet/libwhisper.so.1"
  IMPORTED_SONAME "libwhisper.so.1" INTERFACE_INCLUDE_DIRECTORIES "${WHISPER_INCLUDE_DIR}")
set(VOXLET_JFK_WAV "${WHISPER_ROOT}/samples/jfk.wav")

if(VOXLET_BUILD_APP)
  find_package(Qt6 6.4 REQUIRED COMPONENTS Core Gui Widgets DBus Svg Test)
endif()
if(VOXLET_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
if(VOXLET_BUILD_BENCHMARKS)
  find_package(benchmark REQUIRED)
endif()
