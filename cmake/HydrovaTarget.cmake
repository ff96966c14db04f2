# hydrova_library(<name> [SOURCES ...] [HEADERS ...] [PUBLIC_DEPS ...] [PRIVATE_DEPS ...])
# One library per subsystem folder, aliased Hydrova::<name>, installed and exported.
# Headers live beside the sources under hydrova/ and are included by their path from the
# project's root, <hydrova/<folder>/<Header>.hpp>, in the tree as from an installed
# package. HEADERS are the public ones, installed; internal headers (detail/) go with the
# SOURCES and are not installed.

# Bit-exact results depend on every operation being rounded by itself: no fused
# multiply-add, no fast-math. This travels with the targets to consumers, since
# the per-cell formulas are inline in headers: in the flags of the consumer's compiler
# (GCC and Clang, or MSVC's /fp:precise, which contracts nothing); HydrovaConfig.cmake
# refuses any other. Our own build needs GCC or Clang (vector extensions; see the top).
add_library(hydrova_numerics INTERFACE)
target_compile_options(hydrova_numerics INTERFACE
  $<$<COMPILE_LANG_AND_ID:CXX,GNU,Clang,AppleClang>:-ffp-contract=off;-fno-fast-math>
  $<$<COMPILE_LANG_AND_ID:CXX,MSVC>:/fp:precise>)
if(HYDROVA_INSTALL)
  install(TARGETS hydrova_numerics EXPORT HydrovaTargets)
endif()

# Warnings and sanitizers apply to our own build only.
add_library(hydrova_build_options INTERFACE)
target_compile_options(hydrova_build_options INTERFACE -Wall -Wextra $<$<BOOL:${HYDROVA_WERROR}>:-Werror>)

# A fuzzing build instruments all our code for libFuzzer's coverage feedback, with the
# address and undefined-behaviour checks; only the fuzz executables link libFuzzer itself
# (hydrova_fuzzer_link). Undefined behaviour then aborts, so that it counts as a finding.
set(hydrova_sanitizers "${HYDROVA_SANITIZE}")
if(HYDROVA_BUILD_FUZZERS)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "HYDROVA_BUILD_FUZZERS needs clang (libFuzzer), not ${CMAKE_CXX_COMPILER_ID}")
  endif()
  if(HYDROVA_SANITIZE AND NOT HYDROVA_SANITIZE STREQUAL "address,undefined")
    message(FATAL_ERROR "HYDROVA_BUILD_FUZZERS brings its own sanitizers; drop HYDROVA_SANITIZE=${HYDROVA_SANITIZE}")
  endif()
  set(hydrova_sanitizers "fuzzer-no-link,address,undefined")
  target_compile_options(hydrova_build_options INTERFACE -fno-sanitize-recover=undefined)
  add_library(hydrova_fuzzer_link INTERFACE)
  target_link_options(hydrova_fuzzer_link INTERFACE -fsanitize=fuzzer,address,undefined)
endif()
# Line tables are all the sanitizers' reports need for their stack traces (inlined frames
# included), and build in far less time than full debug information.
if(hydrova_sanitizers)
  target_compile_options(hydrova_build_options INTERFACE -fsanitize=${hydrova_sanitizers} -fno-omit-frame-pointer -g1)
  target_link_options(hydrova_build_options INTERFACE -fsanitize=${hydrova_sanitizers})
  if(hydrova_sanitizers MATCHES "thread")
    target_compile_definitions(hydrova_build_options INTERFACE HYDROVA_TSAN=1)
  endif()
endif()

# hydrova_program(<target>): what every executable of ours needs from the build: the
# suppression of Qt's own thread teardown in ThreadSanitizer builds.
function(hydrova_program target)
  if(hydrova_sanitizers MATCHES "thread")
    target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/cmake/TsanQtSuppressions.cpp)
  endif()
endfunction()

function(hydrova_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;HEADERS;PUBLIC_DEPS;PRIVATE_DEPS" ${ARGN})
  if(ARG_SOURCES)
    add_library(hydrova_${name} ${ARG_SOURCES} ${ARG_HEADERS})
    # Fewer, larger translation units where a build only checks (CI's sanitizer builds).
    set_target_properties(hydrova_${name} PROPERTIES UNITY_BUILD ${HYDROVA_UNITY_BUILD})
    set(scope PUBLIC)
    target_link_libraries(hydrova_${name} PRIVATE $<BUILD_INTERFACE:hydrova_build_options> ${ARG_PRIVATE_DEPS})
  else()
    add_library(hydrova_${name} INTERFACE ${ARG_HEADERS})
    set(scope INTERFACE)
  endif()
  add_library(Hydrova::${name} ALIAS hydrova_${name})
  set_target_properties(hydrova_${name} PROPERTIES EXPORT_NAME ${name} OUTPUT_NAME hydrova_${name})
  if(ARG_SOURCES)
    # Before 1.0 every minor version may change the interface (the package's version file
    # accepts the same minor version only): the shared libraries' soname says 0.1.
    set_target_properties(hydrova_${name} PROPERTIES VERSION ${PROJECT_VERSION}
                          SOVERSION ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR})
  endif()
  target_include_directories(hydrova_${name} ${scope}
    $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  target_compile_features(hydrova_${name} ${scope} cxx_std_20)
  target_link_libraries(hydrova_${name} ${scope} hydrova_numerics ${ARG_PUBLIC_DEPS})
  if(HYDROVA_INSTALL)
    file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
    install(TARGETS hydrova_${name} EXPORT HydrovaTargets)
    install(FILES ${ARG_HEADERS} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/${folder})
  endif()
endfunction()

# hydrova_test(<name> <source> [DEPS ...]): one GoogleTest executable per unit.
function(hydrova_test name source)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  add_executable(${name} ${source})
  target_link_libraries(${name} PRIVATE GTest::gtest_main GTest::gmock hydrova_build_options ${ARG_DEPS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  hydrova_program(${name})
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60)
endfunction()
