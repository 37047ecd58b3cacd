# What an installed fliplay carries besides its programs and the demo: the manual pages, the
# bash completion, the desktop entry with its icon, the web page when one is built, and the
# Debian package that holds them all (scripts/package runs CPack's DEB generator on this).

set(FLIPLAY_PACKAGING ${PROJECT_SOURCE_DIR}/packaging)
set(FLIPLAY_PACKAGING_OUT ${PROJECT_BINARY_DIR}/packaging)
file(MAKE_DIRECTORY ${FLIPLAY_PACKAGING_OUT}/man ${FLIPLAY_PACKAGING_OUT}/completion)
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# Manual pages, their footer naming this version, compressed as Debian keeps them (-n: no time
# stamp, so a rebuild is the same file); uncompressed where there is no gzip.
find_program(FLIPLAY_GZIP gzip)
set(FLIPLAY_MAN_PAGES fliplay.1 flimake.1 fliinfo.1)
set(man_outputs)
foreach(page ${FLIPLAY_MAN_PAGES})
  set(versioned ${FLIPLAY_PACKAGING_OUT}/man/${page})
  configure_file(${FLIPLAY_PACKAGING}/man/${page} ${versioned} @ONLY)
  if(FLIPLAY_GZIP)
    set(out ${versioned}.gz)
    add_custom_command(OUTPUT ${out}
                       COMMAND ${FLIPLAY_GZIP} -9nc ${versioned} > ${out}
                       DEPENDS ${versioned})
  else()
    set(out ${versioned})
  endif()
  list(APPEND man_outputs ${out})
endforeach()
install(FILES ${man_outputs} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# The completion, its lists taken from the programs' --help (cmake/completion.cmake).
set(completion ${FLIPLAY_PACKAGING_OUT}/completion/fliplay)
add_custom_command(OUTPUT ${completion}
                   COMMAND ${CMAKE_COMMAND} -DFLIPLAY=$<TARGET_FILE:fliplay> -DFLIMAKE=$<TARGET_FILE:flimake>
                           -DFLIINFO=$<TARGET_FILE:fliinfo> -DTEMPLATE=${FLIPLAY_PACKAGING}/completion.bash.in
                           -DOUT=${completion} -P ${PROJECT_SOURCE_DIR}/cmake/completion.cmake
                   DEPENDS fliplay flimake fliinfo ${FLIPLAY_PACKAGING}/completion.bash.in
                           ${PROJECT_SOURCE_DIR}/cmake/completion.cmake
                   COMMENT "Writing the bash completion from the programs' --help")
# bash-completion finds a command's completion by the command's name.
foreach(command fliplay flimake fliinfo)
  install(FILES ${completion} DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
          RENAME ${command})
endforeach()

# The icon: frame 49 of the demo as the player records it, shown at 4:3 (tools/make_icon.cpp).
add_executable(make_icon tools/make_icon.cpp)
target_link_libraries(make_icon PRIVATE png_picture)
set(icon ${FLIPLAY_PACKAGING_OUT}/fliplay.png)
set(icon_frames ${FLIPLAY_PACKAGING_OUT}/icon-frames)
set(demo ${PROJECT_BINARY_DIR}/demo/DEMO.FLI)
add_custom_command(OUTPUT ${icon}
                   COMMAND ${CMAKE_COMMAND} -E rm -rf ${icon_frames}
                   COMMAND fliplay --display=none --clock=virtual --keys=f49:esc --record=${icon_frames}
                           ${demo}
                   COMMAND make_icon ${icon_frames}/000049.png ${icon}
                   DEPENDS fliplay make_icon demo ${demo}
                   COMMENT "Making the icon from the demo")
# The desktop entry plays in a window: only a build with the window has one.
get_target_property(host_sources fliplay_host SOURCES)
if("frontends/window_sdl.cpp" IN_LIST host_sources)
  install(FILES ${icon} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/256x256/apps)
  install(FILES ${FLIPLAY_PACKAGING}/fliplay.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
else()
  message(STATUS "fliplay desktop entry: none, the build has no window")
endif()

# Debian's changelog for the package, of this version, dated by SOURCE_DATE_EPOCH when set,
# else by the last commit (so a new configure does not make a new file), else now.
set(FLIPLAY_PACKAGE_MAINTAINER "fliplay developers <fliplay@users.noreply.github.com>"
    CACHE STRING "The Maintainer of the Debian package")
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  execute_process(COMMAND git -C ${PROJECT_SOURCE_DIR} log -1 --format=%ct
                  OUTPUT_VARIABLE commit_time OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
endif()
if(commit_time MATCHES "^[0-9]+$")
  set(ENV{SOURCE_DATE_EPOCH} ${commit_time})
  string(TIMESTAMP FLIPLAY_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
  unset(ENV{SOURCE_DATE_EPOCH})
else()
  string(TIMESTAMP FLIPLAY_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
endif()
configure_file(${FLIPLAY_PACKAGING}/changelog.in ${FLIPLAY_PACKAGING_OUT}/changelog @ONLY)
set(doc_outputs ${FLIPLAY_PACKAGING}/copyright)
if(FLIPLAY_GZIP)
  add_custom_command(OUTPUT ${FLIPLAY_PACKAGING_OUT}/changelog.gz
                     COMMAND ${FLIPLAY_GZIP} -9nc ${FLIPLAY_PACKAGING_OUT}/changelog > ${FLIPLAY_PACKAGING_OUT}/changelog.gz
                     DEPENDS ${FLIPLAY_PACKAGING_OUT}/changelog)
  list(APPEND doc_outputs ${FLIPLAY_PACKAGING_OUT}/changelog.gz)
else()
  list(APPEND doc_outputs ${FLIPLAY_PACKAGING_OUT}/changelog)
endif()
install(FILES ${doc_outputs} DESTINATION ${CMAKE_INSTALL_DOCDIR})

add_custom_target(packaging_files ALL DEPENDS ${man_outputs} ${completion} ${icon} ${doc_outputs})

# The web page that scripts/web built, served from share/fliplay/web; its demo is the one
# installed beside it (a link, not a second copy).
set(FLIPLAY_WEB_PAGE "" CACHE PATH "A web page built by scripts/web, for the browser tests (label web)")
if(FLIPLAY_WEB_PAGE)
  set(page_files index.html embed.html page.css page.js fliplay-player.js fliplay.wasm fliplay.html)
  list(TRANSFORM page_files PREPEND ${FLIPLAY_WEB_PAGE}/ OUTPUT_VARIABLE page_paths)
  install(FILES ${page_paths} DESTINATION ${CMAKE_INSTALL_DATADIR}/fliplay/web)
  file(CREATE_LINK ../DEMO.FLI ${FLIPLAY_PACKAGING_OUT}/DEMO.FLI SYMBOLIC)
  install(FILES ${FLIPLAY_PACKAGING_OUT}/DEMO.FLI DESTINATION ${CMAKE_INSTALL_DATADIR}/fliplay/web)
  message(STATUS "fliplay web page installed from ${FLIPLAY_WEB_PAGE}")
endif()

# The Debian package. Depends come from the libraries the programs link (dpkg-shlibdeps);
# Recommends from those fliplay loads only when asked for a window or a video, found in the
# binary itself when cpack runs (cmake/package_recommends.cmake).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME fliplay)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "player for FLI animations that behaves like the DOS player")
set(CPACK_PACKAGE_DESCRIPTION "fliplay plays FLI animations (320 x 200, 256 colours) exactly as a
DOS-era full-screen player does: the same command line, messages, exit codes
and pacing. The DOS program runs on a small emulated PC of its own, shown in a
window (SDL2), in a terminal, or headless for tests and recording to PNG or
video (FFmpeg).
.
The package also holds flimake, which writes FLI files from PNG pictures,
fliinfo, which lists a file's frames and chunks and what the player does with
it, a demo animation, and the web page when it was built.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${FLIPLAY_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
file(GENERATE OUTPUT ${FLIPLAY_PACKAGING_OUT}/fliplay-binary CONTENT "$<TARGET_FILE:fliplay>")
set(CPACK_FLIPLAY_BINARY_FILE ${FLIPLAY_PACKAGING_OUT}/fliplay-binary)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/package_recommends.cmake)
include(CPack)

if(FLIPLAY_TESTS)
  add_subdirectory(tests/package)
endif()
