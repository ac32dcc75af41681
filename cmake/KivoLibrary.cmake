# kivo_library(NAME kivo-xyz TARGET kivo_xyz SOURCES ... DEPS ...)
#   One static library per folder: include/ is its public face, src/ the rest. Log lines of the library
#   carry the target given as LOG_TARGET (default: the library name with underscores).
function(kivo_library)
  cmake_parse_arguments(K "" "NAME;LOG_TARGET" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  string(REPLACE "-" "_" _target "${K_NAME}")
  if(NOT K_LOG_TARGET)
    set(K_LOG_TARGET "${_target}")
  endif()
  add_library(${K_NAME} STATIC ${K_SOURCES})
  add_library(kivo::${_target} ALIAS ${K_NAME})
  target_include_directories(${K_NAME} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
                                       PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_link_libraries(${K_NAME} PUBLIC ${K_DEPS} PRIVATE ${K_PRIVATE_DEPS})
  target_compile_definitions(${K_NAME} PRIVATE KIVO_LOG_TARGET="${K_LOG_TARGET}")
endfunction()

# Tests never reach the network: the models Kivo downloads are pinned to real addresses, and a test
# that starts an install (or starts the program on its onboarding, which downloads the default speech
# model) must fail at once and the same way on every machine, online or not. HTTPS goes to a closed
# loopback port; loopback itself, where the tests serve their own files, is reached directly.
set(KIVO_TEST_NO_PROXY "127.0.0.1,localhost,::1")
set(KIVO_TEST_HTTPS_PROXY "http://127.0.0.1:9")
set(KIVO_TEST_OFFLINE_ENV "no_proxy=${KIVO_TEST_NO_PROXY};https_proxy=${KIVO_TEST_HTTPS_PROXY}")

# kivo_test(NAME test-name SOURCES ... DEPS ... [LOG_TARGET t])
#   A GoogleTest program registered with CTest, test by test.
function(kivo_test)
  cmake_parse_arguments(K "" "NAME;LOG_TARGET" "SOURCES;DEPS" ${ARGN})
  if(NOT K_LOG_TARGET)
    set(K_LOG_TARGET "kivo_tests")
  endif()
  add_executable(${K_NAME} ${K_SOURCES})
  target_link_libraries(${K_NAME} PRIVATE ${K_DEPS} kivo-testing GTest::gtest GTest::gtest_main GTest::gmock)
  target_compile_definitions(${K_NAME} PRIVATE KIVO_LOG_TARGET="${K_LOG_TARGET}"
    KIVO_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    KIVO_SHERPA_LIB="${KIVO_SHERPA_LIB}" KIVO_VAD_MODEL="${KIVO_VAD_MODEL}"
    KIVO_LLAMA_VOCAB_DIR="${KIVO_LLAMA_VOCAB_DIR}")
  # One value a property: the discovered tests' properties cannot carry a list.
  gtest_discover_tests(${K_NAME} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300
    ENVIRONMENT "no_proxy=${KIVO_TEST_NO_PROXY}"
    ENVIRONMENT_MODIFICATION "https_proxy=set:${KIVO_TEST_HTTPS_PROXY}")
endfunction()
