# Checks that the toolkit and the protocol and format libraries are included only by the files
# that wrap them, so the rest of the program sees plain C++ types.
#   cmake -DSOURCE_DIR=<repo>/src -P include_rules.cmake
# Header-only libraries (Asio, curl, gumbo, SQLite, OpenSSL) sit on the system include path, so
# private linking alone cannot stop a stray include; this check does. A wrapper's own header that
# includes its library may be included only by files allowed that library too.
cmake_minimum_required(VERSION 3.25)

if(NOT SOURCE_DIR)
  message(FATAL_ERROR "SOURCE_DIR is not set")
endif()

# library | include pattern | files (below src/) allowed to include it
set(libraries qt asio curl gmime gumbo sqlite openssl)

set(qt_pattern "^(Q[A-Z][A-Za-z]*|Qt[A-Za-z]*(/.*)?)$")
set(qt_allowed
  platform/qt/clipboard.cpp platform/qt/offscreen.cpp platform/qt/painter.cpp platform/qt/text.cpp
  platform/qt/qt_painter.h
  platform/launch/access_bridge.cpp platform/launch/qt_keys.cpp platform/launch/run.cpp
  platform/launch/window.cpp
  platform/launch/access_bridge.h platform/launch/qt_keys.h platform/launch/window.h
  platform/pickers/file_dialog.cpp)

set(asio_pattern "^(boost/)?asio(\\.hpp|/.*)$")
set(asio_allowed
  engine/imap_connection.h engine/imap_connection.cpp engine/imap_session.h engine/imap_session.cpp
  engine/server_operations.h engine/server_operations.cpp engine/live_backend.cpp engine/login_check.cpp)

set(curl_pattern "^curl/.*$")
set(curl_allowed platform/services/net.cpp platform/services/curl_loader.cpp engine/smtp_client.cpp)

set(gmime_pattern "^(gmime/.*|glib\\.h|glib/.*|glib-object\\.h)$")
set(gmime_allowed engine/mail_date.cpp engine/message_parser.cpp engine/mime_text.h engine/mime_text.cpp
                  engine/outgoing_message.cpp)

set(gumbo_pattern "^gumbo\\.h$")
set(gumbo_allowed engine/html_text.cpp)

set(sqlite_pattern "^sqlite3\\.h$")
set(sqlite_allowed platform/replica/sqlite_log.cpp)

set(openssl_pattern "^openssl/.*$")
set(openssl_allowed platform/services/net.cpp platform/services/digest.cpp engine/oauth_signin.cpp engine/imap_connection.cpp)

file(GLOB_RECURSE files RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/*.h" "${SOURCE_DIR}/*.hpp"
     "${SOURCE_DIR}/*.cpp" "${SOURCE_DIR}/*.cc" "${SOURCE_DIR}/*.in")
list(SORT files)

set(problems "")
foreach(file IN LISTS files)
  file(STRINGS "${SOURCE_DIR}/${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
  get_filename_component(dir "${file}" DIRECTORY)
  foreach(line IN LISTS lines)
    if(NOT line MATCHES "^[ \t]*#[ \t]*include[ \t]*[<\"]([^>\"]+)[>\"]")
      continue()
    endif()
    set(target "${CMAKE_MATCH_1}")
    # A quoted include may name a file of the program, from src/ or from the includer's folder.
    set(local "")
    if(line MATCHES "\"" AND EXISTS "${SOURCE_DIR}/${target}")
      set(local "${target}")
    elseif(line MATCHES "\"" AND dir AND EXISTS "${SOURCE_DIR}/${dir}/${target}")
      set(local "${dir}/${target}")
    endif()
    foreach(lib IN LISTS libraries)
      set(uses FALSE)
      if(local)
        list(FIND ${lib}_allowed "${local}" at)
        if(NOT at EQUAL -1 AND local MATCHES "\\.(h|hpp)$")
          set(uses TRUE)
        endif()
      elseif(target MATCHES "${${lib}_pattern}")
        set(uses TRUE)
      endif()
      if(uses)
        list(FIND ${lib}_allowed "${file}" allowed)
        if(allowed EQUAL -1)
          string(APPEND problems "  src/${file}: includes ${target} (${lib})\n")
        endif()
      endif()
    endforeach()
  endforeach()
endforeach()

list(LENGTH files count)
if(problems)
  message(FATAL_ERROR "Includes outside the files that wrap their library:\n${problems}"
                      "Keep the library behind its wrapper, or add the file to the list in include_rules.cmake.")
endif()
message(STATUS "Include rules hold over ${count} files")
