# wxWidgets 3.2 and hidapi.
#   wx_base : wxBase only (threads, events, strings) - protocol and driver code
#   wx_gui  : the GUI libraries - windows and dialogs
#   hidapi_headers : hidapi's header only (program objects are linked twice:
#                    against the real hidapi and against the simulated bus)
#   hidapi_real    : the real hidapi back end (hidraw on Linux, Windows back end on MSW)
#
# wxWidgets, the first of:
#   - wx-config when named (-DWX_CONFIG=<prefix>/bin/wx-config; scripts/build-windows);
#   - the CMake package a wxWidgets built with CMake installs (package wxWidgets,
#     targets wx::base and wx::core): vcpkg's port, or a wx of your own found through
#     CMAKE_PREFIX_PATH;
#   - CMake's FindwxWidgets with MSVC;
#   - wx-config on the PATH or in ${wxWidgets_ROOT_DIR}/bin (Linux, MSYS2).
# hidapi: pkg-config's hidapi-hidraw on Linux. On Windows the library "hidapi" under
# -DHIDAPI_ROOT=<prefix with include/hidapi/hidapi.h and lib/> when named, else hidapi's
# own CMake package (vcpkg, hidapi built with CMake: target hidapi::hidapi), else the
# library and header wherever CMake finds them.
if(NOT WX_CONFIG)
  find_package(wxWidgets 3.2 CONFIG QUIET COMPONENTS core base)
endif()
if(TARGET wx::base AND TARGET wx::core)
  message(STATUS "wxWidgets: CMake package in ${wxWidgets_DIR}")
  add_library(wx_base INTERFACE)
  target_link_libraries(wx_base INTERFACE wx::base)
  add_library(wx_gui INTERFACE)
  target_link_libraries(wx_gui INTERFACE wx::core wx::base)
elseif(MSVC)
  find_package(wxWidgets 3.2 REQUIRED COMPONENTS core base)
  include(${wxWidgets_USE_FILE})
  add_library(wx_base INTERFACE)
  target_link_libraries(wx_base INTERFACE ${wxWidgets_LIBRARIES})
  add_library(wx_gui INTERFACE)
  target_link_libraries(wx_gui INTERFACE ${wxWidgets_LIBRARIES})
else()
  find_program(WX_CONFIG NAMES wx-config HINTS ${wxWidgets_ROOT_DIR}/bin REQUIRED)
  function(kvd_wx_target name libs)
    execute_process(COMMAND ${WX_CONFIG} --cxxflags ${libs} OUTPUT_VARIABLE cxx
                    RESULT_VARIABLE rc OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT rc EQUAL 0)
      # A wxBase-only build (the Windows core tests) has no GUI libraries.
      message(STATUS "${WX_CONFIG} has no ${libs}: ${name} not available")
      return()
    endif()
    execute_process(COMMAND ${WX_CONFIG} --libs ${libs}
      OUTPUT_VARIABLE ld OUTPUT_STRIP_TRAILING_WHITESPACE)
    separate_arguments(cxx UNIX_COMMAND "${cxx}")
    separate_arguments(ld UNIX_COMMAND "${ld}")
    # wxBase's "-DwxUSE_GUI=0" must not reach GUI code that links wx_base too
    # (kvd_gui through the libraries below it); each of those sets it for itself.
    list(REMOVE_ITEM cxx "-DwxUSE_GUI=0")
    add_library(${name} INTERFACE)
    target_compile_options(${name} INTERFACE ${cxx})
    target_link_libraries(${name} INTERFACE ${ld})
  endfunction()
  kvd_wx_target(wx_base "base")
  kvd_wx_target(wx_gui "core,base")
endif()

if(WIN32)
  if(HIDAPI_ROOT)  # only there (a cross build must not pick up the build machine's)
    set(hidapi_where PATHS ${HIDAPI_ROOT} NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
  else()
    find_package(hidapi CONFIG QUIET)
  endif()
  if(TARGET hidapi::hidapi)
    message(STATUS "hidapi: CMake package in ${hidapi_DIR}")
    # Its header beside the package (in share/hidapi/ or lib/cmake/hidapi/).
    set(hidapi_where HINTS ${hidapi_DIR}/../../include ${hidapi_DIR}/../../../include)
    set(HIDAPI_LIBRARY hidapi::hidapi)
  endif()
  find_path(HIDAPI_INCLUDE_DIR hidapi.h
    PATH_SUFFIXES include/hidapi hidapi ${hidapi_where} REQUIRED)
  if(NOT HIDAPI_LIBRARY)
    find_library(HIDAPI_LIBRARY NAMES hidapi PATH_SUFFIXES lib ${hidapi_where} REQUIRED)
  endif()
  add_library(hidapi_headers INTERFACE)
  # Both <hidapi.h> and <hidapi/hidapi.h>.
  get_filename_component(hidapi_parent ${HIDAPI_INCLUDE_DIR} DIRECTORY)
  target_include_directories(hidapi_headers INTERFACE ${HIDAPI_INCLUDE_DIR} ${hidapi_parent})
  add_library(hidapi_real INTERFACE)
  target_link_libraries(hidapi_real INTERFACE hidapi_headers ${HIDAPI_LIBRARY})
else()
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(HIDAPI REQUIRED IMPORTED_TARGET hidapi-hidraw)
  add_library(hidapi_headers INTERFACE)
  target_include_directories(hidapi_headers INTERFACE ${HIDAPI_INCLUDE_DIRS})
  add_library(hidapi_real INTERFACE)
  target_link_libraries(hidapi_real INTERFACE PkgConfig::HIDAPI)
endif()

if(CMAKE_CROSSCOMPILING)
  # The header-only JSON library of the build machine, staged by scripts/build-windows
  # in a folder of its own (-DKVD_NLOHMANN_INCLUDE_DIR=...): /usr/include itself must
  # not reach the cross compiler. A package file here makes every find_package use it.
  set(cfg ${CMAKE_BINARY_DIR}/nlohmann_json-config)
  file(WRITE ${cfg}/nlohmann_jsonConfig.cmake
    "if(NOT TARGET nlohmann_json::nlohmann_json)\n"
    "  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)\n"
    "  set_target_properties(nlohmann_json::nlohmann_json PROPERTIES\n"
    "    INTERFACE_INCLUDE_DIRECTORIES \"${KVD_NLOHMANN_INCLUDE_DIR}\")\n"
    "endif()\n")
  file(WRITE ${cfg}/nlohmann_jsonConfigVersion.cmake
    "set(PACKAGE_VERSION 3)\nset(PACKAGE_VERSION_COMPATIBLE TRUE)\n")
  set(nlohmann_json_DIR ${cfg} CACHE PATH "" FORCE)
endif()

find_package(Threads REQUIRED)
