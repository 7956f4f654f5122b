# The system libraries every area links, each behind one interface target.
#
# nuvaro-mcp is started anew for every client session, and most of its
# start-up is the dynamic loader resolving symbols of libstdc++, ICU,
# libcrypto and SQLite. A target with the property
# NUVARO_STATIC_SYSTEM_LIBRARIES set links their static archives instead
# (where the system has them); every other target links the shared ones.

function(nuvaro_system_library name)
  cmake_parse_arguments(ARG "" "" "SHARED;STATIC;STATIC_EXTRA" ${ARGN})
  set(archives)
  foreach(archive ${ARG_STATIC})
    string(MAKE_C_IDENTIFIER "NUVARO_ARCHIVE_${archive}" variable)
    find_library(${variable} NAMES ${archive})
    if(NOT ${variable})
      # Without every archive the shared libraries serve all targets.
      set(archives)
      break()
    endif()
    list(APPEND archives "${${variable}}")
  endforeach()
  add_library(${name} INTERFACE)
  if(archives)
    list(APPEND archives ${ARG_STATIC_EXTRA})
    target_link_libraries(${name} INTERFACE
      "$<IF:$<BOOL:$<TARGET_PROPERTY:NUVARO_STATIC_SYSTEM_LIBRARIES>>,${archives},${ARG_SHARED}>")
  else()
    target_link_libraries(${name} INTERFACE ${ARG_SHARED})
  endif()
endfunction()

nuvaro_system_library(nuvaro_system_sqlite SHARED SQLite::SQLite3 STATIC libsqlite3.a STATIC_EXTRA Threads::Threads m ${CMAKE_DL_LIBS})
# In the order the archives depend on each other.
nuvaro_system_library(nuvaro_system_icu SHARED ICU::uc ICU::i18n ICU::data
                      STATIC libicui18n.a libicuuc.a libicudata.a STATIC_EXTRA Threads::Threads ${CMAKE_DL_LIBS})
nuvaro_system_library(nuvaro_system_crypto SHARED OpenSSL::Crypto STATIC libcrypto.a STATIC_EXTRA Threads::Threads ${CMAKE_DL_LIBS})
nuvaro_system_library(nuvaro_system_uuid SHARED PkgConfig::UUID STATIC libuuid.a)

# nuvaro_static_system_libraries(<target>)
# Links <target> with the static archives, and with libstdc++ and libgcc
# statically too, except under the sanitizers, whose runtime must replace
# the allocation operators libstdc++ defines.
function(nuvaro_static_system_libraries target)
  set_target_properties(${target} PROPERTIES NUVARO_STATIC_SYSTEM_LIBRARIES ON)
  if(NOT NUVARO_SANITIZE)
    target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc)
  endif()
endfunction()
