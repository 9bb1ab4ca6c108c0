# Run by `cmake --install` and CPack: pv28d4n-agent's service files. They
# belong to the system, not to a prefix, and the unit starts
# /usr/bin/pv28d4n-agent, so they come with the prefix /usr (the package's)
# only: an install into /usr/local or a home folder leaves them out.
# PV28D4N_PACKAGING_DIR, PV28D4N_SYSTEMD_UNIT_DIR and PV28D4N_SYSUSERS_DIR are
# set by the install rule before.
if(NOT CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  message(STATUS "Left out with the prefix ${CMAKE_INSTALL_PREFIX}: pv28d4n-agent's "
                 "systemd unit, user and /etc/pv28d4n/agent.toml (they come with the prefix /usr)")
  return()
endif()

file(INSTALL DESTINATION "${PV28D4N_SYSTEMD_UNIT_DIR}" TYPE FILE
     FILES "${PV28D4N_PACKAGING_DIR}/systemd/pv28d4n-agent.service")
file(INSTALL DESTINATION "${PV28D4N_SYSUSERS_DIR}" TYPE FILE RENAME pv28d4n-agent.conf
     FILES "${PV28D4N_PACKAGING_DIR}/systemd/pv28d4n-agent.sysusers")
# An administrator's configuration is never replaced (dpkg keeps it as a conffile).
if(EXISTS "$ENV{DESTDIR}/etc/pv28d4n/agent.toml")
  message(STATUS "Kept: $ENV{DESTDIR}/etc/pv28d4n/agent.toml")
else()
  file(INSTALL DESTINATION /etc/pv28d4n TYPE FILE FILES "${PV28D4N_PACKAGING_DIR}/agent.toml")
endif()
