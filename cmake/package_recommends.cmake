# Run by cpack before it packs: the package's Recommends are the Debian packages of the shared
# libraries fliplay loads by name only when it is asked for them (SDL2 for a window, FFmpeg's
# for a video), read from the built binary, so they are what this build really loads. The
# libraries it links are its Depends (dpkg-shlibdeps), not repeated here.

file(READ ${CPACK_FLIPLAY_BINARY_FILE} binary)
file(STRINGS ${binary} sonames REGEX "^lib[A-Za-z0-9_.+-]+\\.so\\.[0-9]+$")
execute_process(COMMAND objdump -p ${binary} OUTPUT_VARIABLE headers COMMAND_ERROR_IS_FATAL ANY)
string(REGEX MATCHALL "NEEDED +[^\n]+" needed "${headers}")
list(TRANSFORM needed REPLACE "NEEDED +" "")
# The window only looks whether SDL has already loaded libX11 (RTLD_NOLOAD); it never loads it.
list(REMOVE_ITEM sonames ${needed} libX11.so.6)
list(REMOVE_DUPLICATES sonames)

set(recommends)
foreach(soname ${sonames})
  execute_process(COMMAND dpkg-query -S "*/${soname}" OUTPUT_VARIABLE owners RESULT_VARIABLE status ERROR_QUIET)
  if(NOT status EQUAL 0 OR NOT owners MATCHES "^([^:, ]+)")
    message(FATAL_ERROR "fliplay loads ${soname}, which no installed Debian package holds: install it to package")
  endif()
  set(package ${CMAKE_MATCH_1})
  # The package's shlibs line for the library gives the least version to ask for.
  string(REGEX REPLACE "\\.so\\.([0-9]+)$" " \\1" shlibs_key "${soname}")
  execute_process(COMMAND dpkg-query --control-show ${package} shlibs OUTPUT_VARIABLE shlibs ERROR_QUIET)
  string(REGEX REPLACE "([][+.])" "\\\\\\1" key_pattern "${shlibs_key}")
  if(shlibs MATCHES "(^|\n)${key_pattern} ([^\n]+)")
    list(APPEND recommends "${CMAKE_MATCH_2}")
  else()
    list(APPEND recommends ${package})
  endif()
endforeach()
list(JOIN recommends ", " CPACK_DEBIAN_PACKAGE_RECOMMENDS)
message(STATUS "fliplay loads ${sonames} when asked: Recommends: ${CPACK_DEBIAN_PACKAGE_RECOMMENDS}")
