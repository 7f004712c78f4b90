# What keeps the build fast on a small machine; none of it changes what gets built or checked.
# - ccache, when it is installed, caches compiles across build directories.
# - lld, when it is installed, links (the test programs and benches are relinked on every edit).
# - Asio and Beast are compiled separately: their non-template code once, in
#   src/pch/boost_separate.cpp, instead of inline in every file that includes them.
# - Precompiled headers: kinroll_core, kinroll_test_support and kinroll_fuzz_support each
#   precompile their list of heavy headers (src/pch/), and every other target that links one of
#   them reuses that precompiled header: kinroll_use_pch() runs over all targets at the end of
#   the configuration, so a new target gets it without a line of its own.
# -DKINROLL_PCH=OFF builds without precompiled headers; that build shows a missing #include
# (and it is the default for the release build with GCC 12, see below).

# GCC 12 at -O2/-O3 takes the copy in `"text" + std::string` inlined into a file for one out of
# bounds (-Warray-bounds, -Wstringop-overflow: false alarms) depending on the order in which it
# meets the functions, and a precompiled header changes that order: built on one, a good share
# of the files stop the -Werror build. So an optimised build with GCC before 13 (the release
# build) goes without precompiled headers, which keeps those warnings on; the sanitizer build
# (Debug) and clang's builds use them.
set(kinroll_pch_default ON)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13
   AND NOT CMAKE_BUILD_TYPE STREQUAL "Debug")
  set(kinroll_pch_default OFF)
endif()
option(KINROLL_PCH "Precompile the heavy library headers" ${kinroll_pch_default})
option(KINROLL_CCACHE "Compile through ccache when it is installed" ON)
option(KINROLL_LLD "Link with lld when it is installed" ON)

# ccache reuses the result of a compile that includes a precompiled header only when told that
# the header's defines and time macros don't matter; it is set here, for this build alone, so
# that no ccache configuration is needed. A launcher given on the command line that is ccache
# itself gets the same settings.
find_program(KINROLL_CCACHE_PROGRAM ccache)
if(KINROLL_CCACHE AND KINROLL_CCACHE_PROGRAM)
  if(NOT CMAKE_CXX_COMPILER_LAUNCHER)
    set(kinroll_ccache ${KINROLL_CCACHE_PROGRAM})
  else()
    get_filename_component(kinroll_launcher_name "${CMAKE_CXX_COMPILER_LAUNCHER}" NAME)
    if(kinroll_launcher_name STREQUAL "ccache")
      set(kinroll_ccache ${CMAKE_CXX_COMPILER_LAUNCHER})
    endif()
  endif()
  if(kinroll_ccache)
    set(CMAKE_CXX_COMPILER_LAUNCHER
        ${CMAKE_COMMAND} -E env
        "CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime"
        ${kinroll_ccache})
    # Clang records the headers' modification times in a precompiled header and refuses it when
    # they differ, as they may for one restored from the cache.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
      add_compile_options("SHELL:-Xclang -fno-pch-timestamp")
    endif()
  endif()
endif()

if(KINROLL_LLD)
  find_program(KINROLL_LLD_PROGRAM ld.lld)
  if(KINROLL_LLD_PROGRAM)
    add_link_options(-fuse-ld=lld)
  endif()
endif()

add_compile_definitions(BOOST_ASIO_SEPARATE_COMPILATION BOOST_BEAST_SEPARATE_COMPILATION)
set_source_files_properties(src/pch/boost_separate.cpp PROPERTIES SKIP_PRECOMPILE_HEADERS ON
                                                              SKIP_UNITY_BUILD_INCLUSION ON)

# The targets that own a precompiled header, and the header each one precompiles; the first
# of them that a target links is the one it reuses.
set(KINROLL_PCH_OWNERS kinroll_test_support kinroll_fuzz_support kinroll_core)
set(KINROLL_PCH_kinroll_core src/pch/core_pch.hpp)
set(KINROLL_PCH_kinroll_test_support src/pch/test_pch.hpp)
set(KINROLL_PCH_kinroll_fuzz_support src/pch/core_pch.hpp)

function(kinroll_use_pch)
  if(NOT KINROLL_PCH)
    return()
  endif()
  get_property(targets DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(owner ${KINROLL_PCH_OWNERS})
    if(owner IN_LIST targets)
      target_precompile_headers(${owner} PRIVATE
                                ${CMAKE_CURRENT_SOURCE_DIR}/${KINROLL_PCH_${owner}})
    endif()
  endforeach()
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|OBJECT_LIBRARY)$"
       OR target IN_LIST KINROLL_PCH_OWNERS)
      continue()
    endif()
    get_target_property(own ${target} PRECOMPILE_HEADERS)
    get_target_property(reused ${target} PRECOMPILE_HEADERS_REUSE_FROM)
    if(own OR reused)
      continue()
    endif()
    get_target_property(libraries ${target} LINK_LIBRARIES)
    foreach(owner ${KINROLL_PCH_OWNERS})
      if(owner IN_LIST targets AND owner IN_LIST libraries)
        target_precompile_headers(${target} REUSE_FROM ${owner})
        break()
      endif()
    endforeach()
  endforeach()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} CALL kinroll_use_pch)
