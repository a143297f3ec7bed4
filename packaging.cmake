# The packages made by cpack from a build tree. On Linux, Debian packages
# (cpack -G DEB), one for each install component, split as Debian splits a
# library:
#   runtime -> libmio0-1    the shared library, named after its SONAME
#                           libmio0.so.1 (a hyphen, as the library's name
#                           ends in a digit)
#   dev     -> libmio0-dev  headers, static library, .so link, CMake and
#                           pkg-config files
#   tools   -> mio0-tools   the programs and their manual pages
# Debian keeps libraries in the multiarch folder: configure with
# -DCMAKE_INSTALL_LIBDIR=lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH), as
# .ci/package does, or with -DCMAKE_INSTALL_PREFIX=/usr; with plain lib,
# lintian warns that mio0.pc cannot serve a cross build.
# A further package is a further component: its install rules, an entry in
# mio0_deb_components and its CPACK_DEBIAN_<COMPONENT>_* lines below.
# On Windows, one zip (cpack -G ZIP) with the programs, the README, the
# licence, the manual pages and the reference as ASCII text with CR LF, and the headers and static library for mingw-w64
# users. The version comes from project().
set(CPACK_PACKAGE_NAME mio0-tools)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "mio0-tools")
set(CPACK_PACKAGE_CONTACT "mio0-tools maintainers <maintainers@mio0-tools.invalid>")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)

if(WIN32)
  # One folder, mio0-tools-VERSION-win64, with the .exe files at its top;
  # the programs are linked statically, so nothing else is needed to run
  # them. Every component goes into it.
  # The texts as cmd's `type` and Notepad read them: ASCII, CR LF.
  set(mio0_zip_texts README.md LICENSE docs/reference.md)
  foreach(text IN LISTS mio0_zip_texts)
    get_filename_component(name ${text} NAME)
    set(windows_text ${PROJECT_BINARY_DIR}/windows-text/${name})
    add_custom_command(OUTPUT ${windows_text}
      COMMAND ${CMAKE_COMMAND} -DIN=${PROJECT_SOURCE_DIR}/${text} -DOUT=${windows_text}
              -P ${PROJECT_SOURCE_DIR}/cmake/windows_text.cmake
      DEPENDS ${PROJECT_SOURCE_DIR}/${text} ${PROJECT_SOURCE_DIR}/cmake/windows_text.cmake
      VERBATIM)
    list(APPEND mio0_windows_texts ${windows_text})
  endforeach()
  add_custom_target(windows_texts ALL DEPENDS ${mio0_windows_texts})
  list(GET mio0_windows_texts 2 mio0_reference_text)
  list(REMOVE_AT mio0_windows_texts 2)
  install(FILES ${mio0_windows_texts} DESTINATION . COMPONENT tools)
  install(FILES ${mio0_reference_text} DESTINATION doc COMPONENT tools)
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "decode, encode and list MIO0 blocks; exchange byte pairs of files")
  set(CPACK_PACKAGE_FILE_NAME mio0-tools-${PROJECT_VERSION}-win64)
  set(CPACK_GENERATOR ZIP)
  include(CPack)
  return()
endif()

# Package name and Debian section of each component.
set(mio0_deb_components runtime dev tools)
set(mio0_deb_runtime_package libmio0-1)
set(mio0_deb_runtime_section libs)
set(mio0_deb_dev_package libmio0-dev)
set(mio0_deb_dev_section libdevel)
set(mio0_deb_tools_package mio0-tools)
set(mio0_deb_tools_section utils)
# python3-mio0: the Python module (component "python", from python/), when
# the build makes it. Its folder under /usr is asked of the interpreter at
# install time: usr/lib/python3/dist-packages for Debian's.
if(MIO0_PYTHON_BUILT)
  list(APPEND mio0_deb_components python)
  set(mio0_deb_python_package python3-mio0)
  set(mio0_deb_python_section python)
  # The extension is built for one minor version of CPython.
  math(EXPR mio0_python_next "${MIO0_PYTHON_VERSION_MINOR} + 1")
  set(mio0_python "python3 (>= ${MIO0_PYTHON_VERSION_MAJOR}.${MIO0_PYTHON_VERSION_MINOR})")
  string(APPEND mio0_python ", python3 (<< ${MIO0_PYTHON_VERSION_MAJOR}.${mio0_python_next})")
  set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "${mio0_python}")
  set(CPACK_DEBIAN_PYTHON_DESCRIPTION "MIO0 compressed blocks for Python 3
The module mio0 finds, decompresses, compresses and puts back MIO0
blocks, in normal or pair-swapped storage, in any buffer (bytes,
bytearray, memoryview, mmap), with type stubs.")
endif()

# What Debian wants in every package beside its files: the copyright file
# (machine-readable, from LICENSE) and the changelog, compressed, in
# /usr/share/doc/PACKAGE; and for the programs, their manual pages
# compressed. These are EXCLUDE_FROM_ALL: a component's install (which cpack
# runs) takes them, a plain `cmake --install` does not, and installs the
# uncompressed pages of man/ instead, which are of no component that is
# packaged.
find_program(MIO0_GZIP gzip REQUIRED)
set(mio0_deb_dir ${PROJECT_BINARY_DIR}/debian)

file(READ ${PROJECT_SOURCE_DIR}/LICENSE mio0_license)
string(REGEX REPLACE "^.*\nCopyright \\(c\\) ([^\n]*)\n\n" "" mio0_license_terms "${mio0_license}")
string(REGEX MATCH "Copyright \\(c\\) [^\n]*" mio0_license_holder "${mio0_license}")
string(REPLACE "Copyright (c) " "" mio0_license_holder "${mio0_license_holder}")
string(STRIP "${mio0_license_terms}" mio0_license_terms)
string(REGEX REPLACE "\n\n" "\n.\n" mio0_license_terms "${mio0_license_terms}")
string(REGEX REPLACE "\n" "\n " mio0_license_terms "${mio0_license_terms}")
file(WRITE ${mio0_deb_dir}/copyright
  "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
  "Upstream-Name: mio0-tools\n"
  "\n"
  "Files: *\n"
  "Copyright: ${mio0_license_holder}\n"
  "License: Expat\n"
  " ${mio0_license_terms}\n")
configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/changelog.in ${mio0_deb_dir}/changelog @ONLY)

# gzip -9n, as Debian compresses: no name and no time in the header, so
# that a build gives the same bytes on any day.
set(mio0_deb_outputs)
function(mio0_gzip source output)
  add_custom_command(OUTPUT ${output}
    COMMAND ${MIO0_GZIP} -9nc ${source} > ${output}
    DEPENDS ${source}
    VERBATIM)
  set(mio0_deb_outputs ${mio0_deb_outputs} ${output} PARENT_SCOPE)
endfunction()

mio0_gzip(${mio0_deb_dir}/changelog ${mio0_deb_dir}/changelog.gz)
get_directory_property(mio0_man_pages DIRECTORY man DEFINITION MIO0_MAN_PAGES)
foreach(page IN LISTS mio0_man_pages)
  mio0_gzip(${PROJECT_BINARY_DIR}/man/${page}.1 ${mio0_deb_dir}/${page}.1.gz)
  install(FILES ${mio0_deb_dir}/${page}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
    COMPONENT tools EXCLUDE_FROM_ALL)
endforeach()
add_custom_target(mio0_deb_files ALL DEPENDS ${mio0_deb_outputs})

foreach(component IN LISTS mio0_deb_components)
  string(TOUPPER ${component} upper)
  set(package ${mio0_deb_${component}_package})
  install(FILES ${mio0_deb_dir}/copyright ${mio0_deb_dir}/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package}
    COMPONENT ${component} EXCLUDE_FROM_ALL)
  set(CPACK_DEBIAN_${upper}_PACKAGE_NAME ${package})
  set(CPACK_DEBIAN_${upper}_PACKAGE_SECTION ${mio0_deb_${component}_section})
endforeach()

# The summary (first line) and the extended description of each package,
# its paragraphs apart by an empty line; cpack indents them as Debian wants.
set(mio0_deb_library_text "libmio0 finds, decodes and lists MIO0 blocks, in normal and in
pair-swapped storage, encodes the smallest block for some data, and puts
a new block in place of an old one in an image. It never prints, keeps
no global state and never reads or writes outside the buffers it is given.")
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION "library for MIO0 compressed blocks
${mio0_deb_library_text}

This package holds the shared library.")
set(CPACK_DEBIAN_DEV_DESCRIPTION "library for MIO0 compressed blocks - development files
${mio0_deb_library_text}

This package holds the C and C++ headers, the static library, and the
files with which CMake (find_package) and pkg-config find the library.")
set(CPACK_DEBIAN_TOOLS_DESCRIPTION "decode, encode and list MIO0 blocks; exchange byte pairs of files
mio0-decode decodes the MIO0 block at an offset of a file, in normal or
pair-swapped storage, lists every block of a file, or extracts them all
into a new folder. mio0-encode writes the smallest MIO0 block for a file,
puts a block back in place of one in an image, or puts back every block
of such a folder that changed, all or nothing. byte-swap copies a file
with every pair of bytes exchanged.")

# The development files need the very library they were built with.
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "${mio0_deb_runtime_package} (= ${PROJECT_VERSION})")

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL ${mio0_deb_components})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SOURCE mio0-tools)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The dependencies are those dpkg-shlibdeps finds in the binaries; the
# library's package declares what it provides (its shlibs file), and
# programs and library are stripped as Debian ships them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
# The linker cache is refreshed by dpkg's ldconfig trigger, as in Debian's
# own library packages, which have no maintainer scripts. cpack writes
# scripts that call ldconfig unless the control files name a postinst and
# a postrm: these two names are given, and are never made, so the package
# has neither (cpack warns that they are missing).
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA
  ${PROJECT_SOURCE_DIR}/cmake/debian/triggers
  ${mio0_deb_dir}/no-maintainer-script/postinst
  ${mio0_deb_dir}/no-maintainer-script/postrm)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)
include(CPack)

