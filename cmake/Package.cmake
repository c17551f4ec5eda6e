# The Debian package (cpack -G DEB, or scripts/package.sh): what a desktop
# expects of an installed program besides the install rules of app/, and
# the package's control data.
include(GNUInstallDirs)

set(PELORA_PACKAGE_DIR ${PROJECT_SOURCE_DIR}/resources/package)
set(PELORA_PACKAGE_BUILD ${PROJECT_BINARY_DIR}/package)

# Debian wants man pages and changelogs compressed, without a time stamp.
find_program(PELORA_GZIP gzip REQUIRED)
foreach(source pelora.1 changelog)
    add_custom_command(OUTPUT ${PELORA_PACKAGE_BUILD}/${source}.gz
        COMMAND ${CMAKE_COMMAND} -E make_directory ${PELORA_PACKAGE_BUILD}
        COMMAND ${PELORA_GZIP} -9nc ${PELORA_PACKAGE_DIR}/${source} > ${PELORA_PACKAGE_BUILD}/${source}.gz
        DEPENDS ${PELORA_PACKAGE_DIR}/${source}
        VERBATIM)
endforeach()
add_custom_target(pelora_package_files ALL
    DEPENDS ${PELORA_PACKAGE_BUILD}/pelora.1.gz ${PELORA_PACKAGE_BUILD}/changelog.gz)

install(FILES ${PELORA_PACKAGE_BUILD}/pelora.1.gz DESTINATION share/man/man1)
install(FILES ${PELORA_PACKAGE_DIR}/pelora.metainfo.xml DESTINATION share/metainfo
    RENAME org.pelora.pelora.metainfo.xml)
install(FILES ${PELORA_PACKAGE_DIR}/copyright ${PELORA_PACKAGE_BUILD}/changelog.gz
    DESTINATION share/doc/pelora)

set(CPACK_PACKAGE_NAME pelora)
set(CPACK_PACKAGE_VENDOR "The Pelora developers")
set(CPACK_PACKAGE_CONTACT "The Pelora developers <pelora@pelora.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "desktop softphone for IAX2")
set(CPACK_PACKAGE_DESCRIPTION
    "Pelora registers with up to eight IAX2 servers (Asterisk and others),
dials from the keypad, memory buttons, the phonebook or the call lists,
and answers, holds, switches and transfers calls. It keeps passwords in
the desktop's keyring and opens pelora:// links.")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# The desktop entry names the program by its installed path: the install
# runs with the real prefix, staged under DESTDIR.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION comm)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The engine is a public library (libtavox.so.1): programs built against it
# depend on this package (shlibs), and the dynamic linker's cache learns of
# it by the trigger Debian asks for, not by ldconfig calls in scripts.
file(WRITE ${PELORA_PACKAGE_BUILD}/shlibs "libtavox 1 pelora (>= ${PROJECT_VERSION})\n")
file(WRITE ${PELORA_PACKAGE_BUILD}/triggers "activate-noawait ldconfig\n")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${PELORA_PACKAGE_BUILD}/shlibs ${PELORA_PACKAGE_BUILD}/triggers)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Loaded at run time when present, not linked: hidapi for a USB handset.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "libhidapi-hidraw0, gnome-keyring | kwalletmanager")
include(CPack)
