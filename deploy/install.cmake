# Installed layout and the Debian package (included by CMakeLists.txt).
#
#   /usr/lib/activation-service/   the service binary and seed-workdir
#   /usr/share/activation-service/ templates/, css/ and example/ (a complete
#                                  example working directory with stand-in scripts),
#                                  grafana-dashboard.json (for the metrics)
#   /etc/activation-service/       config.json, pipeline-config.json and
#                                  product/<station>.json: the operator's
#                                  settings, conffiles of the package
#   /var/lib/activation-service/   the working directory (state the service writes);
#                                  the settings, templates/ and css/ are links to
#                                  the folders above
#   /lib/systemd/system/activation-service.service
#   /usr/share/doc/activation-service/INTEGRATORS.md (the unit's documentation)
#   /usr/share/doc/activation-service/copyright, changelog.gz
#
# The paths are the device's, whatever CMAKE_INSTALL_PREFIX says, since the
# unit, the links and the maintainer scripts name them; stage them elsewhere
# with DESTDIR.

set(ACT_PACKAGE activation-service)
set(ACT_LIB_DIR /usr/lib/${ACT_PACKAGE})
set(ACT_DATA_DIR /usr/share/${ACT_PACKAGE})
set(ACT_EXAMPLE_DIR ${ACT_DATA_DIR}/example)
set(ACT_DOC_DIR /usr/share/doc/${ACT_PACKAGE})
set(ACT_CONF_DIR /etc/${ACT_PACKAGE})
set(ACT_WORK_DIR /var/lib/${ACT_PACKAGE})
set(ACT_UNIT ${ACT_PACKAGE}.service)
set(ACT_UNIT_DIR /lib/systemd/system)
set(ACT_EXAMPLE_SOURCE ${CMAKE_SOURCE_DIR}/deploy/example)
set(ACT_SAMPLE_CATALOG ${CMAKE_SOURCE_DIR}/tools/sample_catalog/productcatalog.json)

# The example working directory is the one list of files: its config.json and
# station files become the conffiles; the files the service rewrites itself
# are seeded from it when missing (seed-workdir); the board vendor's scripts
# (druv6_firmware/) and the load test's gputest/ are the integrator's to add.
file(GLOB ACT_STATION_FILES RELATIVE ${ACT_EXAMPLE_SOURCE} CONFIGURE_DEPENDS ${ACT_EXAMPLE_SOURCE}/product/*.json)
# pipeline-config.json is a setting the service also rewrites (/druv6/set-config):
# it writes through the link, so the conffile in /etc gets the new settings.
set(ACT_CONF_FILES config.json pipeline-config.json ${ACT_STATION_FILES})
set(ACT_SEEDED_FILES product/productcatalog.json)
list(JOIN ACT_SEEDED_FILES " " ACT_SEEDED_FILES_TEXT)

install(TARGETS activation-service RUNTIME DESTINATION ${ACT_LIB_DIR})
install(DIRECTORY web/templates web/css DESTINATION ${ACT_DATA_DIR})
install(FILES deploy/grafana-dashboard.json DESTINATION ${ACT_DATA_DIR})
install(FILES doc/INTEGRATORS.md deploy/debian/copyright DESTINATION ${ACT_DOC_DIR})
# The changelog's newest entry names the version being built: a version bump
# without an entry stops the configure step.
file(STRINGS deploy/debian/changelog ACT_CHANGELOG_HEAD LIMIT_COUNT 1)
if(NOT ACT_CHANGELOG_HEAD MATCHES "^${ACT_PACKAGE} \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "deploy/debian/changelog: the first entry is not version ${PROJECT_VERSION}")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/deploy/debian/changelog)
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/deploy)
execute_process(COMMAND gzip -9nc ${CMAKE_SOURCE_DIR}/deploy/debian/changelog
                OUTPUT_FILE ${CMAKE_BINARY_DIR}/deploy/changelog.gz COMMAND_ERROR_IS_FATAL ANY)
install(FILES ${CMAKE_BINARY_DIR}/deploy/changelog.gz DESTINATION ${ACT_DOC_DIR})
install(FILES deploy/debian/lintian-overrides DESTINATION /usr/share/lintian/overrides RENAME ${ACT_PACKAGE})
install(DIRECTORY ${ACT_EXAMPLE_SOURCE}/ DESTINATION ${ACT_EXAMPLE_DIR} USE_SOURCE_PERMISSIONS)
install(FILES ${ACT_SAMPLE_CATALOG} DESTINATION ${ACT_EXAMPLE_DIR}/product)
foreach(file ${ACT_CONF_FILES})
  get_filename_component(folder ${file} DIRECTORY)
  install(FILES ${ACT_EXAMPLE_SOURCE}/${file} DESTINATION ${ACT_CONF_DIR}/${folder})
endforeach()

set(ACT_GENERATED ${CMAKE_BINARY_DIR}/deploy)
configure_file(deploy/seed-workdir.in ${ACT_GENERATED}/seed-workdir @ONLY)
install(PROGRAMS ${ACT_GENERATED}/seed-workdir DESTINATION ${ACT_LIB_DIR})
configure_file(deploy/${ACT_UNIT}.in ${ACT_GENERATED}/${ACT_UNIT} @ONLY)
install(FILES ${ACT_GENERATED}/${ACT_UNIT} DESTINATION ${ACT_UNIT_DIR})

# The working directory, built here: its links name the device's paths (as
# Debian wants links between top-level folders), so in a staging root they
# resolve only once chrooted.
set(workdir ${ACT_GENERATED}/workdir)
file(REMOVE_RECURSE ${workdir})
file(MAKE_DIRECTORY ${workdir}/product ${workdir}/druv6_firmware ${workdir}/gputest)
foreach(file ${ACT_CONF_FILES})
  file(CREATE_LINK ${ACT_CONF_DIR}/${file} ${workdir}/${file} SYMBOLIC)
endforeach()
foreach(folder templates css)
  file(CREATE_LINK ${ACT_DATA_DIR}/${folder} ${workdir}/${folder} SYMBOLIC)
endforeach()
install(DIRECTORY ${workdir}/ DESTINATION ${ACT_WORK_DIR})

# Debian package: cpack -G DEB in a build folder (scripts/package).
set(ACT_DEB ${ACT_GENERATED}/debian)
list(TRANSFORM ACT_CONF_FILES PREPEND ${ACT_CONF_DIR}/ OUTPUT_VARIABLE conffiles)
list(JOIN conffiles "\n" conffiles)
file(WRITE ${ACT_DEB}/conffiles "${conffiles}\n")
foreach(script postinst prerm postrm)
  configure_file(deploy/debian/${script}.in ${ACT_DEB}/${script} @ONLY)
endforeach()

set(ACT_PACKAGE_MAINTAINER "Activation service team <activation-service@example.com>"
    CACHE STRING "Maintainer field of the Debian package")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${ACT_PACKAGE})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "camera device provisioning pages and I/O board service")
set(CPACK_PACKAGE_DESCRIPTION "Serves the factory operator's pages on port 8095 to activate and check the
device, and afterwards drives the DRUV6 I/O board: watchdog, trigger and tag
forwarding to the camera application, day/night lighting, firmware update.")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${ACT_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Architecture: dpkg --print-architecture of the building machine (CPack's default).
# Libraries from dpkg-shlibdeps, and libcurl, which the service loads at its
# first use (dpkg-shlibdeps does not see it); sudo runs the host and board
# commands; stress-ng is the load test's CPU load.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "sudo, libcurl4")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "stress-ng")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${ACT_DEB}/conffiles ${ACT_DEB}/postinst ${ACT_DEB}/prerm ${ACT_DEB}/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
