# The packages made by cpack from a build tree: on Linux a Debian package
# (cpack -G DEB) that installs the programs and manual pages under /usr, on
# Windows a zip (cpack -G ZIP) with the programs, the README and the manual
# pages as text. The version comes from project().
set(CPACK_PACKAGE_NAME mio0-tools)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "mio0-tools")
set(CPACK_PACKAGE_CONTACT "mio0-tools maintainers <maintainers@mio0-tools.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "decode, encode and list MIO0 blocks; exchange byte pairs of files")
set(CPACK_PACKAGE_DESCRIPTION
  "mio0-decode decodes the MIO0 block at an offset of a file, in normal or\n pair-swapped storage, or lists every block of a file. mio0-encode writes\n the smallest MIO0 block for a file. byte-swap copies a file with every\n pair of bytes exchanged.")

if(WIN32)
  # One folder, mio0-tools-VERSION-win64, with the .exe files at its top;
  # the programs are linked statically, so nothing else is needed to run
  # them.
  install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION .)
  set(CPACK_PACKAGE_FILE_NAME mio0-tools-${PROJECT_VERSION}-win64)
  set(CPACK_GENERATOR ZIP)
else()
  # The dependencies are those dpkg-shlibdeps finds in the programs.
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_GENERATOR DEB)
endif()
# ---------------------------------------------------------------------------
# python3-mio0: the Python module (component "python", from python/), when
# the build makes it. Its folder under /usr is asked of the interpreter at
# install time: usr/lib/python3/dist-packages for Debian's. Set before
# include(CPack), which writes the CPACK_ variables out.
if(MIO0_PYTHON_BUILT AND NOT WIN32)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-mio0)
  set(CPACK_DEBIAN_PYTHON_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_SHLIBDEPS ON)
  # The extension is built for one minor version of CPython.
  math(EXPR mio0_python_next "${MIO0_PYTHON_VERSION_MINOR} + 1")
  set(mio0_python "python3 (>= ${MIO0_PYTHON_VERSION_MAJOR}.${MIO0_PYTHON_VERSION_MINOR})")
  string(APPEND mio0_python ", python3 (<< ${MIO0_PYTHON_VERSION_MAJOR}.${mio0_python_next})")
  set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "${mio0_python}")
  set(CPACK_COMPONENT_PYTHON_DISPLAY_NAME "Python module")
  set(CPACK_DEBIAN_PYTHON_DESCRIPTION
    "MIO0 compressed blocks for Python 3\nThe module mio0 finds, decompresses, compresses and puts back MIO0\nblocks, in normal or pair-swapped storage, in any buffer (bytes,\nbytearray, memoryview, mmap), with type stubs.")
  set(mio0_python_doc ${CMAKE_INSTALL_DATAROOTDIR}/doc/python3-mio0)
  configure_file(python/debian/changelog ${PROJECT_BINARY_DIR}/python/changelog @ONLY)
  execute_process(COMMAND gzip -9nf ${PROJECT_BINARY_DIR}/python/changelog)
  install(FILES python/debian/copyright ${PROJECT_BINARY_DIR}/python/changelog.gz
    DESTINATION ${mio0_python_doc} COMPONENT python)
endif()
# ---------------------------------------------------------------------------

include(CPack)

