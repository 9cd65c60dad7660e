# SPDX-License-Identifier: MIT
# Checks that the manual page shows every message the program can print:
# each message literal in app/*.cpp, app/posix/*.cpp and text/ (the
# Windows side, app/windows/, has a manual of its own) must appear, as the
# program prints it, in the roff source once its escapes are undone. Also
# the system's own reasons that the manual names for the history and the
# output.
#   cmake -DSOURCE_DIR=<top> -DMANUAL=<doc/zuntconv.1.in> -P manual_messages.cmake

set(reasons "No such file or directory" "Permission denied" "Is a directory"
            "No space left on device" "File too large")

# A ";" in a message must not split CMake's lists: both texts carry it as
# another character.
string(ASCII 1 semicolon)

# The manual's text: escapes undone, request names dropped, one line.
cmake_policy(VERSION 3.25)
file(READ "${MANUAL}" manual)
string(REPLACE ";" "${semicolon}" manual "${manual}")
# On a request line a plain " delimits arguments and is not printed.
string(REPLACE "\n" ";" lines "${manual}")
set(manual "")
foreach(line IN LISTS lines)
  if(line MATCHES "^\\.")
    string(REPLACE "\"" "" line "${line}")
  endif()
  string(APPEND manual "${line}\n")
endforeach()
string(REPLACE "\\(dq" "\"" manual "${manual}")
string(REPLACE "\\(lq" "\"" manual "${manual}")
string(REPLACE "\\(rq" "\"" manual "${manual}")
string(REPLACE "\\-" "-" manual "${manual}")
string(REPLACE "\\&" "" manual "${manual}")
string(REGEX REPLACE "\\\\f[BIRP]" "" manual "${manual}")
string(REGEX REPLACE "\n\\.[A-Z]+[ \t]*" "\n" manual "${manual}")
string(REGEX REPLACE "[ \t\n]+" " " manual "${manual}")

file(GLOB sources "${SOURCE_DIR}/app/*.cpp" "${SOURCE_DIR}/app/posix/*.cpp")
file(GLOB_RECURSE textSources "${SOURCE_DIR}/text/*.cpp")
list(APPEND sources ${textSources})
set(messages "")
foreach(source IN LISTS sources)
  file(READ "${source}" code)
  string(REPLACE ";" "${semicolon}" code "${code}")
  string(REGEX REPLACE "//[^\n]*" "" code "${code}")
  string(REGEX REPLACE "'([^'\\]|\\.)'" "''" code "${code}")
  # Raw literals first: R"(...)" may hold quotes.
  string(REGEX MATCHALL "R\"\\([^)]*\\)\"" raws "${code}")
  string(REGEX REPLACE "R\"\\([^)]*\\)\"" "" code "${code}")
  foreach(raw IN LISTS raws)
    string(REGEX REPLACE "^R\"\\((.*)\\)\"$" "\\1" raw "${raw}")
    list(APPEND messages "${raw}")
  endforeach()
  # Adjacent literals are one literal.
  string(REGEX REPLACE "\"[ \t\r\n]+\"" "" code "${code}")
  string(REGEX MATCHALL "\"([^\"\\\\]|\\\\.)*\"" literals "${code}")
  foreach(literal IN LISTS literals)
    string(REGEX REPLACE "^\"(.*)\"$" "\\1" literal "${literal}")
    string(REPLACE "\\\"" "\"" literal "${literal}")
    list(APPEND messages "${literal}")
  endforeach()
endforeach()

list(REMOVE_DUPLICATES messages)
set(missing "")
set(checked 0)
foreach(message IN LISTS messages reasons)
  # A message is words; its fixed part is what is checked ("cannot write: "
  # is followed by the system's reason).
  string(REGEX REPLACE "^[ ]+|[: ]+$" "" message "${message}")
  if(NOT message MATCHES "[a-z] [a-z]")
    continue()
  endif()
  math(EXPR checked "${checked} + 1")
  string(FIND "${manual}" "${message}" at)
  if(at EQUAL -1)
    list(APPEND missing "${message}")
  endif()
endforeach()
if(missing)
  list(JOIN missing "\n  " list)
  string(REPLACE "${semicolon}" ";" list "${list}")
  message(FATAL_ERROR "the manual page's DIAGNOSTICS lack:\n  ${list}")
endif()
message(STATUS "the manual page shows all ${checked} messages")
