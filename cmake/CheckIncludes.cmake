# Fails when a source reaches a header by a path of its own ("../x.h" or an
# absolute path): the include roots of the targets (cmake/TezLayers.cmake)
# are the only way to another folder's headers, so a folder sees only what
# it declares. Run by ctest: cmake -DTEZ_SOURCE_DIR=... -P CheckIncludes.cmake
file(GLOB_RECURSE sources RELATIVE "${TEZ_SOURCE_DIR}"
     "${TEZ_SOURCE_DIR}/*.h" "${TEZ_SOURCE_DIR}/*.c" "${TEZ_SOURCE_DIR}/*.cpp" "${TEZ_SOURCE_DIR}/*.S")
list(FILTER sources EXCLUDE REGEX "^(build[^/]*|out)/")
set(bad "")
foreach(f IN LISTS sources)
  file(STRINGS "${TEZ_SOURCE_DIR}/${f}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<](\\.\\.|/)")
  foreach(line IN LISTS lines)
    string(APPEND bad "  ${f}: ${line}\n")
  endforeach()
endforeach()
list(LENGTH sources n)
if(bad)
  message(FATAL_ERROR "includes by a relative or absolute path:\n${bad}")
endif()
message(STATUS "${n} sources: every include goes through a declared include root")
