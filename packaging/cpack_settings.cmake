# The Debian packages, one a component (packaging/CMakeLists.txt). Their
# dependencies are the shared libraries the installed programs link
# (dpkg-shlibdeps) plus, for the window, what it loads by name at run time: a
# Chinese Song face and the URW fonts for its substitutes, and Qt's Chinese
# texts for the buttons of its message boxes.
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL ${PV28D4N_COMPONENTS})
set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${PV28D4N_MAINTAINER})
# Each package's description below starts with its own summary line; a
# common summary would be put before each of them.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${PV28D4N_HOMEPAGE})
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
foreach(component IN LISTS PV28D4N_COMPONENTS)
  string(TOUPPER ${component} COMPONENT)
  set(CPACK_DEBIAN_${COMPONENT}_PACKAGE_NAME ${PV28D4N_${component}_PACKAGE})
endforeach()

# Up to 0.1 one package pv28d4n held every program. Its files now belong to
# pv28d4n-tools and pv28d4n-agent, which take them over from it (Replaces)
# and cannot be installed beside it (Breaks): installing them with the new
# pv28d4n upgrades it in place, and dpkg carries the agent's configuration,
# edited or not, over to pv28d4n-agent.
set(single_package "pv28d4n (<< 0.2~)")

set(CPACK_DEBIAN_WINDOW_DESCRIPTION "service tool for the PV28D4N environmental sensor
A desktop tool (Qt 6, Simplified Chinese window) for installers and test
technicians who work with the PV28D4N multi-parameter environmental sensor
on an RS-485 bus (Modbus RTU): it polls the measured values once or
cyclically, reads and writes the calibration parameters, queries and
changes the bus address, and shows every frame as hex text.
.
The package also holds a udev rule that lets the desktop user open common
USB-serial adapters (FTDI, CH340/CH341, CP210x, PL2303). The command line
and the simulated sensor are in pv28d4n-tools, the agent that polls many
sensors for MQTT and Prometheus in pv28d4n-agent.")
set(CPACK_DEBIAN_WINDOW_PACKAGE_DEPENDS
    "fonts-arphic-uming | fonts-noto-cjk | fonts-wqy-zenhei, fonts-urw-base35, qt6-translations-l10n")
# pv28d4n 0.1 also held the command line: an upgrade brings it along.
set(CPACK_DEBIAN_WINDOW_PACKAGE_RECOMMENDS "pv28d4n-tools (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_WINDOW_PACKAGE_SUGGESTS "pv28d4n-agent")

set(CPACK_DEBIAN_TOOLS_DESCRIPTION "PV28D4N environmental sensor: command line and simulated sensor
pv28d4n-cli talks to the PV28D4N multi-parameter environmental sensor over
Modbus RTU, on a serial port or through a serial device server, and checks
every reply: it reads the measured values once or cyclically as CSV, reads
and writes the calibration parameters, changes the bus address and finds
the sensors of a bus, for scripts and production lines.
.
pv28d4n-sim is a simulated sensor, or a bus of them, on a pseudo-terminal,
a serial device or TCP, for training, demonstrations and tests.")
set(CPACK_DEBIAN_TOOLS_PACKAGE_BREAKS ${single_package})
set(CPACK_DEBIAN_TOOLS_PACKAGE_REPLACES ${single_package})

set(CPACK_DEBIAN_AGENT_DESCRIPTION "PV28D4N environmental sensor: agent for MQTT and Prometheus
pv28d4n-agent is a service that polls many PV28D4N multi-parameter
environmental sensors on several RS-485 buses (serial ports or serial
device servers) and publishes their values over MQTT, with Home Assistant
discovery, and as Prometheus metrics. It only reads: no address or
parameter of a sensor is changed.
.
The package holds the agent, its systemd unit (not enabled on
installation), its system user and its configuration file. It needs no
graphical environment.")
set(CPACK_DEBIAN_AGENT_PACKAGE_BREAKS ${single_package})
set(CPACK_DEBIAN_AGENT_PACKAGE_REPLACES ${single_package})
set(CPACK_DEBIAN_AGENT_PACKAGE_SUGGESTS "pv28d4n-tools")
# The maintainer scripts are the agent's: its user, and its unit known to
# systemd but not enabled.
set(deb_control ${CMAKE_CURRENT_LIST_DIR}/deb-control)
set(CPACK_DEBIAN_AGENT_PACKAGE_CONTROL_EXTRA
    ${deb_control}/conffiles ${deb_control}/postinst ${deb_control}/prerm ${deb_control}/postrm)
include(CPack)
