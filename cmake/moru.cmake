# moru_add_module(NAME DEPS ...): static library moru_NAME from every .cpp in
# the calling folder; an interface library while the folder has no sources yet.
function(moru_add_module name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  list(FILTER sources EXCLUDE REGEX ".*/main_[^/]*\\.cpp$")
  set(target moru_${name})
  if(sources)
    add_library(${target} STATIC ${sources})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${target} PUBLIC ${ARG_DEPS})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${target} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# moru_add_tests(NAME DEPS ... [TRANSPORT file.cpp ...] [CONCURRENCY file.cpp ...]):
# one test executable moru_NAME_tests from every .cpp in the calling folder,
# registered with CTest test by test. TRANSPORT files are left out when
# MORU_BUILD_TRANSPORT is off. The suites of the CONCURRENCY files (those that
# start threads), and every suite named *Concurrency*, get the CTest label
# `concurrency`, which is what runs under ThreadSanitizer.
# A cross build registers each executable as one test: every start under the
# emulator costs time, and discovery would need it at build time.
function(moru_add_tests name)
  cmake_parse_arguments(ARG "" "" "DEPS;TRANSPORT;CONCURRENCY" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  if(NOT MORU_BUILD_TRANSPORT)
    foreach(file ${ARG_TRANSPORT})
      list(REMOVE_ITEM sources "${CMAKE_CURRENT_SOURCE_DIR}/${file}")
    endforeach()
  endif()
  if(NOT sources)
    return()
  endif()
  set(target moru_${name}_tests)
  add_executable(${target} ${sources})
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gtest_main GTest::gmock)
  target_compile_definitions(${target} PRIVATE
    MORU_SHARED_FIXTURES="${MORU_FIXTURES_DIR}")
  set(suites "")
  foreach(file ${ARG_CONCURRENCY})
    set(path "${CMAKE_CURRENT_SOURCE_DIR}/${file}")
    if(NOT EXISTS "${path}")
      message(FATAL_ERROR "moru_add_tests(${name}): no CONCURRENCY file ${file}")
    endif()
    if(NOT path IN_LIST sources)
      continue()
    endif()
    file(STRINGS "${path}" lines REGEX "^(TEST|TEST_F|TEST_P|TYPED_TEST)\\(")
    foreach(line ${lines})
      string(REGEX REPLACE "^[A-Z_]+\\(([A-Za-z0-9_]+),.*" "\\1" suite "${line}")
      list(APPEND suites ${suite})
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES suites)
  if(CMAKE_CROSSCOMPILING)
    add_test(NAME ${target} COMMAND ${target})
    if(suites)
      set_tests_properties(${target} PROPERTIES LABELS concurrency)
    endif()
    return()
  endif()
  include(GoogleTest)
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
  # The tests are only known once the executable has run, so the labels are
  # set by a script that CTest reads after the discovered list.
  set(label_script "${CMAKE_CURRENT_BINARY_DIR}/${target}_labels.cmake")
  file(CONFIGURE OUTPUT "${label_script}" @ONLY CONTENT [=[
set(concurrency_suites "@suites@")
foreach(test IN LISTS @target@_TESTS)
  string(REGEX REPLACE "^([^/]*/)?([^.]+)\\..*" "\\2" suite "${test}")
  list(FIND concurrency_suites "${suite}" listed)  # CTest scripts know no IN_LIST
  if(listed GREATER -1 OR suite MATCHES "Concurrency")
    set_tests_properties("${test}" PROPERTIES LABELS concurrency)
  endif()
endforeach()
]=])
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${label_script}")
endfunction()

# moru_windows_resources(TARGET DESCRIPTION [RUNTIME]): on Windows, gives an
# executable the icon, the manifest and a version block with the program's own
# version. RUNTIME: the program loads its DLLs from the runtime folder.
function(moru_windows_resources target description)
  if(NOT WIN32)
    return()
  endif()
  file(STRINGS ${PROJECT_SOURCE_DIR}/src/app/update_version.hpp line REGEX "APP_VERSION = \"")
  string(REGEX MATCH "\"([0-9.]+)\"" _ "${line}")
  set(MORU_RC_VERSION ${CMAKE_MATCH_1})
  string(REPLACE "." "," commas "${MORU_RC_VERSION}")
  string(REGEX MATCHALL "," parts "${commas}")
  list(LENGTH parts n)
  while(n LESS 3)
    string(APPEND commas ",0")
    math(EXPR n "${n} + 1")
  endwhile()
  set(MORU_RC_VERSION_COMMAS ${commas})
  set(MORU_RC_DIR ${PROJECT_SOURCE_DIR}/cmake/windows)
  set(MORU_RC_NAME ${target})
  set(MORU_RC_DESCRIPTION "${description}")
  set(MORU_RC_PRODUCT "모루새초단타")
  # A packaged window program finds its DLLs in _internal beside it: the
  # folder is a private assembly (scripts/package writes its manifest).
  set(MORU_RC_RUNTIME_DEPENDENCY "")
  if(MORU_PACKAGED_BUILD AND ARGN STREQUAL "RUNTIME")
    set(MORU_RC_RUNTIME_DEPENDENCY [=[  <dependency>
    <dependentAssembly>
      <assemblyIdentity type="win32" name="_internal" version="1.0.0.0" processorArchitecture="amd64"/>
    </dependentAssembly>
  </dependency>
]=])
  endif()
  set(MORU_RC_MANIFEST ${CMAKE_CURRENT_BINARY_DIR}/${target}.manifest)
  configure_file(${MORU_RC_DIR}/moru.manifest.in ${MORU_RC_MANIFEST} @ONLY)
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc)
  configure_file(${MORU_RC_DIR}/moru.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
endfunction()
