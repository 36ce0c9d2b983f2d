# mail_link_engine_statically(TARGET): links the one-shot engine program against archives of the
# libraries it always loads (GMime and the GLib it stands on, gumbo, OpenSSL, the C++ runtime), so
# that starting it no longer loads and binds two dozen shared libraries: that took a tenth of a
# whole refresh. What has no archive on the system (gpgme, libmount and the like, which GMime and
# GIO need) stays shared. Without every archive the program links as before, against shared
# libraries. MAIL_STATIC_ENGINE=OFF keeps every library shared, for packaging that wants each
# library updated on its own.
option(MAIL_STATIC_ENGINE "Link the engine program against static GMime, GLib, gumbo and OpenSSL" ON)

function(mail_link_engine_statically target)
  if(NOT MAIL_STATIC_ENGINE OR MAIL_SANITIZE)
    return()
  endif()
  set(archives "")
  foreach(name gmime-3.0 idn2 gio-2.0 gobject-2.0 gmodule-2.0 glib-2.0 pcre2-8 ffi z gumbo ssl crypto)
    find_library(MAIL_STATIC_${name} NAMES lib${name}.a)
    if(NOT MAIL_STATIC_${name})
      message(STATUS "varo-mail-engine: no lib${name}.a, linking shared libraries")
      return()
    endif()
    list(APPEND archives ${MAIL_STATIC_${name}})
  endforeach()
  set(shared "")
  foreach(name gpgme:11 unistring:2 mount:1 selinux:1 blkid:1)
    string(REPLACE ":" ";" parts ${name})
    list(GET parts 0 base)
    list(GET parts 1 version)
    find_library(MAIL_SHARED_${base} NAMES ${base} lib${base}.so.${version})
    if(NOT MAIL_SHARED_${base})
      message(STATUS "varo-mail-engine: no lib${base}, linking shared libraries")
      return()
    endif()
    list(APPEND shared ${MAIL_SHARED_${base}})
  endforeach()
  # The archives come right after the program's own libraries, so they answer every reference
  # before the shared libraries further on the line could; --as-needed then drops those.
  target_link_libraries(${target} PRIVATE ${archives} ${shared} ${CMAKE_DL_LIBS} Threads::Threads m)
  target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc -Wl,--as-needed -Wl,--exclude-libs,ALL)
endfunction()
