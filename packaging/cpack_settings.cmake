# The Debian package. Its dependencies are the shared libraries the installed
# programs link (dpkg-shlibdeps) plus what the window loads by name at run
# time: a Chinese Song face and the URW fonts for its substitutes, and Qt's
# Chinese texts for the buttons of its message boxes.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${PV28D4N_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "service tool for the PV28D4N environmental sensor")
set(CPACK_PACKAGE_DESCRIPTION
    "A desktop tool (Qt 6, Simplified Chinese window) for installers and test\n\
technicians who work with the PV28D4N multi-parameter environmental sensor\n\
on an RS-485 bus (Modbus RTU): it polls the measured values once or\n\
cyclically, reads and writes the calibration parameters, queries and\n\
changes the bus address, and shows every frame as hex text.\n\
.\n\
The package also holds pv28d4n-cli, the same commands at the command\n\
line with every reply checked; pv28d4n-sim, a simulated sensor for\n\
training and testing; pv28d4n-agent, a service that polls many sensors\n\
on several buses and publishes their values over MQTT (with Home\n\
Assistant discovery) and as Prometheus metrics; and a udev rule that\n\
lets the desktop user open common USB-serial adapters (FTDI,\n\
CH340/CH341, CP210x, PL2303).")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${PV28D4N_HOMEPAGE})
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "fonts-arphic-uming | fonts-noto-cjk | fonts-wqy-zenhei, fonts-urw-base35, qt6-translations-l10n")
# udev notices a new rule file by itself and applies it to adapters plugged in
# afterwards. The maintainer scripts are the agent's: its user, and its unit
# known to systemd but not enabled.
set(deb_control ${CMAKE_CURRENT_LIST_DIR}/deb-control)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${deb_control}/conffiles ${deb_control}/postinst ${deb_control}/prerm ${deb_control}/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
