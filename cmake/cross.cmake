# The plug-ins for the other platforms, sub-builds of this same project with
# the toolchain files beside this file, each making only its platform's
# plug-ins, the stand-in runtime and the tables' driver (cmake/cross-part.cmake):
#   mexglx  32-bit Linux (g++ -m32): the save plug-in
#   mexw32  32-bit Windows (MinGW-w64, i686): loader, save and export plug-ins
#   mexw64  64-bit Windows (MinGW-w64, x86-64): loader, save and export plug-ins
#
# Sets VISTREL_CROSS_BUILDS (the builds made), VISTREL_CROSS_DIR (where each
# has its build tree), VISTREL_CROSS_PLUGINS_<build> (the plug-ins each
# makes), VISTREL_WINE, VISTREL_WINE64 and VISTREL_WINESERVER (to run the
# Windows drivers, when found) and VISTREL_MINGW_OBJDUMP (which reads both
# Windows builds' files).
set(VISTREL_CROSS AUTO CACHE STRING "The 32-bit Linux and the Windows plug-ins: AUTO (when the toolchains are found), ON (required) or OFF")
set_property(CACHE VISTREL_CROSS PROPERTY STRINGS AUTO ON OFF)
set(VISTREL_CROSS_BUILDS "")
set(VISTREL_CROSS_DIR ${CMAKE_BINARY_DIR}/cross)

if(NOT VISTREL_CROSS STREQUAL "OFF")
  include(CheckCXXSourceCompiles)
  include(CMakePushCheckState)
  # A failed check is asked again at every configure: the toolchain may have
  # been installed since (scripts/demo.sh configures before scripts/test.sh
  # installs it), and a cached "no" would hide it for good.
  if(NOT VISTREL_HAVE_M32)
    unset(VISTREL_HAVE_M32 CACHE)
  endif()
  cmake_push_check_state(RESET)
  set(CMAKE_REQUIRED_FLAGS -m32)
  set(CMAKE_REQUIRED_LINK_OPTIONS -m32)
  set(CMAKE_REQUIRED_QUIET ON)
  check_cxx_source_compiles("#include <string>
int main() { return static_cast<int>(std::string(\"x\").size()); }" VISTREL_HAVE_M32)
  cmake_pop_check_state()
  find_program(VISTREL_MINGW_CXX i686-w64-mingw32-g++)
  find_program(VISTREL_MINGW_DLLTOOL i686-w64-mingw32-dlltool)
  find_program(VISTREL_MINGW64_CXX x86_64-w64-mingw32-g++)
  find_program(VISTREL_MINGW64_DLLTOOL x86_64-w64-mingw32-dlltool)
  # The x86-64 objdump reads 32-bit DLLs too; the i686 one only those, so it
  # gives way once the other is there.
  if(VISTREL_MINGW_OBJDUMP MATCHES "i686-w64-mingw32-objdump$" AND VISTREL_MINGW64_CXX)
    unset(VISTREL_MINGW_OBJDUMP CACHE)
  endif()
  find_program(VISTREL_MINGW_OBJDUMP NAMES x86_64-w64-mingw32-objdump i686-w64-mingw32-objdump)
  find_program(VISTREL_WINE wine)
  # Debian's wine64 keeps its loader out of PATH.
  find_program(VISTREL_WINE64 wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
  find_program(VISTREL_WINE64 wine64)
  find_program(VISTREL_WINESERVER wineserver)

  set(missing "")
  if(NOT VISTREL_HAVE_M32)
    list(APPEND missing "g++ -m32 (g++-multilib)")
  endif()
  foreach(tool VISTREL_MINGW_CXX VISTREL_MINGW_DLLTOOL VISTREL_MINGW64_CXX VISTREL_MINGW64_DLLTOOL VISTREL_MINGW_OBJDUMP
               VISTREL_WINE VISTREL_WINE64 VISTREL_WINESERVER)
    if(NOT ${tool})
      list(APPEND missing ${tool})
    endif()
  endforeach()
  if(VISTREL_CROSS STREQUAL "ON" AND missing)
    message(FATAL_ERROR "VISTREL_CROSS=ON, but missing: ${missing}")
  endif()

  include(ExternalProject)
  function(vistrel_cross_build name toolchain plugins)
    list(JOIN plugins "|" plugin_list)
    ExternalProject_Add(cross_${name}
      SOURCE_DIR ${CMAKE_SOURCE_DIR}
      BINARY_DIR ${VISTREL_CROSS_DIR}/${name}
      PREFIX ${VISTREL_CROSS_DIR}/${name}-ep
      LIST_SEPARATOR |
      CMAKE_ARGS -DCMAKE_TOOLCHAIN_FILE=${CMAKE_SOURCE_DIR}/cmake/${toolchain}.cmake
                 -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE} -DVISTREL_CROSS_PART=ON
                 -DVISTREL_CROSS_PLUGINS=${plugin_list} -DVISTREL_HOST_FAST_FLOAT=${FAST_FLOAT_INCLUDE_DIR}
                 -DVISTREL_HOST_JSMN=${JSMN_INCLUDE_DIR}
                 -DVISTREL_CLASS_DIR=${MATLAB_CLASS_DIR} -DVISTREL_WERROR=${VISTREL_WERROR}
      INSTALL_COMMAND ""
      # The sub-build's own build tool decides what is out of date.
      BUILD_ALWAYS ON)
    set(VISTREL_CROSS_PLUGINS_${name} ${plugins} PARENT_SCOPE)
  endfunction()
  if(VISTREL_HAVE_M32)
    vistrel_cross_build(mexglx i386-linux-gnu serialize)
    list(APPEND VISTREL_CROSS_BUILDS mexglx)
  endif()
  if(VISTREL_MINGW_CXX AND VISTREL_MINGW_DLLTOOL)
    vistrel_cross_build(mexw32 i686-w64-mingw32 "vistrel;serialize;export")
    list(APPEND VISTREL_CROSS_BUILDS mexw32)
  endif()
  if(VISTREL_MINGW64_CXX AND VISTREL_MINGW64_DLLTOOL)
    vistrel_cross_build(mexw64 x86_64-w64-mingw32 "vistrel;serialize;export")
    list(APPEND VISTREL_CROSS_BUILDS mexw64)
  endif()
  message(STATUS "Plug-ins for other platforms: ${VISTREL_CROSS_BUILDS}")
endif()
