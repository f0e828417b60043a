# Compiler settings shared by every target of the project.

# The compiler cache sees paths below the clone as relative ones and leaves
# the working folder out of its key, so a second clone (and a moved one)
# reuses what the first compiled, whoever starts the build. Debug information
# then names the folder of the clone that filled the cache.
find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
  set(_launcher env "CCACHE_BASEDIR=${PROJECT_SOURCE_DIR}" CCACHE_NOHASHDIR=1 "${CCACHE_PROGRAM}")
  set(CMAKE_C_COMPILER_LAUNCHER ${_launcher})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${_launcher})
endif()

# lld links the large debug builds (the core library, every test program) in
# well under half the CPU time of the default linker; without it the default
# one serves.
include(CheckLinkerFlag)
check_linker_flag(CXX "-fuse-ld=lld" VOXLET_HAVE_LLD)
if(VOXLET_HAVE_LLD)
  add_link_options(-fuse-ld=lld)
endif()

if(VOXLET_SANITIZE STREQUAL "address")
  set(_voxlet_san -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize=vptr)
  # clang 14's check of calls through function pointers puts a difference of
  # two sections into coroutine code that the assembler cannot represent.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    list(APPEND _voxlet_san -fno-sanitize=function)
  endif()
elseif(VOXLET_SANITIZE STREQUAL "thread")
  set(_voxlet_san -fsanitize=thread -fno-omit-frame-pointer)
elseif(NOT VOXLET_SANITIZE STREQUAL "")
  message(FATAL_ERROR "VOXLET_SANITIZE must be empty, address or thread")
endif()
if(_voxlet_san)
  add_compile_options(${_voxlet_san})
  add_link_options(${_voxlet_san})
  # A sanitizer's report needs functions, files and lines, not variables:
  # line tables alone make the objects and the links of these trees a
  # fraction of what full debug information costs. The debug preset keeps it.
  option(VOXLET_SANITIZER_LINE_TABLES "Sanitizer builds: debug information of line tables only" ON)
  if(VOXLET_SANITIZER_LINE_TABLES)
    if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
      add_compile_options(-gline-tables-only)
    else()
      add_compile_options(-g1)
    endif()
  endif()
endif()

# The release build, which packages are made of, is hardened as Debian's own
# packages are: the flags dpkg-buildflags gives with every hardening feature
# on (stack protector, fortified functions, format checks, relocations made
# read-only and bound at start), without its optimisation and debugging
# choices (the build type's) and its map of the working folder (the maps
# below name the clone and the tree instead). Format problems stay warnings,
# as elsewhere in the project. The source and build folders are named in no
# binary, so two builds of one commit in two folders give the same bytes.
if(CMAKE_BUILD_TYPE STREQUAL "Release" AND NOT VOXLET_SANITIZE)
  find_program(DPKG_BUILDFLAGS_PROGRAM dpkg-buildflags)
  if(DPKG_BUILDFLAGS_PROGRAM)
    foreach(_kind CPPFLAGS CXXFLAGS LDFLAGS)
      execute_process(COMMAND "${CMAKE_COMMAND}" -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
                              "${DPKG_BUILDFLAGS_PROGRAM}" --get ${_kind}
        OUTPUT_VARIABLE _flags OUTPUT_STRIP_TRAILING_WHITESPACE)
      separate_arguments(_flags UNIX_COMMAND "${_flags}")
      list(FILTER _flags EXCLUDE REGEX "^(-g|-O.*|-ffile-prefix-map=.*|-Werror=.*)$")
      set(VOXLET_HARDENING_${_kind} ${_flags})
    endforeach()
    add_compile_options(${VOXLET_HARDENING_CPPFLAGS} ${VOXLET_HARDENING_CXXFLAGS})
    add_link_options(${VOXLET_HARDENING_LDFLAGS})
  endif()
  add_compile_options("-ffile-prefix-map=${PROJECT_SOURCE_DIR}=." "-ffile-prefix-map=${CMAKE_BINARY_DIR}=build")
endif()

# voxlet_target_defaults(target): warnings for the project's own code.
function(voxlet_target_defaults target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  # g++ 12 reports -Wrestrict on every optimised `"literal" + std::string`
  # (a false positive inside libstdc++, mended in g++ 13); keeping it on
  # would bury real warnings in release builds.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(${target} PRIVATE -Wno-restrict)
  endif()
endfunction()

# voxlet_include_root(target dir [INTERFACE]): publishes dir, and nothing beside
# it, as "<name of dir>/...". The root is a folder of the build tree that holds
# one link to dir, so a target sees a library's headers only when it links that
# library: a missing link is a build error, not a silent reach into Sources/.
function(voxlet_include_root target dir)
  get_filename_component(_name "${dir}" NAME)
  set(_root "${CMAKE_BINARY_DIR}/include/${target}")
  file(MAKE_DIRECTORY "${_root}")
  if(NOT EXISTS "${_root}/${_name}")
    file(CREATE_LINK "${dir}" "${_root}/${_name}" SYMBOLIC)
  endif()
  if(ARGN STREQUAL "INTERFACE")
    target_include_directories(${target} INTERFACE "${_root}")
  else()
    target_include_directories(${target} PUBLIC "${_root}")
  endif()
endfunction()

# voxlet_glob_sources(out dir): every C++ source below dir, so new files need
# no edit of a shared list.
function(voxlet_glob_sources out dir)
  file(GLOB_RECURSE _files CONFIGURE_DEPENDS "${dir}/*.cpp" "${dir}/*.hpp" "${dir}/*.h")
  set(${out} ${_files} PARENT_SCOPE)
endfunction()

# voxlet_add_subfolders(): every folder below the current one that has a
# CMakeLists.txt declares itself, so a new one needs no edit of its parent.
function(voxlet_add_subfolders)
  file(GLOB _folders LIST_DIRECTORIES true "${CMAKE_CURRENT_SOURCE_DIR}/*")
  foreach(_folder IN LISTS _folders)
    if(IS_DIRECTORY "${_folder}" AND EXISTS "${_folder}/CMakeLists.txt")
      add_subdirectory("${_folder}")
    endif()
  endforeach()
endfunction()

# voxlet_add_library(name STATIC|SHARED dir): a library of every source below dir.
function(voxlet_add_library name type dir)
  voxlet_glob_sources(_sources "${dir}")
  list(FILTER _sources INCLUDE REGEX "\\.cpp$")
  if(_sources)
    add_library(${name} ${type} ${_sources})
    voxlet_target_defaults(${name})
    voxlet_include_root(${name} "${dir}")
  else()
    # Nothing to compile yet: an interface library keeps the layering in place.
    add_library(${name} INTERFACE)
    voxlet_include_root(${name} "${dir}" INTERFACE)
  endif()
endfunction()

# voxlet_link(name PUBLIC|PRIVATE libs...): links whether or not the library
# is an interface one yet.
function(voxlet_link name scope)
  get_target_property(_type ${name} TYPE)
  if(_type STREQUAL "INTERFACE_LIBRARY")
    target_link_libraries(${name} INTERFACE ${ARGN})
  else()
    target_link_libraries(${name} ${scope} ${ARGN})
  endif()
endfunction()

# voxlet_unity_units(out name batch files...): groups the files into units of
# `batch` files (0: all in one) that the build compiles instead of the files
# themselves, and sets out to the units. A unit includes each file by its path
# relative to the unit, not by an absolute one, so two clones compile the same
# text and share their compiler cache (with CCACHE_BASEDIR at the clone, the
# compiler also names the unit by a relative path). CMake's own unity build
# writes absolute paths.
function(voxlet_unity_units out name batch)
  set(_dir "${CMAKE_CURRENT_BINARY_DIR}/${name}.unity")
  set(_units)
  set(_content "")
  set(_count 0)
  set(_index 0)
  list(LENGTH ARGN _total)
  foreach(_file IN LISTS ARGN)
    get_filename_component(_abs "${_file}" ABSOLUTE)
    file(RELATIVE_PATH _rel "${_dir}" "${_abs}")
    string(APPEND _content "#include \"${_rel}\"\n")
    math(EXPR _count "${_count} + 1")
    math(EXPR _total "${_total} - 1")
    if(_total EQUAL 0 OR (batch GREATER 0 AND _count EQUAL batch))
      set(_unit "${_dir}/unit${_index}.cpp")
      file(CONFIGURE OUTPUT "${_unit}" CONTENT "${_content}" @ONLY)
      list(APPEND _units "${_unit}")
      set(_content "")
      set(_count 0)
      math(EXPR _index "${_index} + 1")
    endif()
  endforeach()
  set(${out} ${_units} PARENT_SCOPE)
endfunction()
