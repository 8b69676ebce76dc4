# SPDX-License-Identifier: GPL-3.0-or-later
# Every place a user sees the version shows the one from project(VERSION):
# --version, the first log line (the window's too: same core), the manual
# page, the Debian package, its changelog and the AppStream release.
# Run by CTest: cmake -DVERSION=.. -DBINARY=.. -DBUILD_DIR=.. -DSOURCE_DIR=.. -P version_check.cmake
set(failures "")
macro(expect what actual expected)
  if(NOT "${actual}" STREQUAL "${expected}")
    string(APPEND failures "${what}: '${actual}', expected '${expected}'\n")
  endif()
endmacro()

# The first line of --version; the licence follows it.
execute_process(COMMAND ${BINARY} --version OUTPUT_VARIABLE out OUTPUT_STRIP_TRAILING_WHITESPACE)
string(REGEX REPLACE "\n.*" "" out "${out}")
expect("--version" "${out}" "servoprog V${VERSION}")

set(ENV{SERVOPROG_VIRTUAL_CLOCK} 1)
execute_process(COMMAND ${BINARY} --simulate info OUTPUT_VARIABLE out)
string(REGEX MATCH "^[^\n]*" first_line "${out}")
expect("first log line" "${first_line}" "V${VERSION}")

file(STRINGS ${BUILD_DIR}/packaging/servoprog.1 th REGEX "^\\.TH ")
string(REGEX MATCH "\"servoprog [^\"]*\"" th "${th}")
expect("manual page" "${th}" "\"servoprog ${VERSION}\"")

file(STRINGS ${BUILD_DIR}/CPackConfig.cmake deb REGEX "^set\\(CPACK_PACKAGE_VERSION ")
expect(".deb version" "${deb}" "set(CPACK_PACKAGE_VERSION \"${VERSION}\")")

file(STRINGS ${SOURCE_DIR}/packaging/changelog top LIMIT_COUNT 1)
string(REGEX MATCH "\\(([^)]*)\\)" _ "${top}")
expect("changelog's newest entry" "${CMAKE_MATCH_1}" "${VERSION}")

file(READ ${SOURCE_DIR}/packaging/io.github.servoprog.metainfo.xml metainfo)
string(REGEX MATCH "<release version=\"([^\"]*)\"" _ "${metainfo}")
expect("metainfo's newest release" "${CMAKE_MATCH_1}" "${VERSION}")

if(failures)
  message(FATAL_ERROR "the version differs from project(VERSION) ${VERSION}:\n${failures}")
endif()
