# Builds the fuzz targets in BINARY_DIR from SOURCE_DIR with clang (CRTBEAM_FUZZ=ON: libFuzzer,
# AddressSanitizer and UndefinedBehaviorSanitizer over every library), configuring the tree the
# first time, and makes the folders the runs keep their corpora and findings in.
#   cmake -DSOURCE_DIR=... -DBINARY_DIR=... [-DCOMPILER=clang++] -P cmake/build_fuzz.cmake
if(NOT COMPILER)
  find_program(COMPILER NAMES clang++ clang++-14 REQUIRED)
endif()
if(NOT EXISTS ${BINARY_DIR}/CMakeCache.txt)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${BINARY_DIR} -DCMAKE_CXX_COMPILER=${COMPILER}
            -DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-g -O1" -DCRTBEAM_FUZZ=ON
    OUTPUT_QUIET
    RESULT_VARIABLE configured)
  if(NOT configured EQUAL 0)
    file(REMOVE ${BINARY_DIR}/CMakeCache.txt)
    message(FATAL_ERROR "the fuzz targets cannot be configured with ${COMPILER}")
  endif()
endif()
cmake_host_system_information(RESULT processors QUERY NUMBER_OF_LOGICAL_CORES)
execute_process(
  COMMAND ${CMAKE_COMMAND} --build ${BINARY_DIR} --target crtbeam_fuzz_targets -j ${processors}
          -- --no-print-directory
  RESULT_VARIABLE built)
if(NOT built EQUAL 0)
  message(FATAL_ERROR "the fuzz targets did not build")
endif()
foreach(target design_file api_request number merge_part)
  file(MAKE_DIRECTORY ${BINARY_DIR}/corpus/${target} ${BINARY_DIR}/findings)
endforeach()
